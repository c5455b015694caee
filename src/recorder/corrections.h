#pragma once
// Corrections of saved player laps from the game's own official lap results.

#include <vector>

#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// Compares each of the frame's official laps with the player lap saved under
// the same number in the current session and, when they differ, updates the
// row (time, sectors, validity), logs what changed and appends the row as it
// now stands to `answer`. Results already applied cost no database work.
void apply_official_corrections(RecorderState& state, const TelemetryFrame& frame, std::vector<LapRecord>& answer);

}  // namespace velomark
