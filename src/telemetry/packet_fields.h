#pragma once
// Field reads from a game's packet at a byte offset, as the games write them (little-endian, the
// host's order on every platform we build for). A read that falls outside the packet yields 0,
// and so does a non-finite float: a cut or garbled packet never carries NaN into a frame.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "telemetry/source.h"

namespace velomark {

template <class T>
T packet_field(PacketBytes p, std::size_t off) {
  T v{};
  if (off <= p.size() && p.size() - off >= sizeof(T)) std::memcpy(&v, p.data() + off, sizeof(T));
  return v;
}

inline float packet_f32(PacketBytes p, std::size_t off) {
  const float v = packet_field<float>(p, off);
  return std::isfinite(v) ? v : 0.0f;
}

}  // namespace velomark
