/*
 * Adds up distance and moving time from successive free-roam frames and writes the sums to the
 * database in portions. account_free_roam keeps the last sample in state.freeRoam, measures the
 * step from it to the new frame and adds the step only when its duration, speed and length are
 * plausible. A frame of another kind breaks the pairing and flushes what is pending.
 * flush_free_roam adds the sums to the day's row and clears them only after the write succeeded.
 */
#include "recorder/horizon/horizon_free_roam.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace velomark {
namespace {

// A step longer than this is a pause or a dropped stretch of packets, not driving.
constexpr std::uint32_t kMaxStepMs = 500;
// Slower than this the car stands; its position only jitters.
constexpr float kMinMovingKph = 2.0f;
constexpr float kMinStepM = 0.005f;
// A step may be at most twice what the car could cover at its speed, plus this much.
constexpr float kStepSlackM = 2.0f;

// Takes the higher of both speeds so that braking or accelerating within a step does not make it
// look too long. With one NaN the other speed counts; with two the result is NaN and the step is
// refused.
float step_speed(float now, float before) {
  if (std::isnan(now)) return before;
  if (std::isnan(before)) return now;
  return std::max(now, before);
}

}  // namespace

bool is_free_roam_sample(const TelemetryFrame& f) noexcept {
  return f.game == GameId::ForzaHorizon && f.racePosition == 0 && f.lapNumber == 1 && f.currentLapMs == 0 &&
         f.lastLapMs == 0 && f.gameClockMs.has_value();
}

void account_free_roam(RecorderState& state, const TelemetryFrame& frame) {
  FreeRoamTracking& fr = state.freeRoam;
  if (!is_free_roam_sample(frame)) {
    fr.hasPrevious = false;
    if (fr.movingMs != 0) flush_free_roam(state);
    return;
  }

  // The old sample is copied out before the new one replaces it. The replacement happens even when
  // the step is refused, so the next step starts from the latest position.
  const bool hadPrevious = fr.hasPrevious;
  const std::uint32_t previousMs = fr.previousGameMs;
  const std::array<float, 3> previousPosition = fr.previousPosition;
  const float previousSpeed = fr.previousSpeedKph;
  fr.hasPrevious = true;
  fr.previousGameMs = *frame.gameClockMs;
  fr.previousPosition = frame.position;
  fr.previousSpeedKph = frame.speedKph;

  if (hadPrevious) {
    const std::uint32_t now = *frame.gameClockMs;
    // A timer that ran backwards gives 0, which the lower bound below refuses, instead of wrapping
    // to a huge value.
    const std::uint32_t dt = now >= previousMs ? now - previousMs : 0;
    if (dt >= 1 && dt <= kMaxStepMs) {
      const float dx = frame.position[0] - previousPosition[0];
      const float dy = frame.position[1] - previousPosition[1];
      const float dz = frame.position[2] - previousPosition[2];
      const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      const float speed = step_speed(frame.speedKph, previousSpeed);
      // At 72 km/h and a step of 100 ms the car covers 2 m, so up to 2 * 2 + 2 = 6 m is accepted;
      // a longer jump is not counted as driving.
      const float reach = (speed / 3.6f) * (static_cast<float>(dt) / 1000.0f) * 2.0f + kStepSlackM;
      // Written so that a NaN anywhere refuses the step.
      if (speed >= kMinMovingKph && std::isfinite(distance) && distance >= kMinStepM && distance <= reach) {
        fr.distanceM += static_cast<double>(distance);
        // The moving time stops at the largest 32-bit value instead of wrapping to a small one.
        const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - fr.movingMs;
        fr.movingMs += dt <= room ? dt : room;
      }
    }
  }
  if (fr.movingMs >= kFreeRoamFlushAfterMs) flush_free_roam(state);
}

void flush_free_roam(RecorderState& state) {
  FreeRoamTracking& fr = state.freeRoam;
  if (fr.movingMs == 0 && fr.distanceM == 0.0) return;

  std::string error;
  {
    auto guard = state.db->lock();
    if (!guard) {
      error = guard.error();
    } else {
      try {
        auto st = guard->conn().prepare(
            "INSERT INTO horizon_free_roam (day, moving_ms, distance_m) VALUES (date('now', 'localtime'), ?1, "
            "?2) ON CONFLICT(day) DO UPDATE SET moving_ms = moving_ms + excluded.moving_ms, distance_m = "
            "distance_m + excluded.distance_m");
        st.bind(1, fr.movingMs);
        st.bind(2, fr.distanceM);
        st.run();
        // Reached only when the statement ran without throwing, so a failed write leaves both sums
        // in place.
        fr.movingMs = 0;
        fr.distanceM = 0.0;
        return;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  }
  push_recorder_log(state, "Could not save free-roam activity: " + error);
}

}  // namespace velomark
