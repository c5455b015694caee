#pragma once
// The end of a Forza Horizon event. The game goes back to free roam the moment the player crosses
// the finish, so the last lap never sees a lap change: a circuit's last lap is saved with the
// time on the lap timer ("estimated"), and a point-to-point run, which has no laps at all, is
// saved as one lap of kind "sprint".

#include <optional>

#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// For a Horizon frame outside any event while the current session is a Horizon one: consumes the
// lap in progress and the last frame of the event and saves the lap when it qualifies. Answers the
// saved lap; logs only what it saved or failed to save.
std::optional<LapRecord> finish_horizon_event(RecorderState& state);

}  // namespace velomark
