#pragma once
// The player's lap in progress: starting it, applying frames, sampling the trace by distance, and
// the rules that keep or refuse a completed lap.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/lap_store.h"
#include "recorder/lap_trace.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// A lap seen from its start must have been joined before this much of its time had run.
inline constexpr std::uint32_t kSeenFromStartBeforeMs = 5000;
inline constexpr std::size_t kMinLapSamples = 50;
inline constexpr std::uint32_t kMinLapTimeMs = 10000;

// round(value / step) * step in single precision, halves away from zero.
float round_to_step(float value, float step) noexcept;

// Appends the sample (each value held to its column's range and rounded to its step), ignores it (behind the line, or
// less than 1 m after the last one), or, when it lies more than 20 m behind the last one, first cuts the trace back to
// the samples below its distance.
void push_trace_sample(LapTrace& trace, const TraceSample& sample);

// Ranking a lap's kind can only climb while the lap is driven: out 4, in 3, pit 2, sc 1, else 0.
int lap_kind_rank(std::string_view kind) noexcept;

// "Lap 12", how the recorder log names a lap.
std::string lap_label(std::uint32_t lap_number);

// "m:ss.mmm", minutes unpadded: 83456 -> "1:23.456".
std::string format_lap_time(std::uint32_t ms);

// A new lap for the frame's lap number; seen from its start when joined early enough, or always
// when `restarted`. The frame is not applied yet.
LapInProgress start_lap_in_progress(const TelemetryFrame& frame, bool restarted);

// Applies one frame of the lap: validity, sectors, top speed, setup, tyres, fuel, kind, one sample.
void update_lap_in_progress(LapInProgress& lap, const TelemetryFrame& frame);

// Keeps or refuses the completed lap (consumed) given the frame that ended it, saves a kept one and
// writes exactly one log line. Answers the stored lap.
std::optional<LapRecord> finish_player_lap(RecorderState& state, LapInProgress lap, const TelemetryFrame& frame);

}  // namespace velomark
