/*
 * Stores packets as a stream of records after one leading magic, each record being a header made
 * from length and time stamp, then the raw bytes.
 */
#include "packets/capture_writer.h"

#include "listener/capture_format.h"

namespace velomark::packets {

CaptureWriter::CaptureWriter(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
  out_.write(kCaptureMagic.data(), static_cast<std::streamsize>(kCaptureMagic.size()));
}

// A failed write does not throw by default; check ok() afterwards.
void CaptureWriter::write(std::span<const std::uint8_t> packet, std::uint32_t at_ms) {
  const auto header = capture_record_header(static_cast<std::uint32_t>(packet.size()), at_ms);
  out_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out_.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
}

}  // namespace velomark::packets
