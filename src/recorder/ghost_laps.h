#pragma once
// Time-trial ghost laps: the personal-best ghost and the rival shown beside
// the player are sampled like the player's own lap, and each complete lap is
// stored once, with source "pb_ghost" or "rival".

#include <optional>
#include <string>
#include <vector>

#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// Samples the frame's ghosts into their traces and saves every ghost lap that
// this frame completed, appending the stored laps to `answer`.
void record_ghost_laps(RecorderState& state, const TelemetryFrame& frame, std::vector<LapRecord>& answer);

// "PB ghost", or "Rival " and the name ("?" without one).
std::string ghost_label(GhostRole role, const std::optional<std::string>& name);

// "name · car", or whichever of the two is known; none when neither is.
std::optional<std::string> ghost_driver_text(const std::optional<std::string>& name,
                                             const std::optional<std::string>& car);

}  // namespace velomark
