// Forza Horizon rewinds: inside a lap the trace is cut back to the rewind point; across the line
// the saved lap comes back as the lap in progress and its row is deleted (with a deletion record
// when it had been uploaded).

#include "recorder/horizon/horizon_rewind.h"
#include "horizon/horizon_scenario.h"

namespace velomark::test {
namespace {

class HorizonRewind : public HorizonScenario {
 protected:
  // Lap `lap` driven in frames every 10 m and 400 ms (90 km/h), speeds 100 + i, to frame `last`.
  void drive_steps(std::uint32_t lap, int last) {
    for (int i = 0; i <= last; ++i) {
      TelemetryFrame f = hz(lap, 10.0f * i, 400u * i);
      f.speedKph = 100.0f + i;
      feed(f);
    }
  }
  TelemetryFrame rewound(std::uint32_t lap, float d, std::uint32_t ms) const {
    TelemetryFrame f = hz(lap, d, ms);
    f.speedKph = 90.0f;
    return f;
  }
  // Laps 1 and 2 saved; lap 3 under way.
  void two_laps_saved() {
    circuit_lap(1, 40000);
    feed(next_lap(2, 40000));
    circuit_lap(2, 41000);
    feed(next_lap(3, 41000));
    circuit_lap(3, 20000, 40, 480.0f);
    ASSERT_EQ(returned_.size(), 2u);
  }
};

TEST_F(HorizonRewind, RewindInsideALapCutsTheTraceBack) {
  drive_steps(1, 80);  // to 800 m at 32.000 s
  ASSERT_EQ(state_.lap->trace.sample_count(), 81u);
  EXPECT_FLOAT_EQ(state_.lap->topSpeedKph, 180.0f);

  // Two seconds back: the samples from 30.000 s on go, and the frame is taken at 752 m.
  feed(rewound(1, 752.0f, 30000));
  const LapTrace& tr = state_.lap->trace;
  ASSERT_EQ(tr.sample_count(), 76u);
  EXPECT_FLOAT_EQ(tr.d[74], 740.0f);
  EXPECT_EQ(tr.t[74], 29600u);
  EXPECT_FLOAT_EQ(tr.d[75], 752.0f);
  EXPECT_EQ(tr.t[75], 30000u);
  EXPECT_TRUE(tr.columns_equal_length());
  EXPECT_FLOAT_EQ(state_.lap->topSpeedKph, 174.0f);
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session"}));
}

TEST_F(HorizonRewind, RewindOf150MsOrLessChangesNothing) {
  const struct {
    std::uint32_t ms;
    std::size_t samples;
    float lastD;
  } cases[] = {
      {31850, 81, 800.0f},  // 150 ms back: jitter
      {31849, 81, 796.0f},  // 151 ms back: cut to below 796 m, then the frame's sample
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    RecorderState fresh(db_);
    attach_horizon(fresh);
    std::swap(state_, fresh);
    drive_steps(1, 80);
    feed(rewound(1, 796.0f, c.ms));
    ASSERT_EQ(state_.lap->trace.sample_count(), c.samples);
    EXPECT_FLOAT_EQ(state_.lap->trace.d.back(), c.lastD);
  }
}

TEST_F(HorizonRewind, CutKeepsSamplesBeforeTheRewindPoint) {
  LapTrace tr;
  for (int i = 0; i < 5; ++i) tr.push_sample({100.0f * i, 1000u * i, 50.0f + i, 0, 0, 0, 3, 0, 0, 0});
  tr.speed[1] = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::uint32_t ms;
    float lapDistance;
    std::size_t kept;
    float top;
  } cases[] = {
      {2500, 1000.0f, 3, 52.0f},  // 3 samples before 2.5 s: cut at sample 3 (300 m)
      {2500, 250.0f, 3, 52.0f},   // never past the frame's own distance
      {2500, 150.0f, 2, 50.0f},   // NaN speeds are passed over
      {9000, 350.0f, 4, 53.0f},   // every sample earlier: cut at the frame's distance
      {0, 0.0f, 0, 0.0f},         // nothing left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    LapTrace copy = tr;
    EXPECT_FLOAT_EQ(cut_trace_to_rewind_point(copy, c.ms, c.lapDistance), c.top);
    EXPECT_EQ(copy.sample_count(), c.kept);
    EXPECT_TRUE(copy.columns_equal_length());
  }
}

TEST_F(HorizonRewind, RewindIntoASavedLapBringsItBackAndRecordsTheDeletion) {
  two_laps_saved();
  const std::int64_t lap2 = returned_[1].id;
  // Lap 2 had been uploaded already.
  exec("UPDATE laps SET synced_at = updated_at WHERE lap_number = 2");
  std::string uuid2;
  {
    auto g = db_->lock();
    auto st = g->conn().prepare("SELECT uuid FROM laps WHERE id = ?1");
    st.bind(1, lap2);
    ASSERT_TRUE(st.step());
    uuid2 = st.column_text(0);
  }

  // Back over the line into lap 2, where it stood at 37.000 s (the source restores its start).
  EXPECT_TRUE(feed(rewound(2, 900.0f, 37000)).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps WHERE id = " + std::to_string(lap2)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions WHERE kind = 'lap' AND uuid = '" + uuid2 + "'"), 1);
  EXPECT_FALSE(state_.savedLaps.contains(2));
  ASSERT_TRUE(state_.lap);
  const LapInProgress& lap = *state_.lap;
  EXPECT_EQ(lap.lapNumber, 2u);
  EXPECT_EQ(lap.kind, "flying");
  EXPECT_TRUE(lap.seenFromStart);
  EXPECT_EQ(lap.fuelStart, 50.0f);
  EXPECT_EQ(lap.fuelEnd, 50.0f);  // from the rewind frame itself
  // The stored samples up to the rewind point, then the frame's own.
  const std::size_t n = lap.trace.sample_count();
  ASSERT_GT(n, 100u);
  EXPECT_FLOAT_EQ(lap.trace.d.back(), 900.0f);
  EXPECT_EQ(lap.trace.t.back(), 37000u);
  EXPECT_LT(lap.trace.t[n - 2], 37000u);
  EXPECT_LT(lap.trace.d[n - 2], 900.0f);

  // The player drives lap 2 to its end; the game reports the new time.
  for (float d = 910.0f; d <= 995.0f; d += 5.0f)
    feed(rewound(2, d, 37000 + static_cast<std::uint32_t>((d - 900.0f) * 40)));
  const auto answer = feed(next_lap(3, 41500));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].lapNumber, 2);
  EXPECT_EQ(answer[0].lapTimeMs, 41500);
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session", "Lap 1 saved: 0:40.000", "Lap 2 saved: 0:41.000",
                                 "Lap 2 saved: 0:41.500"}));
  const auto laps = lap_rows();
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_EQ(laps[0].lapNumber, 1);
  EXPECT_EQ(laps[1].lapNumber, 2);
  EXPECT_EQ(laps[1].lapTimeMs, 41500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps WHERE uuid = '" + uuid2 + "'"), 0);  // a new row
  EXPECT_EQ(state_.savedLaps.at(2).rowId, laps[1].id);
  const auto trace = read_lap_trace(laps[1].trace);
  ASSERT_TRUE(trace.ok());
  for (std::size_t i = 1; i < trace->sample_count(); ++i) {
    ASSERT_GT(trace->d[i], trace->d[i - 1]) << i;
    ASSERT_GE(trace->t[i], trace->t[i - 1]) << i;
  }
}

TEST_F(HorizonRewind, RewindIntoALapNeverUploadedLeavesNoDeletionRecord) {
  two_laps_saved();
  feed(rewound(2, 900.0f, 37000));
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps WHERE lap_number = 2"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions"), 0);
  EXPECT_EQ(state_.lap->lapNumber, 2u);
}

TEST_F(HorizonRewind, FailedRestoreKeepsTheLapsAsTheyWere) {
  const struct {
    const char* what;
    bool poison;
  } cases[] = {{"row deleted meanwhile", false}, {"poisoned database", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = open_database(dir_.file(std::string("restore-") + (c.poison ? "p" : "d") + ".sqlite"));
    ASSERT_TRUE(conn.ok());
    db_ = std::make_shared<DbHandle>(std::move(conn).value());
    RecorderState fresh(db_);
    attach_horizon(fresh);
    std::swap(state_, fresh);
    returned_.clear();
    two_laps_saved();
    if (c.poison) {
      db_->poison();
    } else {
      exec("DELETE FROM laps WHERE lap_number = 2");
    }
    feed(rewound(2, 900.0f, 37000));
    EXPECT_EQ(messages(), (Strings{"New forza_horizon session", "Lap 1 saved: 0:40.000", "Lap 2 saved: 0:41.000",
                                   "Could not restore the lap before the Horizon rewind",
                                   "Lap 3 not saved: lap counter jumped to 2"}));
    EXPECT_TRUE(state_.savedLaps.contains(2));
    // The lap steps went on: the frame starts a lap 2 of its own, joined mid-lap.
    ASSERT_TRUE(state_.lap);
    EXPECT_EQ(state_.lap->lapNumber, 2u);
    EXPECT_FALSE(state_.lap->seenFromStart);
    if (!c.poison) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM laps"), 1);
    }
  }
}

}  // namespace
}  // namespace velomark::test
