#pragma once
// Turns a fuzzer input into a sequence of F1 datagrams. Each chunk starts with
// two control bytes:
//   c0: bit 7 set = keep the header as the fuzzer wrote it; otherwise the
//       header is made plausible (format 2024..2030 from bits 4-6, packet id
//       from bits 0-3, a non-zero session id, player index from c1 % 24);
//   c1: bits 0-4 player index, bits 5-7 pick the length: 0 = the rest of
//       this chunk as given (up to the next 0xF1 0x1F marker), else the real
//       size of the packet kind for that format (cut or zero-padded).
// The body bytes follow. Chunks are separated by the two-byte marker 0xF1 0x1F.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velomark::fuzz {

inline std::size_t real_size(std::uint8_t id, std::uint16_t format) {
  const bool wide = format >= 2026;
  const std::size_t cars = wide ? 24 : 22;
  switch (id) {
    case 0:
      return 29 + cars * (wide ? 54 : 60);
    case 1:
      return 753;
    case 2:
      return 29 + cars * 57 + 2;
    case 3:
      return 45;
    case 4:
      return 30 + cars * (format == 2024 ? 60 : wide ? 59 : 57);
    case 5:
      return 29 + cars * 50 + 4;
    case 6:
      return 29 + cars * 60 + 3;
    case 7:
      return 29 + cars * 55;
    case 10:
      return 29 + cars * (format == 2024 ? 42 : 46);
    case 11:
      return 1460;
    case 14:
      return wide ? 104 : 101;
    default:
      return 29 + cars * 40;
  }
}

inline std::vector<std::vector<std::uint8_t>> split_packets(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  while (at < size && out.size() < 64) {
    std::size_t end = at;
    while (end < size && !(end + 1 < size && data[end] == 0xF1 && data[end + 1] == 0x1F)) ++end;
    const std::span<const std::uint8_t> chunk(data + at, end - at);
    at = end + 2;
    if (chunk.size() < 2) continue;
    const std::uint8_t c0 = chunk[0];
    const std::uint8_t c1 = chunk[1];
    std::vector<std::uint8_t> p(chunk.begin() + 2, chunk.end());
    if ((c0 & 0x80) == 0) {
      const std::uint16_t format = static_cast<std::uint16_t>(2024 + ((c0 >> 4) & 0x7) % 7);
      const std::uint8_t id = c0 & 0x0F;
      if ((c1 >> 5) != 0) p.resize(real_size(id, format), 0);
      if (p.size() < 29) p.resize(29, 0);
      p[0] = static_cast<std::uint8_t>(format);
      p[1] = static_cast<std::uint8_t>(format >> 8);
      p[6] = id;
      // A few session ids, so that sessions also change now and then.
      const std::uint64_t uid = 0x1000 + ((c1 >> 5) & 0x1);
      for (int i = 0; i < 8; ++i) p[7 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(uid >> (8 * i));
      p[27] = static_cast<std::uint8_t>((c1 & 0x1F) % 24);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace velomark::fuzz
