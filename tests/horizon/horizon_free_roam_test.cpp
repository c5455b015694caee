// Forza Horizon free roam: distance and moving time between samples of the game's race timer,
// written to today's row every 5 s of counted driving and whenever free roam is left.

#include <cmath>
#include <limits>

#include "horizon/horizon_scenario.h"
#include "recorder/horizon/horizon_free_roam.h"

namespace velomark::test {
namespace {

class HorizonFreeRoam : public HorizonScenario {
 protected:
  struct DayRow {
    bool today = false;
    std::int64_t movingMs = 0;
    double distanceM = 0;
  };
  std::vector<DayRow> day_rows() {
    std::vector<DayRow> out;
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    auto st = g->conn().prepare(
        "SELECT day = date('now', 'localtime'), moving_ms, distance_m FROM horizon_free_roam ORDER BY day");
    while (st.step()) out.push_back({st.column_int64(0) == 1, st.column_int64(1), st.column_double(2)});
    return out;
  }
  // Drives straight along x at `kph`, one frame every `stepMs`, for `frames` frames.
  void cruise(std::uint32_t from_ms, int frames, std::uint32_t step_ms, float kph, float from_x = 0.0f) {
    for (int i = 0; i < frames; ++i) {
      const float x = from_x + kph / 3.6f * static_cast<float>(step_ms * i) / 1000.0f;
      feed(roam(from_ms + step_ms * i, {x, 3.0f, 7.0f}, kph));
    }
  }
};

TEST_F(HorizonFreeRoam, PairsOfSamplesCountWhenTheCarPlausiblyDroveThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::uint32_t dtMs;  // second sample's clock minus the first's (wrapping: back in time)
    std::array<float, 3> move;
    float speed1, speed2;
    double distance;
    std::uint32_t moving;
  } cases[] = {
      {"16 ms at 100 km/h", 16, {0.44f, 0, 0}, 100, 100, 0.44f, 16},
      {"in three dimensions", 16, {0.3f, 0.2f, 0.2f}, 100, 100, std::sqrt(0.17f), 16},
      {"600 ms apart", 600, {16.6f, 0, 0}, 100, 100, 0, 0},
      {"500 ms apart", 500, {13.8f, 0, 0}, 100, 100, 13.8f, 500},
      {"clock went back", static_cast<std::uint32_t>(-16), {0.44f, 0, 0}, 100, 100, 0, 0},
      {"same clock", 0, {0.44f, 0, 0}, 100, 100, 0, 0},
      {"standing, jitter", 16, {0.03f, 0, 0.02f}, 1.9f, 1.5f, 0, 0},
      {"one sample fast enough", 16, {0.03f, 0, 0}, 1.0f, 2.0f, 0.03f, 16},
      {"below 5 mm", 16, {0.004f, 0, 0}, 50, 50, 0, 0},
      {"jump of 50 m", 16, {50, 0, 0}, 100, 100, 0, 0},
      {"at the limit", 16, {0.88f + 2.0f - 0.01f, 0, 0}, 100, 100, 2.87f, 16},
      {"NaN speed takes the other", 16, {0.44f, 0, 0}, nan, 100, 0.44f, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_.freeRoam = FreeRoamTracking{};
    feed(roam(100000, {10, 3, 7}, c.speed1));
    feed(roam(100000 + c.dtMs, {10 + c.move[0], 3 + c.move[1], 7 + c.move[2]}, c.speed2));
    EXPECT_NEAR(state_.freeRoam.distanceM, c.distance, 1e-5);
    EXPECT_EQ(state_.freeRoam.movingMs, c.moving);
    EXPECT_TRUE(state_.freeRoam.hasPrevious);
    EXPECT_EQ(state_.freeRoam.previousGameMs, 100000 + c.dtMs);
  }
  EXPECT_TRUE(day_rows().empty());
  EXPECT_FALSE(state_.session);
  EXPECT_TRUE(messages().empty());
}

TEST_F(HorizonFreeRoam, OnlyFreeRoamSamplesArePaired) {
  TelemetryFrame noClock = roam(1000);
  noClock.gameClockMs.reset();
  TelemetryFrame lapTimer = roam(1000);
  lapTimer.currentLapMs = 5;
  TelemetryFrame lap2 = roam(1000);
  lap2.lapNumber = 2;
  TelemetryFrame lastLap = roam(1000);
  lastLap.lastLapMs = 60000;
  TelemetryFrame inEvent = roam(1000);
  inEvent.racePosition = 1;
  TelemetryFrame motorsport = roam(1000);
  motorsport.game = GameId::ForzaMotorsport;
  EXPECT_TRUE(is_free_roam_sample(roam(1000)));
  for (const auto* f : {&noClock, &lapTimer, &lap2, &lastLap, &inEvent, &motorsport}) {
    EXPECT_FALSE(is_free_roam_sample(*f));
  }
  // A frame that is not a sample breaks the chain: the next sample has nothing to pair with.
  feed(roam(1000, {0, 0, 0}));
  feed(lapTimer);
  EXPECT_FALSE(state_.freeRoam.hasPrevious);
  feed(roam(1016, {0.44f, 0, 0}));
  EXPECT_EQ(state_.freeRoam.movingMs, 0u);
}

TEST_F(HorizonFreeRoam, FiveSecondsOfDrivingAreWrittenToTodaysRow) {
  // 60 km/h, a frame every 100 ms: 1.667 m per step.
  cruise(200000, 50, 100, 60.0f);  // 49 steps: 4900 ms
  EXPECT_EQ(state_.freeRoam.movingMs, 4900u);
  EXPECT_TRUE(day_rows().empty());
  feed(roam(205000, {60.0f / 3.6f * 5.0f, 3.0f, 7.0f}, 60.0f));  // the 50th step: 5000 ms
  EXPECT_EQ(state_.freeRoam.movingMs, 0u);
  EXPECT_EQ(state_.freeRoam.distanceM, 0.0);
  auto rows = day_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].today);
  EXPECT_EQ(rows[0].movingMs, 5000);
  EXPECT_NEAR(rows[0].distanceM, 83.333, 0.01);

  // Another 5 s (the first step pairs with the last sample above) add to the same row.
  cruise(205100, 50, 100, 60.0f, 60.0f / 3.6f * 5.1f);
  rows = day_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].movingMs, 10000);
  EXPECT_NEAR(rows[0].distanceM, 166.667, 0.01);
  EXPECT_EQ(state_.freeRoam.movingMs, 0u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(HorizonFreeRoam, LeavingFreeRoamWritesWhatIsPending) {
  cruise(1000, 11, 100, 90.0f);  // 1000 ms
  ASSERT_EQ(state_.freeRoam.movingMs, 1000u);
  // An event starts.
  feed(hz(1, 0.0f, 0));
  EXPECT_FALSE(state_.freeRoam.hasPrevious);
  EXPECT_EQ(state_.freeRoam.movingMs, 0u);
  auto rows = day_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].movingMs, 1000);
  EXPECT_NEAR(rows[0].distanceM, 25.0, 0.001);
  // Frames that are not samples find nothing pending and write nothing.
  feed(hz(1, 10.0f, 400));
  EXPECT_EQ(day_rows()[0].movingMs, 1000);
}

TEST_F(HorizonFreeRoam, FailedFlushIsLoggedAndAddedToTheNextOne) {
  cruise(1000, 11, 100, 90.0f);
  exec("DROP TABLE horizon_free_roam");
  flush_free_roam(state_);
  EXPECT_EQ(state_.freeRoam.movingMs, 1000u);
  exec("CREATE TABLE horizon_free_roam (day TEXT PRIMARY KEY, moving_ms INTEGER NOT NULL, distance_m REAL NOT NULL)");
  cruise(3000, 11, 100, 90.0f, 100.0f);  // 1000 ms more
  db_->poison();
  flush_free_roam(state_);
  EXPECT_EQ(messages(), (Strings{"Could not save free-roam activity: no such table: horizon_free_roam",
                                 "Could not save free-roam activity: poisoned lock: another task failed inside"}));
  EXPECT_EQ(state_.freeRoam.movingMs, 2000u);
  EXPECT_NEAR(state_.freeRoam.distanceM, 50.0, 0.001);

  // The next flush on a healthy database writes the sum of both periods.
  auto conn = open_database(dir_.file("velomark.sqlite"));
  ASSERT_TRUE(conn.ok());
  db_ = std::make_shared<DbHandle>(std::move(conn).value());
  state_.db = db_;
  flush_free_roam(state_);
  const auto rows = day_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].movingMs, 2000);
  EXPECT_NEAR(rows[0].distanceM, 50.0, 0.001);
  EXPECT_EQ(state_.freeRoam.movingMs, 0u);
  EXPECT_EQ(messages().size(), 2u);
}

TEST_F(HorizonFreeRoam, MovingTimeSaturates) {
  state_.freeRoam.movingMs = std::numeric_limits<std::uint32_t>::max() - 10;
  db_->poison();  // keep it pending
  feed(roam(1000, {0, 0, 0}));
  feed(roam(1100, {2.5f, 0, 0}));
  EXPECT_EQ(state_.freeRoam.movingMs, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace velomark::test
