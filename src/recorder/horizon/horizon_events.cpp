#include "recorder/horizon/horizon_events.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "recorder/lap_in_progress.h"

namespace velomark {
namespace {

// How close the event's last frame must be to the lap's start, and to the length of the lap
// before it, for the lap to count as driven to the line.
constexpr double kEstimatedLapToleranceM = 8.0;
// The lap timer and the race timer of a point-to-point run must agree this closely.
constexpr std::uint32_t kRunClockToleranceMs = 500;

std::optional<LapRecord> finish_circuit(RecorderState& state, LapInProgress lap, TelemetryFrame last) {
  if (!state.horizonLapLengthM) return std::nullopt;
  if (lap.trace.x.empty() || lap.trace.z.empty()) return std::nullopt;
  if (lap.lapNumber < 2) return std::nullopt;
  const double dx = static_cast<double>(last.position[0]) - lap.trace.x.front();
  const double dz = static_cast<double>(last.position[2]) - lap.trace.z.front();
  if (!(std::sqrt(dx * dx + dz * dz) <= kEstimatedLapToleranceM)) return std::nullopt;
  if (!(std::fabs(static_cast<double>(last.lapDistance) - *state.horizonLapLengthM) <= kEstimatedLapToleranceM)) {
    return std::nullopt;
  }
  // The lap timer stands in for the lap time the game never reported.
  last.lastLapMs = last.currentLapMs;
  lap.kind = "estimated";
  return finish_player_lap(state, std::move(lap), last);
}

std::optional<LapRecord> finish_run(RecorderState& state, LapInProgress lap, TelemetryFrame last) {
  const std::uint32_t runMs = last.currentLapMs;
  if (lap.lapNumber != 1 || !lap.seenFromStart) return std::nullopt;
  if (lap.trace.sample_count() < kMinLapSamples) return std::nullopt;
  if (runMs < kMinLapTimeMs || !last.gameClockMs) return std::nullopt;
  const std::uint32_t clock = *last.gameClockMs;
  if ((clock > runMs ? clock - runMs : runMs - clock) > kRunClockToleranceMs) return std::nullopt;

  last.sessionType = "Point-to-point";
  CompletedLap run;
  run.kind = "sprint";
  run.tyreCompound = std::move(lap.tyreCompound);
  run.fuelStart = lap.fuelStart;
  run.fuelEnd = lap.fuelEnd;
  run.tyreWear = lap.tyreWear;
  run.tyreAge = lap.tyreAge;
  run.trace = std::move(lap.trace);
  run.source = "player";
  run.lapNumber = 1;
  run.lapTimeMs = runMs;
  run.topSpeedKph = lap.topSpeedKph;
  run.valid = true;

  return store_lap(state, last, std::move(run), LapOrigin::HorizonRun,
                   LapLogText{"Horizon run", "Horizon point-to-point run saved: " + format_lap_time(runMs),
                              "Horizon run could not be saved: "});
}

}  // namespace

std::optional<LapRecord> finish_horizon_event(RecorderState& state) {
  if (!state.lap) return std::nullopt;
  LapInProgress lap = std::move(*state.lap);
  state.lap.reset();
  if (!state.previousFrame) return std::nullopt;
  TelemetryFrame last = std::move(*state.previousFrame);
  state.previousFrame.reset();

  // A saved lap means the event had laps: a circuit. Without one it was a point-to-point run.
  const bool circuit = state.session && (state.session->rowId.has_value() || current_session_has_held_laps(state));
  if (circuit) return finish_circuit(state, std::move(lap), std::move(last));
  return finish_run(state, std::move(lap), std::move(last));
}

}  // namespace velomark
