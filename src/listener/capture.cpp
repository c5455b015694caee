/*
 * Writes raw packets to a capture file through a small buffer. Switching capture on creates a new
 * file and puts the magic into the buffer; each packet then adds a header and its bytes through
 * the same writer. A write error while appending drops the open capture, while switching first
 * flushes and closes the one in progress. The functions that take the state do no locking
 * themselves, so the caller must keep other threads out for the whole call.
 */
#include "listener/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/os_error.h"

namespace velomark {

CaptureFileWriter::CaptureFileWriter(int fd) : fd_(fd) { buf_.reserve(kCaptureBufferBytes); }

CaptureFileWriter::~CaptureFileWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

// One write may take only part of the data, so the loop goes on from the count reached and retries
// when a signal interrupts it. On error `written` still tells how many bytes went out, which flush
// needs.
std::optional<int> CaptureFileWriter::write_to_file(const std::uint8_t* data, std::size_t len, std::size_t& written) {
  written = 0;
  while (written < len) {
    const ssize_t n = ::write(fd_, data + written, len - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of zero bytes without an error could repeat forever, so it counts as an I/O error.
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<int> CaptureFileWriter::flush() {
  if (buf_.empty()) return std::nullopt;
  std::size_t written = 0;
  auto err = write_to_file(buf_.data(), buf_.size(), written);
  // Only what reached the file leaves the buffer, so a later flush goes on where this one
  // stopped and no record is cut in the middle.
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(written));
  return err;
}

std::optional<int> CaptureFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (buf_.size() + bytes.size() > kCaptureBufferBytes) {
    if (auto err = flush()) return err;
  }
  // The buffer is empty by now: with 8192 bytes or more coming in, even one buffered byte made the
  // sum too large and forced a flush. Writing directly therefore keeps the bytes in order.
  if (bytes.size() >= kCaptureBufferBytes) {
    std::size_t written = 0;
    return write_to_file(bytes.data(), bytes.size(), written);
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return std::nullopt;
}

std::uint32_t capture_elapsed_ms(std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::time_point now) {
  if (now < started) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  // Wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

std::optional<std::string> append_capture_record(CaptureState& state, std::span<const std::uint8_t> packet,
                                                 std::chrono::steady_clock::time_point now) {
  if (!state) return std::nullopt;
  const auto header =
      capture_record_header(static_cast<std::uint32_t>(packet.size()), capture_elapsed_ms(state->started, now));
  auto err = state->writer->write(header);
  if (!err) err = state->writer->write(packet);
  if (!err) {
    ++state->packets;
    return std::nullopt;
  }
  // Built before the reset, which destroys the path along with the capture.
  std::string why = "Capture stopped: could not write " + state->path + ": " + os_error_text(*err);
  state.reset();  // the writer pushes out what it can and closes the file
  return why;
}

namespace {

Result<std::string> create_capture_file(const std::filesystem::path& dir, std::uint64_t now_ms, int& fd_out) {
  // Names have millisecond resolution; a name already taken moves on to the next millisecond, so an
  // earlier capture is never overwritten.
  constexpr int kAttempts = 1000;
  for (int i = 0; i < kAttempts; ++i) {
    const auto path = dir / ("capture-" + std::to_string(now_ms + static_cast<std::uint64_t>(i)) + ".xvcap");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_out = fd;
      return path.string();
    }
    if (errno != EEXIST) return Error{os_error_text(errno)};
  }
  return Error{os_error_text(EEXIST)};
}

}  // namespace

Result<std::optional<std::string>> switch_capture(CaptureState& state, const std::filesystem::path& captures_dir,
                                                  bool enabled, std::uint64_t now_unix_ms) {
  if (state) {
    // Moved out first, so the state is already empty if the flush fails. The writer's destructor
    // then tries the flush again and closes the file.
    OpenCapture old = std::move(*state);
    state.reset();
    if (auto err = old.writer->flush()) return Error{os_error_text(*err)};
  }
  if (!enabled) return std::optional<std::string>{};

  std::error_code ec;
  std::filesystem::create_directories(captures_dir, ec);
  if (ec) return Error{os_error_text(ec.value())};
  std::filesystem::permissions(captures_dir, std::filesystem::perms::owner_all, ec);

  int fd = -1;
  VELOMARK_TRY(path, create_capture_file(captures_dir, now_unix_ms, fd));

  OpenCapture cap;
  cap.path = std::move(*path);
  // The writer owns the descriptor from here. The magic fits its empty buffer, so writing it
  // touches no file and cannot fail; the file stays empty until the first flush.
  cap.writer = std::make_unique<CaptureFileWriter>(fd);
  (void)cap.writer->write(std::span(reinterpret_cast<const std::uint8_t*>(kCaptureMagic.data()), kCaptureMagic.size()));
  cap.started = std::chrono::steady_clock::now();
  cap.packets = 0;
  state = std::move(cap);
  return std::optional<std::string>(state->path);
}

}  // namespace velomark
