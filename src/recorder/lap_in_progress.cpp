#include "recorder/lap_in_progress.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>
#include <utility>

#include "recorder/car_setup.h"

namespace velomark {

namespace {

// A sample this far behind the last one means the car went back (flashback, reset): cut back.
constexpr float kCutBackM = 20.0f;
// Samples closer than this to the last one add nothing.
constexpr float kMinSampleSpacingM = 1.0f;
// The game's lap time of an invalid ACC lap is not trusted when it is this far from our own.
constexpr std::uint32_t kAccInvalidTimeToleranceMs = 1500;

std::string kind_label(std::string_view kind) {
  if (kind == "flying") return {};
  std::string label = " (";
  label += kind == "sc" ? std::string_view("safety car") : kind;
  label += " lap)";
  return label;
}

}  // namespace

std::string lap_label(std::uint32_t lap_number) { return "Lap " + std::to_string(lap_number); }

float round_to_step(float value, float step) noexcept { return std::round(value / step) * step; }

void push_trace_sample(LapTrace& trace, const TraceSample& s) {
  // Not finite: cannot be placed on the lap, and would break every later distance comparison.
  if (!(s.d >= 0.0f) || !std::isfinite(s.d)) return;
  if (!trace.d.empty()) {
    const float last = trace.d.back();
    if (s.d < last - kCutBackM) {
      const auto firstAtOrBeyond = std::find_if(trace.d.begin(), trace.d.end(), [&](float d) { return d >= s.d; });
      trace.truncate(static_cast<std::size_t>(firstAtOrBeyond - trace.d.begin()));
    } else if (s.d < last + kMinSampleSpacingM) {
      return;
    }
  }
  TraceSample stored = s;
  for_each_lap_trace_column([&stored](const auto& c) {
    if constexpr (std::is_floating_point_v<typename std::decay_t<decltype(c)>::Value>) {
      float& v = stored.*c.value;
      v = std::clamp(v, c.range.lo, c.range.hi);
      if (c.step > 0.0f) v = round_to_step(v, c.step);
    }
  });
  trace.push_sample(stored);
}

int lap_kind_rank(std::string_view kind) noexcept {
  if (kind == "out") return 4;
  if (kind == "in") return 3;
  if (kind == "pit") return 2;
  if (kind == "sc") return 1;
  return 0;
}

std::string format_lap_time(std::uint32_t ms) {
  const std::uint32_t minutes = ms / 60000;
  const std::uint32_t seconds = (ms / 1000) % 60;
  const std::uint32_t millis = ms % 1000;
  std::string out = std::to_string(minutes);
  out += ':';
  out += static_cast<char>('0' + seconds / 10);
  out += static_cast<char>('0' + seconds % 10);
  out += '.';
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + (millis / 10) % 10);
  out += static_cast<char>('0' + millis % 10);
  return out;
}

LapInProgress start_lap_in_progress(const TelemetryFrame& frame, bool restarted) {
  LapInProgress lap;
  lap.lapNumber = frame.lapNumber;
  // Time spent in the garage is not part of the lap: the lap begins when the car leaves it.
  lap.seenFromStart = restarted || frame.inGarage || frame.currentLapMs < kSeenFromStartBeforeMs;
  lap.setup = frame.setup;
  return lap;
}

void update_lap_in_progress(LapInProgress& lap, const TelemetryFrame& frame) {
  // The Forza games start the car behind the line (Horizon a little, Motorsport on the grid) and
  // count its distance from where it stood: the one sample taken there, before the distance went
  // negative, does not belong to the lap.
  const bool forza = frame.game == GameId::ForzaHorizon || frame.game == GameId::ForzaMotorsport;
  if (forza && frame.lapDistance < 0.0f && lap.trace.sample_count() == 1) {
    lap.trace.clear();
  }
  // The garage sits somewhere along the lap (Time Trial: beyond the line, with the pit flag set):
  // neither its position nor its pit status says anything about the lap about to be driven.
  if (frame.inGarage) return;
  if (frame.lapInvalid) lap.invalid = true;
  if (frame.sector1Ms != 0) lap.sector1Ms = frame.sector1Ms;
  if (frame.sector2Ms != 0) lap.sector2Ms = frame.sector2Ms;
  if (!std::isnan(frame.speedKph) && !(frame.speedKph < lap.topSpeedKph)) lap.topSpeedKph = frame.speedKph;
  if (frame.setup && (!lap.setup || !car_setup_equals(*lap.setup, *frame.setup))) lap.setup = frame.setup;
  if (frame.fuel) {
    if (!lap.fuelStart) lap.fuelStart = frame.fuel;
    lap.fuelEnd = frame.fuel;
  }
  if (frame.tyreCompound && lap.tyreCompound != frame.tyreCompound) lap.tyreCompound = frame.tyreCompound;
  if (!lap.tyreAge) lap.tyreAge = frame.tyreAgeLaps;
  if (frame.tyreWear) lap.tyreWear = frame.tyreWear;
  if (frame.lapDistance >= 0.0f && frame.lapKind && lap_kind_rank(*frame.lapKind) > lap_kind_rank(lap.kind)) {
    lap.kind = *frame.lapKind;
  }
  push_trace_sample(lap.trace, TraceSample{
                                   .d = frame.lapDistance,
                                   .t = frame.currentLapMs,
                                   .speed = frame.speedKph,
                                   .throttle = frame.throttle,
                                   .brake = frame.brake,
                                   .steer = frame.steer,
                                   .gear = frame.gear,
                                   .rpm = frame.rpm,
                                   .x = frame.position[0],
                                   .z = frame.position[2],
                               });
}

std::optional<LapRecord> finish_player_lap(RecorderState& state, LapInProgress lap, const TelemetryFrame& frame) {
  const std::uint32_t number = lap.lapNumber;
  if (!lap.seenFromStart) {
    push_recorder_log(state, lap_label(number) + " not saved: joined mid-lap");
    return std::nullopt;
  }
  const std::size_t samples = lap.trace.sample_count();
  if (samples < kMinLapSamples) {
    push_recorder_log(state, lap_label(number) + " not saved: only " + std::to_string(samples) +
                                 " samples (lap distance not increasing?)");
    return std::nullopt;
  }

  std::uint32_t lapTime = lap.trace.t[samples - 1];
  if (frame.lastLapMs != 0) {
    const std::uint32_t gap = frame.lastLapMs > lapTime ? frame.lastLapMs - lapTime : lapTime - frame.lastLapMs;
    const bool untrusted = frame.game == GameId::Acc && lap.invalid && gap > kAccInvalidTimeToleranceMs;
    if (!untrusted) lapTime = frame.lastLapMs;
  }
  if (lapTime < kMinLapTimeMs) {
    push_recorder_log(state, lap_label(number) + " not saved: lap time " + format_lap_time(lapTime) + " too short");
    return std::nullopt;
  }

  CompletedLap completed;
  if (lap.sector1Ms != 0) completed.sector1Ms = lap.sector1Ms;
  if (lap.sector2Ms != 0) completed.sector2Ms = lap.sector2Ms;
  if (completed.sector1Ms && completed.sector2Ms &&
      std::uint64_t{*completed.sector1Ms} + *completed.sector2Ms < lapTime) {
    completed.sector3Ms = lapTime - *completed.sector1Ms - *completed.sector2Ms;
  }
  completed.kind = lap.kind;
  completed.tyreCompound = std::move(lap.tyreCompound);
  completed.fuelStart = lap.fuelStart;
  completed.fuelEnd = lap.fuelEnd;
  completed.tyreWear = lap.tyreWear;
  completed.tyreAge = lap.tyreAge;
  completed.trace = std::move(lap.trace);
  completed.source = "player";
  completed.setup = std::move(lap.setup);
  completed.lapNumber = number;
  completed.lapTimeMs = lapTime;
  completed.topSpeedKph = lap.topSpeedKph;
  completed.valid = !lap.invalid;

  const std::string label = lap_label(number);
  std::string savedLine = label + " saved: " + format_lap_time(lapTime) + kind_label(completed.kind) +
                          (completed.valid ? "" : " (invalid)");
  return store_lap(state, frame, std::move(completed), LapOrigin::Player,
                   LapLogText{label, std::move(savedLine), label + " not saved: database error: "});
}

}  // namespace velomark
