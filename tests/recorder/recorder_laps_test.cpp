// Completed player laps: what is stored, and each rule that refuses a lap, at its boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "recorder_scenario.h"
#include "telemetry/frame_json.h"

namespace velomark::test {
namespace {

using Strings = std::vector<std::string>;

// Drives simulated laps into the recorder and compares the stored row, the returned record and the
// log line. drive feeds evenly spaced frames of one lap; the frame from line, the first of the
// next lap, carries the game's time for the finished lap and makes the recorder judge and store
// it. The table tests swap in a fresh RecorderState for each case, so no lap or session carries
// over, but the states share one database, so rows of earlier cases remain and the newest is read
// with back().
class RecorderLaps : public RecorderScenario {};

TEST_F(RecorderLaps, SavedLapStoresTimeLengthTopSpeedSamplesAndLapValues) {
  const CarSetup setup{.frontWing = 20, .rearWing = 18, .brakeBias = 56, .fuelLoad = 11.5f};
  // 100 frames over 4950 m lie 50 m apart, so each gives a sample and sample 10 is at 500 m. The
  // speed ramp ends at 249, which leaves the single peak at frame 60 as the top speed.
  drive(1, 0.0f, 4950.0f, 0, 89500, 100, [&](TelemetryFrame& f, int i) {
    f.speedKph = 150.0f + static_cast<float>(i);
    if (i == 60) f.speedKph = 312.48f;
    f.fuel = 10.0f - 0.01f * static_cast<float>(i);
    f.tyreCompound = "Soft";
    // Frame 0 has no tyre age, so the stored value must come from a later frame; the change to 4
    // at frame 50 must not replace it.
    if (i > 0) f.tyreAgeLaps = i < 50 ? 3 : 4;
    f.tyreWear = std::array<float, 4>{12.5f, 13.0f, 11.25f, 12.0f};
    if (i >= 33) f.sector1Ms = 30000;
    if (i >= 66) f.sector2Ms = 31000;
    f.setup = setup;
  });
  const auto out = feed(line(2, 90000));

  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 1 saved: 1:30.000"}));
  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].game, "f1_25");
  EXPECT_EQ(sessions[0].sessionKey, "f1_25:s1");
  EXPECT_EQ(sessions[0].track, "Monza");
  EXPECT_EQ(sessions[0].car, "Ferrari");
  EXPECT_EQ(sessions[0].sessionType, "Time Trial");

  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 1u);
  const LapRow& r = rows[0];
  EXPECT_EQ(r.sessionId, sessions[0].id);
  EXPECT_EQ(r.lapNumber, 1);
  EXPECT_EQ(r.lapTimeMs, 90000);
  EXPECT_EQ(r.sector1Ms, 30000);
  EXPECT_EQ(r.sector2Ms, 31000);
  // Not set in the frames but derived: 90000 - 30000 - 31000 = 29000.
  EXPECT_EQ(r.sector3Ms, 29000);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.topSpeedKph, static_cast<double>(312.48f));
  // The float is widened to double without being rounded to 312.48 again, as the digits show.
  EXPECT_EQ(format_f64(r.topSpeedKph), "312.4800109863281");
  EXPECT_EQ(r.lengthM, 4950.0);
  EXPECT_EQ(r.source, "player");
  EXPECT_EQ(r.driver, std::nullopt);
  EXPECT_EQ(r.kind, "flying");
  EXPECT_EQ(r.tyreCompound, "Soft");
  EXPECT_EQ(r.tyreAge, 3);  // the first value seen
  EXPECT_EQ(r.fuelStart, static_cast<double>(10.0f));
  EXPECT_EQ(r.fuelEnd, static_cast<double>(10.0f - 0.01f * 99.0f));
  EXPECT_EQ(r.tyreWear, "[12.5,13.0,11.25,12.0]");
  EXPECT_EQ(r.setup, car_setup_to_json(setup));

  auto trace = read_lap_trace(r.trace);
  ASSERT_TRUE(trace.ok()) << trace.error();
  ASSERT_EQ(trace->sample_count(), 100u);
  EXPECT_EQ(trace->d.front(), 0.0f);
  EXPECT_EQ(trace->d.back(), 4950.0f);
  EXPECT_EQ(trace->t.back(), 89500u);
  EXPECT_EQ(trace->x[10], 500.0f);
  EXPECT_EQ(trace->z[10], -500.0f);

  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, r.id);
  EXPECT_EQ(out[0].lapTimeMs, 90000);
  EXPECT_EQ(out[0].sector3Ms, 29000);
  EXPECT_EQ(recorder_session_row_id(state_), sessions[0].id);
  EXPECT_EQ(recorder_laps_saved(state_), 1u);
  EXPECT_EQ(recorder_current_lap_samples(state_), 1u);  // lap 2 began with the line frame
  ASSERT_TRUE(state_.savedLaps.contains(1));
  EXPECT_EQ(state_.savedLaps[1].rowId, r.id);
  EXPECT_EQ(state_.savedLaps[1].sector3Ms, 29000u);
}

TEST_F(RecorderLaps, SecondLapReusesTheSessionRow) {
  drive(1, 0.0f, 4950.0f, 0, 89500, 100);
  feed(line(2, 90000));
  // Starts at 50 m because the line frame already gave lap 2 its sample at the line.
  drive(2, 50.0f, 4950.0f, 1000, 88000, 99);
  base_.car = std::nullopt;  // a frame without car keeps the stored car
  feed(line(3, 88500));

  EXPECT_EQ(messages(), (Strings{"New f1_25 session at Monza", "Lap 1 saved: 1:30.000", "Lap 2 saved: 1:28.500"}));
  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].car, "Ferrari");
  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].sessionId, sessions[0].id);
  EXPECT_EQ(returned_.size(), 2u);
  EXPECT_EQ(recorder_laps_saved(state_), 2u);
}

struct JoinCase {
  std::uint32_t startMs;
  const char* line;
};

// A lap counts as joined mid-lap when its first frame shows 5000 ms or more. With 4999 the last
// sample is at 4999 + 85000 = 89999 ms, hence 1:29.999.
TEST_F(RecorderLaps, JoinedMidLapBoundary) {
  for (const JoinCase& c : {JoinCase{4999, "Lap 1 saved: 1:29.999"}, JoinCase{5000, "Lap 1 not saved: joined mid-lap"},
                            JoinCase{30000, "Lap 1 not saved: joined mid-lap"}}) {
    SCOPED_TRACE(c.startMs);
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    drive(1, 0.0f, 4950.0f, c.startMs, c.startMs + 85000, 100);
    feed(line(2, 0));  // no game time: the last sample's time counts
    EXPECT_EQ(messages().back(), c.line);
  }
}

// At least 50 samples are needed. 49 and 50 frames over 4800 m lie about 100 m apart, so frames
// and samples match; 300 frames at distance 0 give just one, since a further sample needs a new
// distance.
TEST_F(RecorderLaps, TooFewSamplesBoundary) {
  const struct {
    int frames;
    float toD;
    const char* line;
  } cases[] = {
      {49, 4800.0f, "Lap 1 not saved: only 49 samples (lap distance not increasing?)"},
      {50, 4800.0f, "Lap 1 saved: 1:00.000"},
      {300, 0.0f, "Lap 1 not saved: only 1 samples (lap distance not increasing?)"},  // distance stuck
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    drive(1, 0.0f, c.toD, 0, 59000, c.frames);
    feed(line(2, 60000));
    EXPECT_EQ(messages().back(), c.line);
  }
}

TEST_F(RecorderLaps, TooShortLapTimeBoundary) {
  const struct {
    std::uint32_t lastLapMs;
    const char* line;
  } cases[] = {
      {9999, "Lap 1 not saved: lap time 0:09.999 too short"},
      {10000, "Lap 1 saved: 0:10.000"},
  };
  for (const auto& c : cases) {
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    // 61 frames 10 m apart pass the sample limit, so the lap time alone decides.
    drive(1, 0.0f, 600.0f, 0, 9000, 61);
    feed(line(2, c.lastLapMs));
    EXPECT_EQ(messages().back(), c.line);
  }
  ASSERT_EQ(lap_rows().size(), 1u);
  EXPECT_EQ(lap_rows()[0].lapTimeMs, 10000);
}

// Zero from the game means no time, so the last sample's time is stored. Otherwise the game's time
// wins, except on an invalid ACC lap where it lies too far from the last sample: with 90000, 91500
// (1500 off) is taken, while 88499 (1501 off) and 92000 are not. On a valid ACC lap or an invalid
// F1 lap, 92000 is taken.
TEST_F(RecorderLaps, LapTimeSource) {
  const struct {
    GameId game;
    bool invalid;
    std::uint32_t lastSampleMs;
    std::uint32_t lastLapMs;
    std::int64_t stored;
    const char* line;
  } cases[] = {
      {GameId::F1_25, false, 83400, 0, 83400, "Lap 1 saved: 1:23.400"},
      {GameId::F1_25, false, 83400, 83456, 83456, "Lap 1 saved: 1:23.456"},
      {GameId::Acc, true, 90000, 92000, 90000, "Lap 1 saved: 1:30.000 (invalid)"},
      {GameId::Acc, false, 90000, 92000, 92000, "Lap 1 saved: 1:32.000"},
      {GameId::Acc, true, 90000, 91500, 91500, "Lap 1 saved: 1:31.500 (invalid)"},
      {GameId::Acc, true, 90000, 88499, 90000, "Lap 1 saved: 1:30.000 (invalid)"},
      {GameId::F1_25, true, 90000, 92000, 92000, "Lap 1 saved: 1:32.000 (invalid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    base_.game = c.game;
    base_.sessionUid = c.line;  // a session per case
    // One invalid frame out of 100 is enough to mark the lap.
    drive(1, 0.0f, 4950.0f, 0, c.lastSampleMs, 100,
          [&](TelemetryFrame& f, int i) { f.lapInvalid = c.invalid && i == 70; });
    const auto out = feed(line(2, c.lastLapMs));
    EXPECT_EQ(messages().back(), c.line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].lapTimeMs, c.stored);
    EXPECT_EQ(out[0].valid, !c.invalid);
  }
}

// Sector 3 is the lap time less the other two, and is stored only when both are known and leave
// more than zero. 50000 + 45000 exceeds 90000, so the difference would be negative.
TEST_F(RecorderLaps, SectorThreeFromLapTime) {
  const struct {
    std::uint32_t s1, s2;
    std::optional<std::int64_t> e1, e2, e3;
  } cases[] = {
      {30000, 31000, 30000, 31000, 29000},
      {45000, 45000, 45000, 45000, std::nullopt},  // sum equals the lap time
      {50000, 45000, 50000, 45000, std::nullopt},
      {0, 31000, std::nullopt, 31000, std::nullopt},  // only sector 2 known: kept
      {30000, 0, 30000, std::nullopt, std::nullopt},
      {0, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s1) + "/" + std::to_string(c.s2));
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    drive(1, 0.0f, 4950.0f, 0, 89900, 100, [&](TelemetryFrame& f, int i) {
      if (i >= 30) f.sector1Ms = c.s1;
      if (i >= 60) f.sector2Ms = c.s2;
    });
    const auto out = feed(line(2, 90000));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sector1Ms, c.e1);
    EXPECT_EQ(out[0].sector2Ms, c.e2);
    EXPECT_EQ(out[0].sector3Ms, c.e3);
    const auto rows = lap_rows();
    EXPECT_EQ(rows.back().sector3Ms, c.e3);
  }
}

// Frame 99, the last of the lap, is odd and reports 0 for sector 2, yet 31000 stays. Sector 1 goes
// from 29000 to 30100 at frame 40, and the later value counts.
TEST_F(RecorderLaps, SectorTimesKeepTheLastNonZeroValue) {
  drive(1, 0.0f, 4950.0f, 0, 89900, 100, [&](TelemetryFrame& f, int i) {
    f.sector1Ms = i >= 30 ? 30100 : 0;
    if (i >= 30 && i < 40) f.sector1Ms = 29000;    // the game revised it
    if (i >= 60) f.sector2Ms = i % 2 ? 0 : 31000;  // zero means "not known", not "none"
  });
  const auto out = feed(line(2, 90000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].sector1Ms, 30100);
  EXPECT_EQ(out[0].sector2Ms, 31000);
  EXPECT_EQ(out[0].sector3Ms, 90000 - 30100 - 31000);
}

// The kind with the highest lap_kind_rank wins, whatever the order of the frames: in (3) beats pit
// (2) both ways round.
TEST_F(RecorderLaps, LapKinds) {
  struct Step {
    int fromFrame;
    const char* kind;
  };
  const struct {
    std::vector<Step> steps;
    bool invalid;
    const char* kind;
    const char* line;
  } cases[] = {
      {{}, false, "flying", "Lap 1 saved: 1:30.000"},
      {{{10, "pit"}, {50, "in"}}, false, "in", "Lap 1 saved: 1:30.000 (in lap)"},
      {{{10, "in"}, {50, "pit"}}, false, "in", "Lap 1 saved: 1:30.000 (in lap)"},
      {{{10, "pit"}}, false, "pit", "Lap 1 saved: 1:30.000 (pit lap)"},
      {{{10, "sc"}, {50, "flying"}}, false, "sc", "Lap 1 saved: 1:30.000 (safety car lap)"},
      {{{10, "sc"}}, true, "sc", "Lap 1 saved: 1:30.000 (safety car lap) (invalid)"},
      {{{0, "out"}, {1, "flying"}}, false, "flying", "Lap 1 saved: 1:30.000"},  // seen behind the line only
      {{{20, "out"}}, false, "out", "Lap 1 saved: 1:30.000 (out lap)"},
      {{{0, "flying"}}, true, "flying", "Lap 1 saved: 1:30.000 (invalid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecorderState fresh(db_);
    std::swap(state_, fresh);
    // Frame 0 lies 5 m before the line, so a kind reported there alone does not count towards the
    // lap.
    drive(1, -5.0f, 4950.0f, 0, 89900, 100, [&](TelemetryFrame& f, int i) {
      if (i == 0) f.lapDistance = -5.0f;
      // Steps must be listed by rising frame, because the last one that applies sets the kind.
      for (const Step& s : c.steps) {
        if (i >= s.fromFrame) f.lapKind = s.kind;
      }
      if (c.invalid && i == 80) f.lapInvalid = true;
    });
    const auto out = feed(line(2, 90000));
    EXPECT_EQ(messages().back(), c.line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, c.kind);
    EXPECT_EQ(lap_rows().back().kind, c.kind);
  }
}

TEST_F(RecorderLaps, DatabaseFailureIsLoggedAndRecordingGoesOn) {
  // RAISE(ABORT) makes the insert fail with this text, which the recorder repeats in its log line.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON laps BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  drive(1, 0.0f, 4950.0f, 0, 89500, 100);
  EXPECT_TRUE(feed(line(2, 90000)).empty());
  EXPECT_EQ(messages().back(), "Lap 1 not saved: database error: disk is full");
  EXPECT_EQ(recorder_laps_saved(state_), 0u);
  // The failed save does not stop lap 2 from starting with the line frame.
  EXPECT_EQ(recorder_current_lap_samples(state_), 1u);

  exec("DROP TRIGGER refuse;");
  drive(2, 50.0f, 4950.0f, 500, 88000, 99);
  const auto out = feed(line(3, 88500));
  EXPECT_EQ(messages().back(), "Lap 2 saved: 1:28.500");
  ASSERT_EQ(out.size(), 1u);
  // Lap 1 is not tried again; the one row is lap 2.
  EXPECT_EQ(lap_rows().size(), 1u);
  EXPECT_EQ(recorder_laps_saved(state_), 1u);
}

TEST_F(RecorderLaps, PoisonedDatabaseIsLogged) {
  drive(1, 0.0f, 4950.0f, 0, 89500, 100);
  db_->poison();
  EXPECT_TRUE(feed(line(2, 90000)).empty());
  EXPECT_EQ(messages().back(), "Lap 1 not saved: database error: poisoned lock: another task failed inside");
  // Still empty after 100 frames and a failed save: the session row is not written when the
  // session starts but when a lap is stored.
  EXPECT_EQ(recorder_session_row_id(state_), std::nullopt);
  EXPECT_TRUE(state_.savedLaps.empty());
}

}  // namespace
}  // namespace velomark::test
