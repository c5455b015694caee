// Corrections of saved laps from the game's official lap results.

#include <gtest/gtest.h>

#include "recorder/corrections.h"
#include "recorder_scenario.h"

namespace velomark::test {
namespace {

// Each test first stores lap 2 through save_lap_two, then feeds frames of lap 3 that carry
// official results. What counts is the answer of feed, the row in the database, and the messages,
// since a correction can change the row without a line being logged.
class Corrections : public RecorderScenario {
 protected:
  // Saves lap 2 with 1:23.456 and sectors 28000 / 27000 (sector 3 = 28456).
  void save_lap_two() {
    // The last driven frame stands at 83400 ms; the stored 83456 comes from the frame after the
    // line. The sector times appear from frames 40 and 70 on, as they would while driving, and
    // sector 3 is what remains: 83456 - 28000 - 27000 = 28456.
    drive(2, 0.0f, 4990.0f, 0, 83400, 100, [](TelemetryFrame& f, int i) {
      if (i >= 40) f.sector1Ms = 28000;
      if (i >= 70) f.sector2Ms = 27000;
    });
    feed(line(3, 83456));
    ASSERT_EQ(lap_rows().size(), 1u);
    ASSERT_EQ(lap_rows()[0].lapTimeMs, 83456);
    returned_.clear();
  }

  // The frame's own last lap time stays at the saved 83456, so a change of the row can only come
  // from officialLaps. Callers that feed several frames move `d` and `t` forward themselves.
  TelemetryFrame with_results(std::vector<OfficialLap> results, float d = 10.0f, std::uint32_t t = 200) {
    TelemetryFrame f = at(3, d, t);
    f.lastLapMs = 83456;
    f.officialLaps = std::move(results);
    return f;
  }

  // The guard is local, so the lock is free again on return and the next feed can write. The row
  // must exist, or the step check fails.
  std::int64_t updated_at(std::int64_t id) {
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    auto st = g->conn().prepare("SELECT updated_at FROM laps WHERE id = ?1");
    st.bind(1, id);
    EXPECT_TRUE(st.step());
    return st.column_int64(0);
  }
};

OfficialLap official(std::uint32_t lap, std::uint32_t time, std::optional<std::uint32_t> s1,
                     std::optional<std::uint32_t> s2, std::optional<std::uint32_t> s3, bool valid) {
  OfficialLap o;
  o.lapNumber = lap;
  o.lapTimeMs = time;
  o.sector1Ms = s1;
  o.sector2Ms = s2;
  o.sector3Ms = s3;
  o.valid = valid;
  return o;
}

// Lap 1 is in the results too, but only the saved lap 2 may be answered, written and logged.
TEST_F(Corrections, DifferingResultUpdatesTheRowOnceAndLogsWhatChanged) {
  save_lap_two();
  const auto before = updated_at(lap_rows()[0].id);
  const std::size_t lines = messages().size();

  const auto results = std::vector<OfficialLap>{official(1, 90000, 30000, 30000, 30000, true),  // not saved here
                                                official(2, 84001, 28000, 27000, 29001, false)};
  auto out = feed(with_results(results));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].lapNumber, 2);
  EXPECT_EQ(out[0].lapTimeMs, 84001);
  EXPECT_FALSE(out[0].valid);
  EXPECT_EQ(out[0].sector3Ms, 29001);

  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lapTimeMs, 84001);
  EXPECT_EQ(rows[0].sector1Ms, 28000);
  EXPECT_EQ(rows[0].sector2Ms, 27000);
  EXPECT_EQ(rows[0].sector3Ms, 29001);
  EXPECT_FALSE(rows[0].valid);
  const auto after = updated_at(rows[0].id);
  EXPECT_GT(after, before);

  // One line sums up all changes: the time 83456 to 84001, the lost validity, and "sectors"
  // because sector 3 went from 28456 to 29001, which is 545 ms.
  ASSERT_EQ(messages().size(), lines + 1);
  EXPECT_EQ(messages().back(),
            "Lap 2 corrected from game results: 1:23.456 \xE2\x86\x92 1:24.001, now invalid, sectors");
  // The lap remembered in memory has to follow the row, as the game sends the same results again
  // with later frames.
  EXPECT_EQ(state_.savedLaps.at(2).lapTimeMs, 84001u);

  // The same results on every following frame: nothing more is written or said.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(feed(with_results(results, 20.0f + i, 300 + 50 * i)).empty());
  EXPECT_EQ(updated_at(rows[0].id), after);
  EXPECT_EQ(messages().size(), lines + 1);
}

TEST_F(Corrections, TheExampleLineWithTwoNotes) {
  save_lap_two();
  // Sector 3 stays 28456 although the sectors now add up to 83456 and not to 84001. Each sector is
  // compared with its stored value and not with the total, so "sectors" is missing from the line.
  const auto out = feed(with_results({official(2, 84001, 28000, 27000, 28456, false)}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(messages().back(), "Lap 2 corrected from game results: 1:23.456 \xE2\x86\x92 1:24.001, now invalid");
}

TEST_F(Corrections, SectorToleranceBoundary) {
  save_lap_two();
  const std::size_t lines = messages().size();
  // 5 ms: row and answer, no line.
  auto out = feed(with_results({official(2, 83456, 28005, 27000, 28451, true)}));
  // 28005 against 28000 and 28451 against 28456 are both 5 ms apart: enough to write the row, too
  // little to be worth a line.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].sector1Ms, 28005);
  EXPECT_EQ(lap_rows()[0].sector1Ms, 28005);
  EXPECT_EQ(messages().size(), lines);
  // 6 ms more: "sectors".
  out = feed(with_results({official(2, 83456, 28011, 27000, 28445, true)}));
  ASSERT_EQ(out.size(), 1u);
  // Now 28011 is 6 ms from the corrected 28005, and 28445 is 6 ms from 28451; the total is
  // unchanged, so "sectors" stands alone.
  EXPECT_EQ(messages().back(), "Lap 2 corrected from game results: sectors");
  // A sector present on one side only counts whatever its size.
  out = feed(with_results({official(2, 83456, 28011, 27000, std::nullopt, true)}));
  ASSERT_EQ(out.size(), 1u);
  // An absent official sector clears the stored one; the old value is not kept.
  EXPECT_FALSE(lap_rows()[0].sector3Ms);
  EXPECT_EQ(messages().back(), "Lap 2 corrected from game results: sectors");
  // Becoming valid again.
  out = feed(with_results({official(2, 83456, 28011, 27000, std::nullopt, false)}));
  // The frame before made the lap invalid, so this one has a change back to valid to report.
  out = feed(with_results({official(2, 83456, 28011, 27000, std::nullopt, true)}));
  EXPECT_EQ(messages().back(), "Lap 2 corrected from game results: now valid");
}

TEST_F(Corrections, UnsavedLapNumbersAndOtherSessionsChangeNothing) {
  save_lap_two();
  const std::size_t lines = messages().size();
  // Lap 1 was not saved and lap 3 is still being driven, so neither number has a row to correct.
  EXPECT_TRUE(feed(with_results({official(1, 80000, std::nullopt, std::nullopt, std::nullopt, true),
                                 official(3, 80000, std::nullopt, std::nullopt, std::nullopt, true)}))
                  .empty());
  EXPECT_EQ(lap_rows()[0].lapTimeMs, 83456);
  EXPECT_EQ(messages().size(), lines);

  // A new session forgets the saved laps: its lap 2 result touches nothing.
  base_.sessionUid = "s2";
  EXPECT_TRUE(feed(with_results({official(2, 99999, std::nullopt, std::nullopt, std::nullopt, false)})).empty());
  EXPECT_EQ(lap_rows()[0].lapTimeMs, 83456);
}

TEST_F(Corrections, FailedCorrectionIsLoggedAndNotRetried) {
  save_lap_two();
  // From here on locking the database fails, so the correction cannot reach the row.
  db_->poison();
  EXPECT_TRUE(feed(with_results({official(2, 84001, 28000, 27000, 29001, false)})).empty());
  EXPECT_EQ(messages().back(), "Lap 2 correction failed: poisoned lock: another task failed inside");
  const std::size_t lines = messages().size();
  // The same result comes with frame after frame. The failed one counts as dealt with; otherwise
  // this line would be logged again for each of them.
  feed(with_results({official(2, 84001, 28000, 27000, 29001, false)}));
  EXPECT_EQ(messages().size(), lines);
}

TEST_F(Corrections, UpdatedAtGrowsEvenWhenTheClockIsBehindTheRow) {
  save_lap_two();
  const std::int64_t id = lap_rows()[0].id;
  const std::int64_t future = 4102444800000;  // 2100-01-01
  exec("UPDATE laps SET updated_at = " + std::to_string(future));
  feed(with_results({official(2, 84001, 28000, 27000, 29001, true)}));
  // The new value is one more than the row's own when the clock is behind it: 4102444800000
  // becomes 4102444800001. Taking the clock alone would move updated_at backwards.
  EXPECT_EQ(updated_at(id), future + 1);
}

TEST_F(Corrections, DeletedRowGivesNoRecordAndNoLine) {
  save_lap_two();
  // The recorder still remembers lap 2 as saved, so the correction is tried, finds no row, and
  // ends without a record or a failure line.
  exec("DELETE FROM laps");
  const std::size_t lines = messages().size();
  EXPECT_TRUE(feed(with_results({official(2, 84001, 28000, 27000, 29001, false)})).empty());
  EXPECT_EQ(messages().size(), lines);
}

}  // namespace
}  // namespace velomark::test
