#pragma once
// Writes a packet capture file from packets with given time stamps (the program's own capture
// times them as they arrive).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace velomark::packets {

class CaptureWriter {
 public:
  // Creates or empties the file and writes the magic.
  explicit CaptureWriter(const std::filesystem::path& path);
  bool ok() const { return static_cast<bool>(out_); }
  void write(std::span<const std::uint8_t> packet, std::uint32_t at_ms);
  void flush() { out_.flush(); }

 private:
  std::ofstream out_;
};

}  // namespace velomark::packets
