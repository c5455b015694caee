/*
 * Feeds scripted telemetry frames to recorder_on_frame and reads back what it stored in a SQLite
 * file inside a temporary directory. Frames start as copies of base_, get their lap, distance and
 * time from at, line or drive, and reach the recorder through feed, which also collects the
 * returned records. Results show in three places: the log through messages, the tables through
 * lap_rows and session_rows, and the live fields of state_. The recorder and the readers share one
 * database handle, so the readers lock it while they query.
 */
#pragma once
// Scripted frame sequences through a real recorder on a real database file.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_handle.h"
#include "recorder/lap_store.h"
#include "recorder/lap_trace.h"
#include "recorder/recorder.h"
#include "support/temp_dir.h"
#include "telemetry/frame.h"

namespace velomark::test {

// A stored lap row with the columns the scenarios look at.
struct LapRow {
  std::int64_t id = 0;
  std::int64_t sessionId = 0;
  std::int64_t lapNumber = 0;
  std::int64_t lapTimeMs = 0;
  // Empty when the column is NULL, so a missing sector time stays distinct from a time of 0.
  std::optional<std::int64_t> sector1Ms, sector2Ms, sector3Ms;
  bool valid = false;
  double topSpeedKph = 0;
  double lengthM = 0;
  std::string source;
  std::optional<std::string> driver;
  std::string kind;
  std::optional<std::string> tyreCompound;
  std::optional<std::int64_t> tyreAge;
  std::optional<double> fuelStart, fuelEnd;
  std::optional<std::string> tyreWear;
  std::optional<std::string> setup;
  std::string trace;
};

// session_rows fills this by position, so the members must keep the order of its SELECT list.
struct SessionRow {
  std::int64_t id = 0;
  std::string game;
  std::string sessionKey;
  std::optional<std::string> track, car, sessionType;
};

class RecorderScenario : public ::testing::Test {
 protected:
  RecorderScenario() : db_(open_handle(dir_.file("velomark.sqlite"))), state_(db_) {}

  // Throws instead of asserting because it runs in the constructor's initializer list and returns
  // a value, where a gtest ASSERT cannot be used.
  static DbHandlePtr open_handle(const std::string& path) {
    auto conn = open_database(path);
    if (!conn.ok()) throw std::runtime_error(conn.error());
    return std::make_shared<DbHandle>(std::move(conn).value());
  }

  // The frame every scripted frame starts from: F1 25 at Monza, session "s1".
  TelemetryFrame base_;

  void SetUp() override {
    base_.game = GameId::F1_25;
    base_.sessionUid = "s1";
    base_.track = "Monza";
    base_.car = "Ferrari";
    base_.sessionType = "Time Trial";
  }

  // Copies base_ at the moment of the call, so a change to base_ reaches later frames only. The
  // position follows from the distance: d = 100 gives {100, 1, -100}.
  TelemetryFrame at(std::uint32_t lap, float d, std::uint32_t ms) const {
    TelemetryFrame f = base_;
    f.lapNumber = lap;
    f.lapDistance = d;
    f.currentLapMs = ms;
    f.speedKph = 200.0f;
    f.position = {d, 1.0f, -d};
    return f;
  }

  // Feeds one frame and keeps what the recorder answered.
  std::vector<LapRecord> feed(const TelemetryFrame& f) {
    auto out = recorder_on_frame(state_, f);
    returned_.insert(returned_.end(), out.begin(), out.end());
    return out;
  }

  // `count` frames of one lap, distance and time evenly from (d0, t0) to (d1, t1) inclusive.
  template <class Tweak>
  void drive(std::uint32_t lap, float d0, float d1, std::uint32_t t0, std::uint32_t t1, int count, Tweak&& tweak) {
    for (int i = 0; i < count; ++i) {
      // k runs from 0 to 1 with both ends included; a single frame sits at the start, which also
      // avoids 0 / 0.
      const double k = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
      // Time is worked out in double so that t1 below t0 cannot wrap, and 0.5 rounds to the
      // nearest millisecond. For 0 to 4950 m and 0 to 89500 ms in 100 frames, frame 1 is at 50 m
      // and 904 ms.
      TelemetryFrame f = at(lap, static_cast<float>(d0 + (d1 - d0) * k),
                            static_cast<std::uint32_t>(t0 + (static_cast<double>(t1) - t0) * k + 0.5));
      tweak(f, i);
      feed(f);
    }
  }
  void drive(std::uint32_t lap, float d0, float d1, std::uint32_t t0, std::uint32_t t1, int count) {
    drive(lap, d0, d1, t0, t1, count, [](TelemetryFrame&, int) {});
  }

  // The first frame of the next lap, carrying the game's time of the lap just ended.
  TelemetryFrame line(std::uint32_t next_lap, std::uint32_t last_lap_ms) const {
    TelemetryFrame f = at(next_lap, 0.5f, 16);
    f.lastLapMs = last_lap_ms;
    return f;
  }

  // The log's messages without their time stamps.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // A line without '|' is kept whole, since npos + 1 wraps to 0.
    for (const auto& l : recorder_log_lines(state_)) out.push_back(l.substr(l.find('|') + 1));
    return out;
  }

  std::vector<LapRow> lap_rows() {
    std::vector<LapRow> rows;
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    auto st = g->conn().prepare(
        "SELECT id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, top_speed_kph, "
        "length_m, source, driver, kind, tyre_compound, tyre_age, fuel_start, fuel_end, tyre_wear, setup, trace "
        "FROM laps ORDER BY id");
    // Column numbers count from 0 in the order of the SELECT list; change both together.
    while (st.step()) {
      LapRow r;
      r.id = st.column_int64(0);
      r.sessionId = st.column_int64(1);
      r.lapNumber = st.column_int64(2);
      r.lapTimeMs = st.column_int64(3);
      r.sector1Ms = st.column_opt_int64(4);
      r.sector2Ms = st.column_opt_int64(5);
      r.sector3Ms = st.column_opt_int64(6);
      r.valid = st.column_int64(7) == 1;
      r.topSpeedKph = st.column_double(8);
      r.lengthM = st.column_double(9);
      r.source = st.column_text(10);
      r.driver = st.column_opt_text(11);
      r.kind = st.column_text(12);
      r.tyreCompound = st.column_opt_text(13);
      r.tyreAge = st.column_opt_int64(14);
      r.fuelStart = st.column_opt_double(15);
      r.fuelEnd = st.column_opt_double(16);
      r.tyreWear = st.column_opt_text(17);
      r.setup = st.column_opt_text(18);
      r.trace = st.column_text(19);
      rows.push_back(std::move(r));
    }
    return rows;
  }

  std::vector<SessionRow> session_rows() {
    std::vector<SessionRow> rows;
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    auto st = g->conn().prepare("SELECT id, game, session_key, track, car, session_type FROM sessions ORDER BY id");
    while (st.step()) {
      rows.push_back(SessionRow{st.column_int64(0), st.column_text(1), st.column_text(2), st.column_opt_text(3),
                                st.column_opt_text(4), st.column_opt_text(5)});
    }
    return rows;
  }

  void exec(const std::string& sql) {
    auto g = db_->lock();
    // Leaves only this helper when it fails; the calling test goes on.
    ASSERT_TRUE(g.ok());
    g->conn().exec(sql);
  }

  // The order of these members matters: dir_ must exist before it can name the file, and db_
  // before state_ takes it. Destruction runs the other way round.
  TempDir dir_;
  DbHandlePtr db_;
  RecorderState state_;
  // Grows over the whole test, even when a test swaps in another state_.
  std::vector<LapRecord> returned_;
};

}  // namespace velomark::test
