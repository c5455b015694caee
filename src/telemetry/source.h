#pragma once
// The interface behind which every telemetry source sits.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "telemetry/frame.h"

namespace velomark {

using PacketBytes = std::span<const std::uint8_t>;

class TelemetrySource {
 public:
  virtual ~TelemetrySource() = default;

  // Display name, shown as the listener status's adapter.
  virtual std::string_view name() const noexcept = 0;

  // Cheap test of length and format only: reads at most the first 8 bytes,
  // changes nothing.
  virtual bool accepts(PacketBytes packet) const noexcept = 0;

  // Decodes a packet that accepts() took and updates the source's own state.
  // Never fails on malformed input: reads past the end yield 0, non-finite
  // floats count as 0. Answers a frame when the packet completes a sample.
  virtual std::optional<TelemetryFrame> decode(PacketBytes packet) = 0;
};

}  // namespace velomark
