#pragma once
// The raw packet capture file: "XVCAP001", then per packet a u32 LE length, a u32 LE count of
// milliseconds since the capture began (low 32 bits) and the packet's bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velomark {

inline constexpr std::string_view kCaptureMagic = "XVCAP001";
inline constexpr std::size_t kCaptureRecordHeaderBytes = 8;

// The bytes that stand before a packet of `length` bytes taken `ms` after the capture began.
std::array<std::uint8_t, kCaptureRecordHeaderBytes> capture_record_header(std::uint32_t length, std::uint32_t ms);

struct CaptureRecord {
  std::uint32_t ms = 0;
  std::vector<std::uint8_t> bytes;
};

struct CaptureContents {
  std::vector<CaptureRecord> records;
  // The file ends inside a record (a capture still being written, or cut off); that record is left out.
  bool cut_short = false;
};

// Nothing when the bytes do not begin with the magic.
std::optional<CaptureContents> parse_capture(std::span<const std::uint8_t> file);
// Nothing when the file cannot be read or does not begin with the magic.
std::optional<CaptureContents> read_capture_file(const std::filesystem::path& path);

}  // namespace velomark
