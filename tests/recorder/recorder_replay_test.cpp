// A recorded frame file replayed through the recorder, as tools/replay_frames does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "recorder_scenario.h"
#include "telemetry/frame_reader.h"

namespace velomark::test {
namespace {

using Strings = std::vector<std::string>;

class RecorderReplay : public RecorderScenario {
 protected:
  // Feeds every frame line of the fixture; answers the records with their line numbers.
  std::vector<std::pair<int, LapRecord>> replay(const std::string& name) {
    std::ifstream in(std::string(VELOMARK_FIXTURES_DIR) + "/recorder/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::pair<int, LapRecord>> out;
    std::string text;
    for (int lineNo = 1; std::getline(in, text); ++lineNo) {
      if (text.empty() || text[0] == '#') continue;
      auto frame = read_frame_json(text);
      EXPECT_TRUE(frame.ok()) << "line " << lineNo << ": " << frame.error();
      if (!frame.ok()) continue;
      for (auto& lap : feed(*frame)) out.emplace_back(lineNo, lap);
    }
    return out;
  }
};

TEST_F(RecorderReplay, OutLapFlyingLapAndChequeredFlag) {
  const auto records = replay("f1_three_laps_chequered.jsonl");
  EXPECT_EQ(messages(),
            (Strings{"New f1_25 session at Monza", "Lap 1 saved: 1:35.000 (out lap)", "Lap 2 saved: 1:21.234",
                     "Lap 3 finished under the chequered flag", "Lap 3 saved: 1:22.000"}));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, 63);  // the first frame of lap 2
  EXPECT_EQ(records[1].first, 123);
  EXPECT_EQ(records[2].first, 183);  // the frame after the line that still says lap 3
  EXPECT_EQ(records[0].second.kind, "out");
  EXPECT_EQ(records[1].second.sector3Ms, 81234 - 26500 - 28100);
  for (const auto& [line, lap] : records) {
    EXPECT_EQ(lap.lengthM, 5753.0);
    EXPECT_EQ(lap.topSpeedKph, 320.0);
  }
  EXPECT_EQ(recorder_laps_saved(state_), 3u);
  EXPECT_EQ(recorder_current_lap_samples(state_), 0u);  // frames after the flag are ignored
  EXPECT_EQ(session_rows().size(), 1u);
  EXPECT_EQ(session_rows()[0].sessionType, "Race");
}

}  // namespace
}  // namespace velomark::test
