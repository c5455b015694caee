#pragma once
// The processor's calls into the lap recorder, in one place.
#include <vector>

#include "db/db_handle.h"
#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// The processor's recorder state (route naming for Forza Horizon is attached here).
RecorderState make_processor_recorder(DbHandlePtr db);

// Advances the recorder by one frame; answers the laps saved, in the order saved.
std::vector<LapRecord> recorder_step(RecorderState& state, const TelemetryFrame& frame);

// A status period without frames: forget the last free-roam sample and save pending free-roam time.
void recorder_end_idle_period(RecorderState& state);

}  // namespace velomark
