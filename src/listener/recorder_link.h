#pragma once
// The processor's calls into the lap recorder, in one place.
#include <vector>

#include "db/db_handle.h"
#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// The processor's recorder state (the Forza Horizon steps and route naming are attached here).
RecorderState make_processor_recorder(DbHandlePtr db);

// Advances the recorder by one frame; answers the laps saved, in the order saved.
std::vector<LapRecord> recorder_step(RecorderState& state, const TelemetryFrame& frame);

// A status period without frames: forget the last free-roam sample and save pending free-roam time.
void recorder_end_idle_period(RecorderState& state);

// Laps held back by a passing database failure: written when their retry is due (answered in the
// order written), and once more when the program ends.
std::vector<LapRecord> recorder_retry_held_laps(RecorderState& state);
std::vector<LapRecord> recorder_last_attempt(RecorderState& state);
std::size_t recorder_held_laps(const RecorderState& state);

}  // namespace velomark
