#pragma once
// Reads raw packet capture files: "XVCAP001", then per packet a u32 LE length, a u32 LE count of
// milliseconds since the capture began, and the packet's bytes.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velomark::xvcap {

struct Record {
  uint32_t ms = 0;
  std::vector<uint8_t> bytes;
};

// Nothing when the file cannot be read or does not begin with the magic; a cut-off last record is dropped.
inline std::optional<std::vector<Record>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 8 || std::memcmp(data.data(), "XVCAP001", 8) != 0) return std::nullopt;
  std::vector<Record> out;
  std::size_t at = 8;
  while (data.size() - at >= 8) {
    uint32_t len = 0, ms = 0;
    std::memcpy(&len, data.data() + at, 4);
    std::memcpy(&ms, data.data() + at + 4, 4);
    at += 8;
    if (data.size() - at < len) break;
    out.push_back({ms, std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                            data.begin() + static_cast<std::ptrdiff_t>(at + len))});
    at += len;
  }
  return out;
}

}  // namespace velomark::xvcap
