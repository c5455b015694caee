/*
 * Forwards to the lap recorder and stores nothing itself: the calls work on the RecorderState that
 * make_processor_recorder builds and the caller keeps.
 */
#include "listener/recorder_link.h"

#include "recorder/held_laps.h"
#include "recorder/horizon/horizon_hooks.h"
#include "recorder/recorder.h"

namespace velomark {

RecorderState make_processor_recorder(DbHandlePtr db) {
  RecorderState state(std::move(db));
  // Attached before the state is handed out, so the first frame stepped already meets the Horizon
  // hooks.
  attach_horizon(state);
  return state;
}

std::vector<LapRecord> recorder_step(RecorderState& state, const TelemetryFrame& frame) {
  return recorder_on_frame(state, frame);
}

void recorder_end_idle_period(RecorderState& state) { recorder_idle(state); }

std::vector<LapRecord> recorder_retry_held_laps(RecorderState& state) { return retry_held_laps(state); }

std::vector<LapRecord> recorder_last_attempt(RecorderState& state) { return last_attempt_held_laps(state); }

std::size_t recorder_held_laps(const RecorderState& state) { return held_lap_count(state); }

}  // namespace velomark
