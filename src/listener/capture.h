#pragma once
// Raw packet capture to a file (the format is in capture_format.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/locked_cell.h"
#include "common/result.h"
#include "listener/capture_format.h"

namespace velomark {

inline constexpr std::size_t kCaptureBufferBytes = 8192;
inline constexpr std::string_view kCapturesFolder = "captures";

// A write buffer of 8192 bytes over an open file. A piece that does not fit into the free space
// first pushes out what is buffered; a piece of 8192 bytes or more then goes to the file directly.
// Errors are errno values; what a failed flush could not write stays buffered. Dropping it writes
// out what it still holds, as far as it can, and closes.
class CaptureFileWriter {
 public:
  explicit CaptureFileWriter(int fd);
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  std::optional<int> write(std::span<const std::uint8_t> bytes);
  std::optional<int> flush();
  std::size_t buffered() const { return buf_.size(); }

 private:
  std::optional<int> write_to_file(const std::uint8_t* data, std::size_t len, std::size_t& written);
  int fd_;
  std::vector<std::uint8_t> buf_;
};

struct OpenCapture {
  std::string path;
  std::unique_ptr<CaptureFileWriter> writer;
  std::chrono::steady_clock::time_point started;
  std::uint64_t packets = 0;
};

// Empty while no capture is open.
using CaptureState = std::optional<OpenCapture>;
using CaptureCell = LockedCell<CaptureState>;
using CaptureCellPtr = std::shared_ptr<CaptureCell>;

// The record's time field: whole milliseconds from `started` to `now`, low 32 bits; 0 before `started`.
std::uint32_t capture_elapsed_ms(std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::time_point now);

// Appends one record when a capture is open. A failed write closes the capture (the packet is not
// counted) and answers why, for the recorder log.
std::optional<std::string> append_capture_record(CaptureState& state, std::span<const std::uint8_t> packet,
                                                 std::chrono::steady_clock::time_point now);

// Under the capture lock: closes an open capture (flushed) and, when `enabled`, opens a new file
// "capture-<unix ms>.xvcap" in `captures_dir`. A file that exists already is never replaced: the
// next free millisecond is taken instead. Answers the new path, or nothing when disabled.
// A flush failure of the old capture answers its error and opens nothing.
Result<std::optional<std::string>> switch_capture(CaptureState& state, const std::filesystem::path& captures_dir,
                                                  bool enabled, std::uint64_t now_unix_ms);

}  // namespace velomark
