#pragma once
// The Forza Horizon steps of the recorder, as one table of game hooks: free-roam accounting on
// every frame, the end of an event outside any session, rewinds before the lap step, and the
// event's last frame and lap length kept after it.

#include "recorder/game_hooks.h"
#include "recorder/recorder_state.h"

namespace velomark {

// The hooks alone, without route naming.
const GameHooks& horizon_hooks() noexcept;

// Attaches the Horizon hooks and route naming to a recorder.
void attach_horizon(RecorderState& state);

}  // namespace velomark
