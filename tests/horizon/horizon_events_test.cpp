// The end of a Forza Horizon event: a circuit's last lap saved with the lap timer's time, and a
// point-to-point run saved as one sprint lap.

#include <regex>

#include "horizon/horizon_scenario.h"

namespace velomark::test {
namespace {

// Drives the recorder to the end of an event and checks what the first free-roam frame after it
// does: a circuit's last lap or a point-to-point run is stored, or dropped without a message. The
// helpers only feed frames, so each test decides itself when the event ends. What is checked is
// the answer to that one frame, the rows in the database, the message list and what is left in
// `state_`. Tests with a case table swap in a new recorder state and empty both tables before each
// case, because `db_` stays the same throughout.
class HorizonEvents : public HorizonScenario {
 protected:
  // Laps 1 and 2 saved at the lap changes, lap 3 driven to 4 m before the line at 41.234 s.
  void circuit_to_last_lap() {
    circuit_lap(1, 40000);
    // The first frame of a new lap brings the time of the lap just finished, and that lap is saved
    // on it. Laps 1 and 2 are therefore stored before the event ends; only lap 3 depends on the
    // free-roam frame.
    feed(next_lap(2, 40000));
    circuit_lap(2, 41000);
    feed(next_lap(3, 41000));
    circuit_lap(3, 41400);
    feed(hz(3, kCircuitM - 4.0f, 41234));
  }

  // A point-to-point run from its start: `frames` frames over `runMs` and 3 km.
  void run(std::uint32_t run_ms, int frames = 200, std::uint32_t first_ms = 0) {
    for (int i = 0; i < frames; ++i) {
      // `k` goes from 0 to 1 with both ends included: with 200 frames it is i / 199, so the last
      // frame falls exactly on 3000 m and `run_ms`. `frames` has to be at least 2, since one frame
      // would divide 0 by 0.
      const double k = static_cast<double>(i) / (frames - 1);
      TelemetryFrame f =
          hz(1, static_cast<float>(3000.0 * k), first_ms + static_cast<std::uint32_t>((run_ms - first_ms) * k));
      // The car moves one metre in x for each metre of lap distance, so the run ends 3 km from
      // where it began and can't pass for a closed circuit.
      f.position = {static_cast<float>(500.0 + 3000.0 * k), 5.0f, -40.0f};
      f.speedKph = static_cast<float>(100.0 + 20.0 * k);
      feed(f);
    }
  }
};

TEST_F(HorizonEvents, CircuitLastLapIsSavedWithTheLapTimersTime) {
  circuit_to_last_lap();
  ASSERT_EQ(returned_.size(), 2u);
  ASSERT_TRUE(state_.horizonLapLengthM);
  EXPECT_DOUBLE_EQ(*state_.horizonLapLengthM, returned_[1].lengthM);

  // Across the line of the last lap the game is back in free roam at once.
  const auto answer = feed(roam(500000));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].lapNumber, 3);
  // No frame reports a finished time for lap 3. The last timer reading, taken 4 m before the line,
  // becomes the lap time, and the kind "estimated" marks the row for it.
  EXPECT_EQ(answer[0].lapTimeMs, 41234);
  EXPECT_EQ(answer[0].kind, "estimated");
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session", "Lap 1 saved: 0:40.000", "Lap 2 saved: 0:41.000",
                                 "Lap 3 saved: 0:41.234 (estimated lap)"}));
  EXPECT_EQ(state_.playerLapsSaved, 3u);
  EXPECT_TRUE(state_.savedLaps.contains(3));
  // Lap and previous frame are both cleared, so the next free-roam frame can't save the same lap a
  // second time.
  EXPECT_FALSE(state_.lap);
  EXPECT_FALSE(state_.previousFrame);

  const auto laps = lap_rows();
  ASSERT_EQ(laps.size(), 3u);
  const std::int64_t times[] = {40000, 41000, 41234};
  const char* kinds[] = {"flying", "flying", "estimated"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(laps[i].lapNumber, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(laps[i].lapTimeMs, times[i]);
    EXPECT_EQ(laps[i].kind, kinds[i]);
    EXPECT_TRUE(laps[i].valid);
    EXPECT_EQ(laps[i].source, "player");
    EXPECT_FALSE(laps[i].sector1Ms || laps[i].sector2Ms || laps[i].sector3Ms);
    EXPECT_EQ(laps[i].fuelStart, 50.0);
    EXPECT_EQ(laps[i].sessionId, laps[0].sessionId);
  }
  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].game, "forza_horizon");
  EXPECT_EQ(sessions[0].sessionKey, "forza_horizon:3109-2");
  // This circuit gets no route name, so the track is called after the first part of its own
  // session's uuid.
  EXPECT_EQ(sessions[0].track, "Horizon Circuit #" + uuid_head(sessions[0].id));
  EXPECT_EQ(sessions[0].car, "Car #3109 - A 718");
  EXPECT_EQ(sessions[0].sessionType, "Horizon Event");

  // More free roam finds neither lap nor frame and does nothing.
  EXPECT_TRUE(feed(roam(500016)).empty());
  EXPECT_EQ(lap_rows().size(), 3u);
}

TEST_F(HorizonEvents, CircuitLastLapNeedsToEndAtTheLine) {
  // The last in-event frame is moved by `shift` metres (x) and its lap distance by `extra`.
  const struct {
    // The two limits are tested apart. Shifting the car from the lap's start point passes at 7.9 m
    // and fails at 8.2 m; a lap distance off the known circuit length passes at 7.9 m and fails at
    // 8.1 m, too long or too short alike.
    float shift, extra;
    bool saved;
  } cases[] = {
      {0.0f, 0.0f, true},  {7.9f, 0.0f, true},  {8.2f, 0.0f, false},  {0.0f, 7.9f, true},
      {0.0f, -7.9f, true}, {0.0f, 8.1f, false}, {0.0f, -8.1f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shift " << c.shift << " extra " << c.extra);
    RecorderState fresh(db_);
    attach_horizon(fresh);
    // After the swap `fresh` holds the state of the previous case and is destroyed at the end of
    // this pass.
    std::swap(state_, fresh);
    exec("DELETE FROM laps; DELETE FROM sessions;");
    circuit_lap(1, 40000);
    feed(next_lap(2, 40000));
    circuit_lap(2, 41000);
    feed(next_lap(3, 41000));
    circuit_lap(3, 41400, 120, kCircuitM - 5.0f);
    const float start_x = state_.lap->trace.x.front();
    const float start_z = state_.lap->trace.z.front();
    // The distance is built on the length the recorder measured, not on `kCircuitM`, so `extra` is
    // exactly the difference the recorder sees.
    TelemetryFrame last = hz(3, static_cast<float>(*state_.horizonLapLengthM) + c.extra, 41234);
    last.position = {start_x + c.shift, 12.0f, start_z};
    feed(last);
    // Counted just before the event ends, so that the lines about the session and laps 1 and 2
    // don't blur the check below.
    const std::size_t lines = messages().size();
    const auto answer = feed(roam(500000));
    EXPECT_EQ(answer.size(), c.saved ? 1u : 0u);
    EXPECT_EQ(lap_rows().size(), c.saved ? 3u : 2u);
    // A lap that does not qualify is dropped without a line.
    EXPECT_EQ(messages().size(), lines + (c.saved ? 1 : 0));
    EXPECT_FALSE(state_.lap);
  }
}

TEST_F(HorizonEvents, PointToPointRunIsSavedAsASprint) {
  run(95000);
  EXPECT_TRUE(returned_.empty());
  const auto answer = feed(roam(600000));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session", "Horizon point-to-point run saved: 1:35.000"}));
  // A run is not a player lap.
  EXPECT_EQ(state_.playerLapsSaved, 0u);
  EXPECT_TRUE(state_.savedLaps.empty());

  const auto laps = lap_rows();
  ASSERT_EQ(laps.size(), 1u);
  const LapRow& l = laps[0];
  EXPECT_EQ(answer[0].id, l.id);
  EXPECT_EQ(l.lapNumber, 1);
  // The time is the timer of the last event frame: 95000 ms, shown in the message as 1:35.000.
  EXPECT_EQ(l.lapTimeMs, 95000);
  EXPECT_EQ(l.kind, "sprint");
  EXPECT_EQ(l.source, "player");
  EXPECT_TRUE(l.valid);
  EXPECT_FALSE(l.sector1Ms || l.sector2Ms || l.sector3Ms);
  EXPECT_FALSE(l.setup);
  EXPECT_FALSE(l.driver);
  EXPECT_EQ(l.fuelStart, 50.0);
  EXPECT_EQ(l.fuelEnd, 50.0);
  EXPECT_DOUBLE_EQ(l.topSpeedKph, 120.0);
  EXPECT_DOUBLE_EQ(l.lengthM, 3000.0);
  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].sessionType, "Point-to-point");
  EXPECT_EQ(sessions[0].track, "Horizon Sprint #" + uuid_head(sessions[0].id));
  EXPECT_EQ(sessions[0].car, "Car #3109 - A 718");
}

TEST_F(HorizonEvents, RunsThatDoNotQualifyAreDroppedWithoutALine) {
  const struct {
    // Each row moves one value across its limit and keeps the others well inside, so a dropped run
    // has one cause. The 9.999 s run, for example, still has 200 samples and clocks 250 ms apart.
    const char* what;
    std::uint32_t runMs;
    int frames;
    std::uint32_t firstMs;
    std::uint32_t clockOffset;
    bool saved;
  } cases[] = {
      {"clocks 500 ms apart", 95000, 200, 0, 500, true},
      {"clocks 501 ms apart", 95000, 200, 0, 501, false},
      {"joined at 6 s", 95000, 200, 6000, 250, false},
      {"joined at 4.9 s", 95000, 200, 4999, 250, true},
      {"49 samples", 95000, 49, 0, 250, false},
      {"50 samples", 95000, 50, 0, 250, true},
      {"9.999 s", 9999, 200, 0, 250, false},
      {"10 s", 10000, 200, 0, 250, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecorderState fresh(db_);
    attach_horizon(fresh);
    std::swap(state_, fresh);
    exec("DELETE FROM laps; DELETE FROM sessions;");
    clock_offset_ms_ = c.clockOffset;
    run(c.runMs, c.frames, c.firstMs);
    const auto answer = feed(roam(600000));
    EXPECT_EQ(answer.size(), c.saved ? 1u : 0u);
    EXPECT_EQ(lap_rows().size(), c.saved ? 1u : 0u);
    // The session line is there in every case; only a saved run adds a second one.
    EXPECT_EQ(messages().size(), c.saved ? 2u : 1u) << ::testing::PrintToString(messages());
  }
}

TEST_F(HorizonEvents, RunThatCannotBeStoredIsLoggedAndLost) {
  run(95000);
  // Poisoned only after the run, so the session has already been announced and just the save at
  // the event's end fails.
  db_->poison();
  EXPECT_TRUE(feed(roam(600000)).empty());
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session",
                                 "Horizon run could not be saved: poisoned lock: another task failed inside"}));
  // The run is cleared although nothing was stored, so later frames don't try it again.
  EXPECT_FALSE(state_.lap);
  EXPECT_FALSE(state_.previousFrame);
}

}  // namespace
}  // namespace velomark::test
