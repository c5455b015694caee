#include "listener/recorder_link.h"

#include "recorder/recorder.h"

namespace velomark {

RecorderState make_processor_recorder(DbHandlePtr db) { return RecorderState(std::move(db)); }

std::vector<LapRecord> recorder_step(RecorderState& state, const TelemetryFrame& frame) {
  return recorder_on_frame(state, frame);
}

void recorder_end_idle_period(RecorderState& state) {
  state.freeRoam.hasPrevious = false;
  // The free-roam flush joins here once the Forza Horizon free-roam store exists:
  // if (state.freeRoam.movingMs != 0) flush_free_roam(state);
}

}  // namespace velomark
