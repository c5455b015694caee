#pragma once
// Forza Horizon lets the player rewind time. Inside a lap the recorder cuts its trace back to the
// rewind point; a rewind across the line brings the already saved lap back (its row is deleted,
// with a deletion record when it had been uploaded) and the player drives it on from there.

#include <cstdint>

#include "recorder/lap_trace.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// A rewind of this much or less inside a lap is timer jitter, not a rewind.
inline constexpr std::uint32_t kRewindMinMs = 150;

// For a Horizon frame of an event, after the session is settled and before the lap step, once the
// session holds a previous frame (does nothing otherwise).
// Changes the lap in progress and the saved-lap map; saves nothing. A failed restore logs
// "Could not restore the lap before the Horizon rewind" and leaves everything as it was.
void apply_horizon_rewinds(RecorderState& state, const TelemetryFrame& frame);

// Cuts the trace back to where the lap stood at `lapMs` (never past `lapDistance`) and answers
// the top speed of what remains (0 when nothing does).
float cut_trace_to_rewind_point(LapTrace& trace, std::uint32_t lap_ms, float lap_distance);

}  // namespace velomark
