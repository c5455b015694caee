#pragma once
// Forza Horizon frame sequences through a real recorder on a real database file. Circuit laps run
// round a circle, so the end of every lap lies at its start.

#include <cmath>
#include <numbers>
#include <string>

#include "recorder/horizon/horizon_hooks.h"
#include "recorder/recorder_scenario.h"

namespace velomark::test {

class HorizonScenario : public RecorderScenario {
 protected:
  static constexpr float kCircuitM = 1000.0f;

  void SetUp() override {
    RecorderScenario::SetUp();
    base_ = TelemetryFrame{};
    base_.game = GameId::ForzaHorizon;
    base_.sessionUid = "3109-2";
    base_.car = "Car #3109 - A 718";
    base_.sessionType = "Horizon Event";
    base_.racePosition = 4;
    base_.fuel = 50.0f;
    attach_horizon(state_);
  }

  // World position `d` metres round the circuit (centre 100, 200; starting at its east point).
  static std::array<float, 3> circuit_position(float d, float offset = 0.0f) {
    const double r = kCircuitM / (2.0 * std::numbers::pi) + offset;
    const double a = 2.0 * std::numbers::pi * d / kCircuitM;
    return {static_cast<float>(100.0 + r * std::cos(a)), 12.0f, static_cast<float>(200.0 + r * std::sin(a))};
  }

  // An in-event frame: lap, lap distance, lap timer; the race clock runs `clockOffsetMs_` ahead.
  TelemetryFrame hz(std::uint32_t lap, float d, std::uint32_t ms) const {
    TelemetryFrame f = base_;
    f.lapNumber = lap;
    f.lapDistance = d;
    f.currentLapMs = ms;
    f.speedKph = 90.0f;
    f.position = circuit_position(d, radius_offset_);
    f.gameClockMs = clock_offset_ms_ + ms;
    return f;
  }

  // A free-roam frame, as the game sends between events.
  TelemetryFrame roam(std::uint32_t clock_ms, std::array<float, 3> position = {0.0f, 0.0f, 0.0f},
                      float speed_kph = 100.0f) const {
    TelemetryFrame f = base_;
    f.racePosition = 0;
    f.lapNumber = 1;
    f.lapDistance = 0.0f;
    f.currentLapMs = 0;
    f.lastLapMs = 0;
    f.speedKph = speed_kph;
    f.position = position;
    f.gameClockMs = clock_ms;
    return f;
  }

  // One circuit lap, `frames` evenly spaced frames from the line to `endD` and 0 to `endMs`.
  void circuit_lap(std::uint32_t lap, std::uint32_t lap_ms, int frames = 121, float end_d = kCircuitM - 5.0f) {
    for (int i = 0; i < frames; ++i) {
      const double k = static_cast<double>(i) / (frames - 1);
      feed(hz(lap, static_cast<float>(end_d * k), static_cast<std::uint32_t>(lap_ms * k * (end_d / kCircuitM))));
    }
  }

  // The first frame of the next lap, carrying the game's time of the lap just ended.
  TelemetryFrame next_lap(std::uint32_t lap, std::uint32_t last_lap_ms) const {
    TelemetryFrame f = hz(lap, 0.5f, 16);
    f.lastLapMs = last_lap_ms;
    return f;
  }

  // The first 8 characters of a session row's uuid.
  std::string uuid_head(std::int64_t session_id) {
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    auto st = g->conn().prepare("SELECT substr(uuid, 1, 8) FROM sessions WHERE id = ?1");
    st.bind(1, session_id);
    EXPECT_TRUE(st.step());
    return st.column_text(0);
  }

  std::int64_t count(const std::string& sql) {
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    auto st = g->conn().prepare(sql);
    EXPECT_TRUE(st.step());
    return st.column_int64(0);
  }

  std::uint32_t clock_offset_ms_ = 250;
  float radius_offset_ = 0.0f;
};

using Strings = std::vector<std::string>;

}  // namespace velomark::test
