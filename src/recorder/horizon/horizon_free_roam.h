#pragma once
// Forza Horizon driving outside events: distance and moving time per local day, in the table
// horizon_free_roam. Samples are paired by the game's own race timer, not the wall clock.

#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// Counted moving time after which the accumulated free roam is written out.
inline constexpr std::uint32_t kFreeRoamFlushAfterMs = 5000;

// A Horizon frame outside any event, with the game's timer: the kind of frame free roam counts.
bool is_free_roam_sample(const TelemetryFrame& frame) noexcept;

// Runs first for every frame: pairs a free-roam sample with the previous one and counts the step when
// the car plausibly drove it; any other frame breaks the chain and writes out what is pending.
void account_free_roam(RecorderState& state, const TelemetryFrame& frame);

// Adds the accumulated moving time and distance to today's row (local date) and clears them. On a
// failure the log gets "Could not save free-roam activity: <error>" and both are kept for the
// next flush. Nothing is written while nothing is pending.
void flush_free_roam(RecorderState& state);

}  // namespace velomark
