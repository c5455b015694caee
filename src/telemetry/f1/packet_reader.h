#pragma once
// Bounds-checked little-endian reads from one datagram. Every read checks the
// field against the datagram's real length (overflow-safe), and a field that
// does not lie wholly inside reads as 0; non-finite floats read as 0.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace velomark::f1 {

// a + b, saturating at SIZE_MAX so that a huge offset can never wrap around
// to a small one and pass a bounds check.
constexpr std::size_t sat_add(std::size_t a, std::size_t b) noexcept {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

constexpr std::size_t sat_mul(std::size_t a, std::size_t b) noexcept {
  if (a == 0 || b == 0) return 0;
  return a > std::numeric_limits<std::size_t>::max() / b ? std::numeric_limits<std::size_t>::max() : a * b;
}

// Per-car stride of a packet whose car entries start at `base` and end
// `trailer` bytes before the packet end. A packet too short to hold the base
// and the trailer has stride 0 (never negative).
constexpr std::size_t car_stride(std::size_t length, std::size_t base, std::size_t trailer,
                                 std::size_t car_count) noexcept {
  const std::size_t fixed = sat_add(base, trailer);
  if (car_count == 0 || length < fixed) return 0;
  return (length - fixed) / car_count;
}

class PacketReader {
 public:
  explicit PacketReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t size() const noexcept { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

  // Whether [off, off + n) lies wholly inside the packet.
  bool has(std::size_t off, std::size_t n) const noexcept { return off <= bytes_.size() && n <= bytes_.size() - off; }

  std::uint8_t u8(std::size_t off) const noexcept { return has(off, 1) ? bytes_[off] : 0; }
  std::int8_t i8(std::size_t off) const noexcept { return static_cast<std::int8_t>(u8(off)); }
  std::uint16_t u16(std::size_t off) const noexcept { return static_cast<std::uint16_t>(le(off, 2)); }
  std::int16_t i16(std::size_t off) const noexcept { return static_cast<std::int16_t>(u16(off)); }
  std::uint32_t u32(std::size_t off) const noexcept { return static_cast<std::uint32_t>(le(off, 4)); }
  std::uint64_t u64(std::size_t off) const noexcept { return le(off, 8); }
  float f32(std::size_t off) const noexcept {
    const std::uint32_t bits = u32(off);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return std::isfinite(v) ? v : 0.0f;
  }

 private:
  std::uint64_t le(std::size_t off, std::size_t n) const noexcept {
    if (!has(off, n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes_[off + i]) << (8 * i);
    return v;
  }

  std::span<const std::uint8_t> bytes_;
};

// One car's entry inside a packet: reads relative to the entry start. An entry
// of a packet without room for car data (stride 0) reads 0 everywhere, so the
// overlapping bytes of a truncated packet are never taken for a car's values.
class EntryReader {
 public:
  EntryReader(const PacketReader& packet, std::size_t base, std::size_t index, std::size_t stride) noexcept
      : packet_(packet),
        start_(sat_add(base, sat_mul(index, stride))),
        end_(stride == 0 ? start_ : sat_add(start_, stride)),
        usable_(stride != 0) {}

  std::size_t start() const noexcept { return start_; }
  // One past the entry's last byte (not clipped to the packet).
  std::size_t end() const noexcept { return end_; }
  bool usable() const noexcept { return usable_; }
  bool has(std::size_t rel, std::size_t n) const noexcept { return usable_ && packet_.has(sat_add(start_, rel), n); }

  std::uint8_t u8(std::size_t rel) const noexcept { return usable_ ? packet_.u8(sat_add(start_, rel)) : 0; }
  std::int8_t i8(std::size_t rel) const noexcept { return usable_ ? packet_.i8(sat_add(start_, rel)) : 0; }
  std::uint16_t u16(std::size_t rel) const noexcept { return usable_ ? packet_.u16(sat_add(start_, rel)) : 0; }
  std::int16_t i16(std::size_t rel) const noexcept { return usable_ ? packet_.i16(sat_add(start_, rel)) : 0; }
  std::uint32_t u32(std::size_t rel) const noexcept { return usable_ ? packet_.u32(sat_add(start_, rel)) : 0; }
  float f32(std::size_t rel) const noexcept { return usable_ ? packet_.f32(sat_add(start_, rel)) : 0.0f; }

 private:
  const PacketReader& packet_;
  std::size_t start_;
  std::size_t end_;
  bool usable_;
};

}  // namespace velomark::f1
