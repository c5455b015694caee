/*
 * Builds the header that precedes each captured packet and reads whole captures back. Reading
 * loads the file into memory, checks the magic, then walks record by record until the bytes end.
 * An incomplete record stops the walk with a flag, and the records before it are kept.
 */
#include "listener/capture_format.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace velomark {

namespace {

std::uint32_t u32_le(const std::uint8_t* p) {
  // Built from single bytes, so the result does not depend on the machine's byte order: 2c 01 00
  // 00 gives 44 + 256 = 300.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32_le(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

std::array<std::uint8_t, kCaptureRecordHeaderBytes> capture_record_header(std::uint32_t length, std::uint32_t ms) {
  std::array<std::uint8_t, kCaptureRecordHeaderBytes> out{};
  put_u32_le(out.data(), length);
  put_u32_le(out.data() + 4, ms);
  return out;
}

std::optional<CaptureContents> parse_capture(std::span<const std::uint8_t> file) {
  if (file.size() < kCaptureMagic.size() || std::memcmp(file.data(), kCaptureMagic.data(), kCaptureMagic.size()) != 0)
    return std::nullopt;
  CaptureContents out;
  std::size_t at = kCaptureMagic.size();
  while (at < file.size()) {
    if (file.size() - at < kCaptureRecordHeaderBytes) {
      out.cut_short = true;
      break;
    }
    const std::uint32_t length = u32_le(file.data() + at);
    const std::uint32_t ms = u32_le(file.data() + at + 4);
    at += kCaptureRecordHeaderBytes;
    // Compares with what is left rather than adding to `at`, so a huge length cannot overflow the
    // sum. In a 20-byte file the first header ends at 16, leaving 4 bytes: a length of 4 is read,
    // 5 is cut short.
    if (file.size() - at < length) {
      out.cut_short = true;
      break;
    }
    const auto bytes = file.subspan(at, length);
    out.records.push_back({ms, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    at += length;
  }
  return out;
}

std::optional<CaptureContents> read_capture_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_capture(data);
}

}  // namespace velomark
