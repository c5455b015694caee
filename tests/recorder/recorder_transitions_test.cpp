// Sessions and lap transitions: new sessions, lap-counter jumps, restarts, cut-backs, chequered flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_scenario.h"

namespace velomark::test {
namespace {

using Strings = std::vector<std::string>;

class RecorderTransitions : public RecorderScenario {};

// Without a track the log line has no "at ..." part, and 40 ms on the lap timer is early enough to
// count as seen from the start.
TEST_F(RecorderTransitions, FirstFrameOpensSessionAndStartsLap) {
  base_.track = std::nullopt;
  EXPECT_TRUE(feed(at(1, 3.0f, 40)).empty());
  EXPECT_EQ(messages(), (Strings{"New f1_25 session"}));
  ASSERT_TRUE(state_.session);
  EXPECT_EQ(state_.session->key, "f1_25:s1");
  EXPECT_EQ(recorder_session_row_id(state_), std::nullopt);
  ASSERT_TRUE(state_.lap);
  EXPECT_TRUE(state_.lap->seenFromStart);
  EXPECT_EQ(recorder_current_lap_samples(state_), 1u);
  EXPECT_TRUE(session_rows().empty());  // a session reaches the database with its first saved lap
}

// A changed session id in the middle of lap 2 throws away its samples without a "not saved" line.
// The lap then starts over from the current frame, and as its timer already shows 41000 ms it does
// not count as seen from the start.
TEST_F(RecorderTransitions, NewSessionIdMidLapDropsTheLapSilently) {
  drive(1, 0.0f, 4950.0f, 0, 89500, 100);
  feed(line(2, 90000));
  drive(2, 50.0f, 2000.0f, 1000, 40000, 40);
  // Set by now because saving lap 1 wrote the session row.
  const auto firstSession = recorder_session_row_id(state_);
  ASSERT_TRUE(firstSession);

  base_.sessionUid = "s2";
  EXPECT_TRUE(feed(at(2, 2050.0f, 41000)).empty());
  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 1 saved: 1:30.000", "New f1_25 session at Monza"}));
  EXPECT_EQ(state_.session->key, "f1_25:s2");
  EXPECT_EQ(recorder_session_row_id(state_), std::nullopt);
  EXPECT_TRUE(state_.savedLaps.empty());
  EXPECT_EQ(recorder_laps_saved(state_), 1u);  // counted since start, not per session
  ASSERT_TRUE(state_.lap);
  EXPECT_EQ(state_.lap->lapNumber, 2u);
  EXPECT_FALSE(state_.lap->seenFromStart);
  EXPECT_EQ(recorder_current_lap_samples(state_), 1u);

  // Lap 2 reaches the line but is refused, so the second session still has no row; lap 3 is the
  // one that creates it.
  drive(2, 2100.0f, 4950.0f, 42000, 88000, 40);
  feed(line(3, 88500));
  EXPECT_EQ(messages().back(), "Lap 2 not saved: joined mid-lap");
  drive(3, 50.0f, 4950.0f, 500, 87000, 99);
  feed(line(4, 87500));
  EXPECT_EQ(messages().back(), "Lap 3 saved: 1:27.500");

  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].sessionKey, "f1_25:s2");
  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sessionId, *firstSession);
  EXPECT_EQ(rows[1].sessionId, sessions[1].id);
  EXPECT_EQ(recorder_session_row_id(state_), sessions[1].id);
  EXPECT_EQ(recorder_laps_saved(state_), 2u);
}

// The session key joins game and id, so "f1_25:s1" and "acc:s1" differ although the id is the
// same.
TEST_F(RecorderTransitions, AnotherGameWithTheSameIdIsANewSession) {
  drive(1, 0.0f, 500.0f, 0, 9000, 11);
  base_.game = GameId::Acc;
  feed(at(1, 510.0f, 9200));
  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "New acc session at Monza"}));
  EXPECT_EQ(state_.session->key, "acc:s1");
  EXPECT_FALSE(state_.lap->seenFromStart);
}

TEST_F(RecorderTransitions, NewSessionForgetsSessionStateButKeepsFreeRoamAndLog) {
  feed(at(1, 3.0f, 40));
  // These fields are filled by hand so that the reset can be seen on each of them without playing
  // the frames that would set them.
  state_.savedLaps[7].rowId = 99;
  state_.ghostTraces[GhostRole::Rival] = GhostTrace{};
  state_.chequeredLap = 9;
  state_.horizonLapLengthM = 4000.0;
  state_.previousFrame = at(1, 3.0f, 40);
  state_.freeRoam.movingMs = 1234;
  base_.sessionUid = "s2";
  feed(at(1, 4.0f, 50));
  EXPECT_TRUE(state_.savedLaps.empty());
  EXPECT_TRUE(state_.ghostTraces.empty());
  EXPECT_FALSE(state_.chequeredLap);
  EXPECT_FALSE(state_.horizonLapLengthM);
  // Empty even after the feed, so the frame that opens this session does not leave itself here.
  EXPECT_FALSE(state_.previousFrame);
  // Pending free-roam time is not dropped with the session (the Horizon hooks write it out).
  EXPECT_EQ(state_.freeRoam.movingMs, 1234u);
  EXPECT_EQ(messages().size(), 2u);
}

// From lap 3 the expected successor is 4; a jump either way drops the lap, even one driven to 4950
// m. The new lap counts as seen from its start while its timer is below 5000 ms: 4999 passes, 5000
// does not. Lap 3000000000 exceeds a signed 32-bit integer, so number and message must stay
// unsigned.
TEST_F(RecorderTransitions, LapCounterJumps) {
  const struct {
    std::uint32_t next;
    std::uint32_t nextMs;
    bool seenFromStart;
    const char* line;
  } cases[] = {
      {5, 100, true, "Lap 3 not saved: lap counter jumped to 5"},
      {5, 4999, true, "Lap 3 not saved: lap counter jumped to 5"},
      {5, 5000, false, "Lap 3 not saved: lap counter jumped to 5"},
      {2, 100, true, "Lap 3 not saved: lap counter jumped to 2"},
      {3000000000u, 100, true, "Lap 3 not saved: lap counter jumped to 3000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecorderState fresh(db_);
    // Gives each case an empty log and no open lap. The database file stays the same, so the row
    // check after the loop covers all cases at once.
    std::swap(state_, fresh);
    drive(3, 0.0f, 4950.0f, 0, 89500, 100);
    EXPECT_TRUE(feed(at(c.next, 10.0f, c.nextMs)).empty());
    EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", c.line}));
    ASSERT_TRUE(state_.lap);
    EXPECT_EQ(state_.lap->lapNumber, c.next);
    EXPECT_EQ(state_.lap->seenFromStart, c.seenFromStart);
  }
  EXPECT_TRUE(lap_rows().empty());
}

// A jump costs only the lap it interrupts: lap 5 begins at 100 ms, is followed by 6, and is saved
// as usual.
TEST_F(RecorderTransitions, LapAfterAForwardJumpIsSavedWhenSeenFromItsStart) {
  drive(3, 0.0f, 2000.0f, 0, 40000, 41);
  drive(5, 1.0f, 4950.0f, 100, 89500, 100);
  const auto out = feed(line(6, 90000));
  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 3 not saved: lap counter jumped to 5",
                                 "Lap 5 saved: 1:30.000"}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].lapNumber, 5);
}

// 4294967295 + 1 wraps to 0 in 32 bits, so a plain "lap + 1" comparison would take lap 0 for the
// next lap and save this one.
TEST_F(RecorderTransitions, HighestLapNumberDoesNotWrapIntoNextLap) {
  drive(4294967295u, 0.0f, 4950.0f, 0, 89500, 100);
  feed(at(0, 1.0f, 10));
  EXPECT_EQ(messages().back(), "Lap 4294967295 not saved: lap counter jumped to 0");
  EXPECT_TRUE(lap_rows().empty());
}

// A restart needs all three: the last sample beyond 200 m, the new frame below 50 m and its timer
// below 3000 ms. Missing one of them makes it a step back, which cuts the trace to the new
// distance and keeps the lap. With 21 samples over 300 m they lie 15 m apart, so going back to 50
// m leaves 0, 15, 30, 45 and then 50.
TEST_F(RecorderTransitions, RestartAtTheLineVersusStepBack) {
  const struct {
    float lastD;
    float frameD;
    std::uint32_t frameMs;
    bool restart;
    std::vector<float> trace;  // after the frame
  } cases[] = {
      {200.1f, 10.0f, 2500, true, {10.0f}},        {200.0f, 10.0f, 2500, false, {0.0f, 10.0f}},
      {300.0f, 10.0f, 3000, false, {0.0f, 10.0f}}, {300.0f, 50.0f, 2500, false, {0.0f, 15.0f, 30.0f, 45.0f, 50.0f}},
      {300.0f, 49.9f, 2999, true, {49.9f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastD);
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    // Starting at 6000 ms leaves seenFromStart false, so the change to true after a restart is
    // visible.
    drive(1, 0.0f, c.lastD, 6000, 20000, 21);  // joined mid-lap
    ASSERT_FALSE(state_.lap->seenFromStart);
    feed(at(1, c.frameD, c.frameMs));
    if (c.restart) {
      EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 1 restarted"}));
      EXPECT_TRUE(state_.lap->seenFromStart);  // a restarted lap is seen from its start
    } else {
      EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza"}));
      EXPECT_FALSE(state_.lap->seenFromStart);
    }
    EXPECT_EQ(state_.lap->trace.d, c.trace);
  }
}

TEST_F(RecorderTransitions, RestartedLapIsSaved) {
  drive(1, 0.0f, 1500.0f, 7000, 30000, 31);
  // Going from 1500 m to 5 m at 1000 ms meets the restart conditions and turns a lap joined too
  // late into one that can be saved.
  drive(1, 5.0f, 4950.0f, 1000, 89000, 100);
  const auto out = feed(line(2, 89400));
  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 1 restarted", "Lap 1 saved: 1:29.400"}));
  ASSERT_EQ(out.size(), 1u);
  auto trace = read_lap_trace(lap_rows()[0].trace);
  ASSERT_TRUE(trace.ok());
  EXPECT_EQ(trace->d.front(), 5.0f);
  // Exactly the 100 samples of the second run: none of the 31 before the restart, and none from
  // the frame that crosses the line.
  EXPECT_EQ(trace->sample_count(), 100u);
}

// The last sample is at 60 m, too early for a restart, so the samples beyond 35 m are cut and the
// timer value goes back with them.
TEST_F(RecorderTransitions, SmallStepBackCutsTheTraceAndTheLapGoesOn) {
  drive(1, 0.0f, 60.0f, 0, 3000, 7);  // 0, 10, ..., 60
  feed(at(1, 35.0f, 1800));           // a flashback of 25 m
  EXPECT_EQ(state_.lap->trace.d, (std::vector<float>{0.0f, 10.0f, 20.0f, 30.0f, 35.0f}));
  EXPECT_EQ(state_.lap->trace.t.back(), 1800u);
  feed(at(1, 45.0f, 2200));  // the lap goes on from the point it was taken back to
  drive(1, 100.0f, 4950.0f, 4000, 89000, 98);
  const auto out = feed(line(2, 89500));
  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 1 saved: 1:29.500"}));
  ASSERT_EQ(out.size(), 1u);
  auto trace = read_lap_trace(lap_rows()[0].trace);
  ASSERT_TRUE(trace.ok());
  // Distances in a stored trace must not fall, which would happen if the cut left 40, 50 or 60 m
  // in front of 35.
  for (std::size_t i = 1; i < trace->d.size(); ++i) EXPECT_LE(trace->d[i - 1], trace->d[i]);
}

// The chequered flag is recognised only with a known track length, so every frame here carries
// one.
class ChequeredFlag : public RecorderScenario {
 protected:
  void SetUp() override {
    RecorderScenario::SetUp();
    base_.trackLengthM = 5000.0f;
  }
};

TEST_F(ChequeredFlag, LapEndsWithoutALapChangeAndLaterFramesOfItAreIgnored) {
  drive(3, 0.0f, 4900.0f, 0, 89000, 99);
  // The number stays 3 while distance and timer start again; the fresh lastLapMs is what tells a
  // finished lap from a restart.
  TelemetryFrame flag = at(3, 5.0f, 100);
  flag.lastLapMs = 89500;
  const auto out = feed(flag);
  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 3 finished under the chequered flag",
                                 "Lap 3 saved: 1:29.500"}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].lapNumber, 3);
  EXPECT_EQ(out[0].lapTimeMs, 89500);
  EXPECT_EQ(state_.chequeredLap, 3u);
  EXPECT_FALSE(state_.lap);

  // chequeredLap still holds 3, so these frames open no lap although the first, at 600 ms, would
  // otherwise count as a start.
  drive(3, 20.0f, 800.0f, 600, 20000, 30);  // the cool-down lap keeps the number
  EXPECT_FALSE(state_.lap);
  EXPECT_EQ(recorder_current_lap_samples(state_), 0u);
  EXPECT_EQ(messages().size(), 3u);

  // Another lap number clears chequeredLap and recording resumes.
  feed(at(4, 1.0f, 10));
  EXPECT_FALSE(state_.chequeredLap);
  ASSERT_TRUE(state_.lap);
  EXPECT_EQ(state_.lap->lapNumber, 4u);
  EXPECT_EQ(recorder_current_lap_samples(state_), 1u);
  EXPECT_EQ(lap_rows().size(), 1u);
}

// Moves one condition at a time across its limit. The flag needs a positive track length, a last
// sample at 4850 m or later of 5000, a timer below 3000 ms, and a lastLapMs above the last
// sample's 89000 by less than 1500: 90499 passes, 90500 does not. A failed flag falls back to the
// restart test; a timer of 3000 fails both, so nothing is logged.
TEST_F(ChequeredFlag, TestBoundaries) {
  const struct {
    const char* name;
    std::optional<float> trackLength;
    float lastD;
    std::uint32_t frameMs;
    std::uint32_t lastLapMs;  // the last sample is at 89000 ms
    const char* line;         // second log line; nullptr for none
  } cases[] = {
      {"flag", 5000.0f, 4900.0f, 100, 89500, "Lap 3 finished under the chequered flag"},
      {"end zone edge", 5000.0f, 4850.0f, 100, 89500, "Lap 3 finished under the chequered flag"},
      {"gap just below", 5000.0f, 4900.0f, 2999, 90499, "Lap 3 finished under the chequered flag"},
      {"no track length", std::nullopt, 4900.0f, 100, 89500, "Lap 3 restarted"},
      {"zero track length", 0.0f, 4900.0f, 100, 89500, "Lap 3 restarted"},
      {"same time", 5000.0f, 4900.0f, 100, 89000, "Lap 3 restarted"},
      {"gap too long", 5000.0f, 4900.0f, 100, 90500, "Lap 3 restarted"},
      {"earlier time", 5000.0f, 4900.0f, 100, 88000, "Lap 3 restarted"},
      {"short of the end", 5000.0f, 4849.0f, 100, 89500, "Lap 3 restarted"},
      {"timer ran on", 5000.0f, 4900.0f, 3000, 89500, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    // Must come before drive, whose frames copy base_.
    base_.trackLengthM = c.trackLength;
    drive(3, 0.0f, c.lastD, 0, 89000, 99);
    TelemetryFrame flag = at(3, 5.0f, c.frameMs);
    flag.lastLapMs = c.lastLapMs;
    feed(flag);
    const auto m = messages();
    if (c.line) {
      ASSERT_GE(m.size(), 2u);
      EXPECT_EQ(m[1], c.line);
    } else {
      EXPECT_EQ(m.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace velomark::test
