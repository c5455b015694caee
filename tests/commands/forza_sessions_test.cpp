// The real Forza Motorsport lap recorded twice, each time as a session of its own, and read back
// through the commands. Its Dash packets name no track, so two such sessions may have been driven
// on two circuits: neither lap is the other's personal best. Two sessions on a named track (the
// same packets in the longer layout that carries the track) share theirs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/local_data_harness.h"
#include "listener/capture_format.h"
#include "recorder/recorder.h"
#include "telemetry/forza/forza_source.h"

namespace velomark {
namespace {

using nlohmann::json;

constexpr std::size_t kDash = 232;
constexpr std::size_t kLastLapAt = kDash + 56;

std::vector<CaptureRecord> fm7_lap() {
  auto capture = read_capture_file(std::string(VELOMARK_FIXTURES_DIR) + "/forza/fm7-dash-311-one-lap.xvcap");
  if (!capture) throw std::runtime_error("cannot read the Forza Motorsport fixture");
  return std::move(capture->records);
}

// The same drive with the game reporting another time for the completed lap.
std::vector<CaptureRecord> with_lap_time(std::vector<CaptureRecord> records, float seconds) {
  for (auto& r : records) {
    float last = 0.0f;
    std::memcpy(&last, r.bytes.data() + kLastLapAt, sizeof last);
    if (last > 0.0f) std::memcpy(r.bytes.data() + kLastLapAt, &seconds, sizeof seconds);
  }
  return records;
}

// The 331-byte layout: tyre wear and the track ordinal after the Dash block.
std::vector<CaptureRecord> at_track(std::vector<CaptureRecord> records, std::int32_t ordinal) {
  for (auto& r : records) {
    r.bytes.resize(331, 0);
    std::memcpy(r.bytes.data() + 327, &ordinal, sizeof ordinal);
  }
  return records;
}

// Every capture into one recorder through one source, as the running program takes them: the race
// clock starting again begins a new session.
void record(DbHandlePtr db, const std::vector<std::vector<CaptureRecord>>& drives) {
  ForzaSource source;
  RecorderState recorder(std::move(db));
  for (const auto& drive : drives) {
    for (const auto& r : drive) {
      const PacketBytes bytes(r.bytes.data(), r.bytes.size());
      ASSERT_TRUE(source.accepts(bytes));
      if (auto frame = source.decode(bytes)) (void)recorder_on_frame(recorder, *frame);
    }
  }
}

struct Best {
  std::int64_t sessionId;
  std::int64_t lapTimeMs;
  bool operator==(const Best&) const = default;
};

void PrintTo(const Best& b, std::ostream* os) { *os << "{session " << b.sessionId << ", " << b.lapTimeMs << " ms}"; }

TEST(ForzaSessions, UnknownTrackSessionsEachKeepTheirOwnBestWhileANamedTrackSharesOne) {
  const auto lap = fm7_lap();
  const struct {
    const char* name;
    std::optional<std::int32_t> track;
    json trackJson;
    std::vector<Best> bests;  // newest first
  } cases[] = {
      {"no track", std::nullopt, nullptr, {{2, 63500}, {1, 64298}}},
      {"Track #860", 860, "Track #860", {{2, 63500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LocalDataHarness h(/*seeded=*/false);
    const auto first = c.track ? at_track(lap, *c.track) : lap;
    const auto faster = with_lap_time(first, 63.5f);
    ASSERT_NO_FATAL_FAILURE(record(h.db, {first, faster}));

    const json sessions = json::parse(h.run("list_sessions").text);
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& s : sessions) {
      EXPECT_EQ(s["game"], "forza_motorsport");
      EXPECT_EQ(s["track"], c.trackJson);
    }

    const json overview = json::parse(h.run("get_overview").text);
    std::vector<Best> bests;
    for (const auto& pb : overview["personalBests"]) {
      EXPECT_EQ(pb["game"], "forza_motorsport");
      EXPECT_EQ(pb["track"], c.trackJson);
      // Each entry is a lap of the session it names.
      const json detail = json::parse(h.run("get_session", {{"id", pb["sessionId"]}}).text);
      ASSERT_EQ(detail["laps"].size(), 1u);
      EXPECT_EQ(detail["laps"][0]["id"], pb["lapId"]);
      EXPECT_EQ(detail["laps"][0]["lapTimeMs"], pb["lapTimeMs"]);
      bests.push_back({pb["sessionId"].get<std::int64_t>(), pb["lapTimeMs"].get<std::int64_t>()});
    }
    EXPECT_EQ(bests, c.bests);
  }
}

}  // namespace
}  // namespace velomark
