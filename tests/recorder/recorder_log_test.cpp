// The recorder log: "unix seconds|message", the last 30 lines.
#include <gtest/gtest.h>

#include <string>

#include "common/time.h"
#include "recorder_scenario.h"

namespace velomark::test {
namespace {

// Checks the shape and size of the recorder log. The tests push lines directly or let a driven lap
// add its own, then read the log back whole or as messages without the time. Once 30 lines are
// held, each new one pushes out the oldest.
class RecorderLog : public RecorderScenario {};

TEST_F(RecorderLog, LineIsUnixSecondsBarAndMessage) {
  // The clock is read on both sides of the push, so the logged second must lie between the two
  // even when it changes meanwhile.
  const auto before = now_unix_secs();
  push_recorder_log(state_, "Skipped a packet that could not be processed (12 bytes)");
  const auto after = now_unix_secs();
  const auto lines = recorder_log_lines(state_);
  ASSERT_EQ(lines.size(), 1u);
  const auto bar = lines[0].find('|');
  ASSERT_NE(bar, std::string::npos);
  const std::string secs = lines[0].substr(0, bar);
  ASSERT_FALSE(secs.empty());
  EXPECT_EQ(secs.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(std::stoll(secs), before);
  EXPECT_LE(std::stoll(secs), after);
  EXPECT_EQ(lines[0].substr(bar + 1), "Skipped a packet that could not be processed (12 bytes)");
}

TEST_F(RecorderLog, KeepsTheLast30LinesOldestFirst) {
  for (int i = 1; i <= 31; ++i) push_recorder_log(state_, "line " + std::to_string(i));
  const auto m = messages();
  ASSERT_EQ(m.size(), 30u);
  EXPECT_EQ(m.front(), "line 2");
  EXPECT_EQ(m.back(), "line 31");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(m[i], "line " + std::to_string(i + 2));
}

TEST_F(RecorderLog, RecorderLinesShareTheLimitWithOthers) {
  for (int i = 1; i <= 29; ++i) push_recorder_log(state_, "old " + std::to_string(i));
  drive(1, 0.0f, 4950.0f, 0, 89500, 100);  // "New ..." is line 30
  feed(line(2, 90000));                    // "Lap 1 saved" pushes out the first
  const auto m = messages();
  ASSERT_EQ(m.size(), 30u);
  EXPECT_EQ(m.front(), "old 2");
  EXPECT_EQ(m[28], "New f1_25 session at Monza");
  EXPECT_EQ(m[29], "Lap 1 saved: 1:30.000");
}

}  // namespace
}  // namespace velomark::test
