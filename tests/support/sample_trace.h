#pragma once
// A long lap trace with values rounded the way the recorder samples them, for benchmarks.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "recorder/lap_trace.h"

namespace velomark::test {

// `samples` samples of a 60 Hz lap (5,400 is 90 s).
inline LapTrace long_lap(std::size_t samples) {
  LapTrace tr;
  tr.reserve(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const float f = static_cast<float>(i);
    const float d = std::round(f * 1.0907f * 10.0f) / 10.0f;
    const float speed = std::round((180.0f + 120.0f * std::sin(f * 0.01f)) * 10.0f) / 10.0f;
    const float throttle = std::round(std::fabs(std::sin(f * 0.003f)) * 1000.0f) / 1000.0f;
    const float brake = std::round(std::fabs(std::cos(f * 0.005f)) * 1000.0f) / 1000.0f;
    const float steer = std::round(std::sin(f * 0.02f) * 1000.0f) / 1000.0f;
    const float rpm = std::round(9000.0f + 3000.0f * std::sin(f * 0.05f));
    const float x = std::round((500.0f * std::cos(f * 0.0012f)) * 10.0f) / 10.0f;
    const float z = std::round((-800.0f * std::sin(f * 0.0012f)) * 10.0f) / 10.0f;
    tr.push_sample({d, static_cast<std::uint32_t>(i * 16), speed, throttle, brake, steer,
                    static_cast<std::int8_t>(1 + i % 8), rpm, x, z});
  }
  return tr;
}

}  // namespace velomark::test
