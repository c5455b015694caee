// Laps that the database could not take for a while (locked by another program, disk full) are
// held in order and written later; only a lasting failure, ten minutes or the program's end lose one.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/database.h"
#include "recorder/held_laps.h"
#include "recorder_scenario.h"

namespace velomark::test {
namespace {

using namespace std::chrono_literals;

class HeldLaps : public RecorderScenario {
 protected:
  void SetUp() override {
    RecorderScenario::SetUp();
    state_.held.settings.clock = [this] { return now_; };
    state_.held.settings.attemptBusyTimeoutMs = 0;  // a locked file answers at once: ten minutes of retries stay quick
  }

  // Lap `n` from the line to 1500 m in 60 frames, then the line with the game's time of it.
  void drive_lap(std::uint32_t n, std::uint32_t game_time_ms) {
    drive(n, 0.5f, 1500.0f, 16, game_time_ms - 200, 60);
    feed(line(n + 1, game_time_ms));
  }

  // The processor's once-a-second tick, `secs` times.
  std::vector<LapRecord> ticks(int secs) {
    std::vector<LapRecord> written;
    for (int i = 0; i < secs; ++i) {
      now_ += 1s;
      for (auto& lap : retry_held_laps(state_)) written.push_back(std::move(lap));
    }
    return written;
  }

  // Another program takes the write lock of the database file and keeps it.
  void lock_from_another_program() {
    other_ = Connection::open(dir_.file("velomark.sqlite"), kDbOpenFlags);
    other_.exec("BEGIN EXCLUSIVE");
  }
  void release_other_program() { other_.exec("ROLLBACK"); }

  bool logged(const std::string& line) const {
    for (const auto& m : messages())
      if (m == line) return true;
    return false;
  }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  Connection other_;
};

TEST_F(HeldLaps, LapsDrivenWhileAnotherProgramLocksTheDatabaseAreStoredInOrderWithTheirTimes) {
  drive_lap(1, 61001);
  lock_from_another_program();
  drive_lap(2, 62345);
  EXPECT_TRUE(logged("Lap 2 not saved yet: database error: database is locked; trying again every 3 s"));
  // Twelve seconds of driving against the lock: lap 3 ends behind the held lap 2.
  drive(3, 0.5f, 1500.0f, 16, 63000, 60);
  EXPECT_TRUE(ticks(12).empty());
  feed(line(4, 63210));
  EXPECT_TRUE(logged("Lap 3 waiting: an earlier lap is not saved yet"));
  EXPECT_EQ(lap_rows().size(), 1u);
  EXPECT_TRUE(returned_.size() == 1 && returned_[0].lapNumber == 1);

  release_other_program();
  const std::vector<LapRecord> written = ticks(3);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].lapNumber, 2);
  EXPECT_EQ(written[0].lapTimeMs, 62345);
  EXPECT_EQ(written[1].lapNumber, 3);
  EXPECT_EQ(written[1].lapTimeMs, 63210);

  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].lapNumber, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].sessionId, rows[0].sessionId);
  }
  EXPECT_EQ(rows[1].lapTimeMs, 62345);
  EXPECT_EQ(rows[2].lapTimeMs, 63210);
  EXPECT_EQ(rows[1].id, written[0].id);
  EXPECT_EQ(session_rows().size(), 1u);
  EXPECT_TRUE(logged("Lap 2 saved: 1:02.345 (written 15 s late: database is locked)"))
      << ::testing::PrintToString(messages());
  // Later laps go straight in again, and the game's corrections find the held laps.
  EXPECT_EQ(recorder_laps_saved(state_), 3u);
  EXPECT_TRUE(state_.savedLaps.contains(2) && state_.savedLaps.contains(3));
  EXPECT_EQ(state_.savedLaps[3].rowId, rows[2].id);
  drive(4, 0.5f, 1500.0f, 16, 64000, 60);
  EXPECT_EQ(feed(line(5, 64321)).size(), 1u);
}

TEST_F(HeldLaps, FullDiskThatIsFreedLosesNoLap) {
  drive_lap(1, 61001);
  exec("PRAGMA max_page_count = 1");  // clamped to the pages in use: nothing more fits
  drive_lap(2, 62345);
  drive_lap(3, 63210);
  EXPECT_TRUE(logged("Lap 2 not saved yet: database error: database or disk is full; trying again every 3 s"))
      << ::testing::PrintToString(messages());
  EXPECT_TRUE(ticks(6).empty());
  {
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    EXPECT_FALSE(g->conn().in_transaction());  // a failed save leaves nothing open
  }
  exec("PRAGMA max_page_count = 1073741823");
  EXPECT_EQ(ticks(3).size(), 2u);
  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].lapTimeMs, 62345);
  EXPECT_EQ(rows[2].lapTimeMs, 63210);
  EXPECT_GT(rows[1].trace.size(), 100u);
}

TEST_F(HeldLaps, FirstLapOfASessionHeldMakesOneSessionRowAndKeepsItsLapsApartFromTheNextSession) {
  lock_from_another_program();
  drive_lap(1, 61001);
  drive_lap(2, 62345);
  // The game starts another session while both wait.
  base_.sessionUid = "s2";
  base_.track = "Spa";
  drive_lap(1, 71001);
  release_other_program();
  EXPECT_EQ(ticks(3).size(), 3u);

  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].sessionKey, "f1_25:s1");
  EXPECT_EQ(sessions[0].track, "Monza");
  EXPECT_EQ(sessions[1].sessionKey, "f1_25:s2");
  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].sessionId, sessions[0].id);
  EXPECT_EQ(rows[1].sessionId, sessions[0].id);
  EXPECT_EQ(rows[2].sessionId, sessions[1].id);
  EXPECT_EQ(rows[2].lapTimeMs, 71001);
  // Only the current session's laps can be corrected from its results.
  EXPECT_EQ(state_.savedLaps.size(), 1u);
  EXPECT_EQ(recorder_session_row_id(state_), sessions[1].id);
}

TEST_F(HeldLaps, LapStillHeldAfterTenMinutesIsGivenUpAndTheNextOneStillWaits) {
  drive_lap(1, 61001);
  lock_from_another_program();
  drive_lap(2, 62345);
  ticks(30);
  drive_lap(3, 63210);
  ticks(600 - 30 - 1);
  EXPECT_FALSE(logged("Lap 2 not saved: database error: database is locked"));
  ticks(1);
  EXPECT_TRUE(logged("Lap 2 not saved: database error: database is locked")) << ::testing::PrintToString(messages());
  EXPECT_FALSE(logged("Lap 3 not saved: database error: database is locked"));
  EXPECT_EQ(held_lap_count(state_), 1u);

  release_other_program();
  EXPECT_EQ(ticks(3).size(), 1u);
  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].lapNumber, 3);
  EXPECT_EQ(rows[1].lapTimeMs, 63210);
}

TEST_F(HeldLaps, ProgramEndGivesHeldLapsOneLastAttempt) {
  drive_lap(1, 61001);
  lock_from_another_program();
  drive_lap(2, 62345);
  drive_lap(3, 63210);
  release_other_program();
  // No retry is due yet: the last attempt writes them all.
  const auto written = last_attempt_held_laps(state_);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].lapTimeMs, 63210);
  EXPECT_EQ(lap_rows().size(), 3u);
  EXPECT_EQ(held_lap_count(state_), 0u);
}

TEST_F(HeldLaps, ProgramEndWhileTheDatabaseIsStillLockedSaysWhichLapsAreLost) {
  drive_lap(1, 61001);
  lock_from_another_program();
  drive_lap(2, 62345);
  drive_lap(3, 63210);
  EXPECT_TRUE(last_attempt_held_laps(state_).empty());
  EXPECT_TRUE(logged("Lap 2 not saved: database error: database is locked"));
  EXPECT_TRUE(logged("Lap 3 not saved: database error: database is locked"));
  EXPECT_EQ(held_lap_count(state_), 0u);
  release_other_program();
  EXPECT_EQ(lap_rows().size(), 1u);
}

TEST_F(HeldLaps, LastingFailureLosesTheLapAsBeforeAndHoldsNothing) {
  drive_lap(1, 61001);
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON laps BEGIN SELECT RAISE(ABORT, 'refused by a test'); END");
  drive_lap(2, 62345);
  EXPECT_TRUE(logged("Lap 2 not saved: database error: refused by a test")) << ::testing::PrintToString(messages());
  EXPECT_EQ(held_lap_count(state_), 0u);
  exec("DROP TRIGGER refuse");
  // Nothing waits: lap 3 goes straight in and lap 2 never comes back.
  drive(3, 0.5f, 1500.0f, 16, 63000, 60);
  EXPECT_EQ(feed(line(4, 63210)).size(), 1u);
  EXPECT_TRUE(ticks(10).empty());
  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].lapNumber, 3);
}

TEST_F(HeldLaps, MemoryBoundGivesUpTheOldestHeldLap) {
  state_.held.settings.maxLaps = 2;
  lock_from_another_program();
  drive_lap(1, 61001);
  drive_lap(2, 62345);
  EXPECT_EQ(held_lap_count(state_), 2u);
  drive_lap(3, 63210);
  EXPECT_EQ(held_lap_count(state_), 2u);
  EXPECT_TRUE(logged("Lap 1 not saved: database error: database is locked"));
  release_other_program();
  const auto written = ticks(3);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].lapNumber, 2);
  EXPECT_EQ(written[1].lapNumber, 3);
}

}  // namespace
}  // namespace velomark::test
