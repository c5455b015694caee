/*
 * Brings the recorder's lap state back in line after the player rewinds. apply_horizon_rewinds
 * compares the new frame with the previous one: a lower lap number that has a saved lap reloads
 * that lap as the lap in progress, and a lap timer that fell within the same lap shortens the
 * current trace. Both ways end in cut_trace_to_rewind_point, which also recomputes the top speed,
 * since the old maximum may lie in the part removed.
 */
#include "recorder/horizon/horizon_rewind.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "recorder/lap_store.h"

namespace velomark {
namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Loads the saved lap and deletes its row, both with the database held once. Nothing on failure.
std::optional<LapDetail> take_back_saved_lap(RecorderState& state, std::int64_t row_id) {
  auto guard = state.db->lock();
  if (!guard) return std::nullopt;
  try {
    auto detail = load_lap_detail(guard->conn(), row_id);
    if (!detail) return std::nullopt;
    delete_lap_with_tombstone(guard->conn(), row_id);
    return detail;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The caller must have checked that savedLaps holds the frame's lap number, because the iterator
// is used without a test. The entry is erased only after the row was taken back, so a failure
// changes neither the map nor the lap in progress.
bool restore_saved_lap(RecorderState& state, const TelemetryFrame& frame) {
  const auto entry = state.savedLaps.find(frame.lapNumber);
  auto detail = take_back_saved_lap(state, entry->second.rowId);
  if (!detail) return false;
  state.savedLaps.erase(entry);

  LapInProgress lap;
  lap.lapNumber = frame.lapNumber;
  lap.trace = std::move(detail->trace);
  // A stored text may give its columns different lengths: keep only whole samples, so that the
  // samples appended from here on line up.
  if (!lap.trace.columns_equal_length()) lap.trace.truncate(lap.trace.sample_count());
  if (detail->lap.fuelStart) lap.fuelStart = static_cast<float>(*detail->lap.fuelStart);
  lap.setup = frame.setup;
  lap.kind = "flying";
  lap.seenFromStart = true;
  lap.topSpeedKph = cut_trace_to_rewind_point(lap.trace, frame.currentLapMs, frame.lapDistance);
  state.lap = std::move(lap);
  return true;
}

}  // namespace

// Counts the samples earlier than lap_ms and cuts at the distance of the one after them, or at
// lap_distance if that is smaller. With t = 0, 100, 200, 300, d = 0, 5, 10, 15, lap_ms 200 and
// lap_distance 12, k is 2, the cut is 10 and the samples at 0 and 5 remain.
float cut_trace_to_rewind_point(LapTrace& trace, std::uint32_t lap_ms, float lap_distance) {
  const std::size_t n = trace.sample_count();
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (trace.t[i] < lap_ms) ++k;
  }
  float cut = k < n ? trace.d[k] : lap_distance;
  if (lap_distance < cut) cut = lap_distance;
  // Written as "not at or past" so that a NaN distance does not end the scan.
  std::size_t keep = 0;
  while (keep < n && !(trace.d[keep] >= cut)) ++keep;
  trace.truncate(keep);

  float top = 0.0f;
  for (std::size_t i = 0; i < keep; ++i) {
    const float s = trace.speed[i];
    if (!std::isnan(s) && s > top) top = s;
  }
  return top;
}

void apply_horizon_rewinds(RecorderState& state, const TelemetryFrame& frame) {
  if (frame.game != GameId::ForzaHorizon || !state.previousFrame) return;
  const TelemetryFrame& previous = *state.previousFrame;

  if (frame.lapNumber < previous.lapNumber && state.savedLaps.contains(frame.lapNumber)) {
    if (!restore_saved_lap(state, frame)) {
      push_recorder_log(state, "Could not restore the lap before the Horizon rewind");
    }
    return;
  }

  // With the previous timer at 5000 ms, 4850 is still jitter and 4849 is a rewind. The addition
  // saturates because a wrapped sum would be small and pass for a rewind.
  if (frame.lapNumber == previous.lapNumber && state.lap &&
      saturating_add(frame.currentLapMs, kRewindMinMs) < previous.currentLapMs) {
    state.lap->topSpeedKph = cut_trace_to_rewind_point(state.lap->trace, frame.currentLapMs, frame.lapDistance);
  }
}

}  // namespace velomark
