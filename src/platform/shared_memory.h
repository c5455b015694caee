#pragma once
// Read-only access to a named shared-memory object that another program publishes
// (the ACC pages). Linux form: POSIX shared memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velomark {

// The platform's object name for a page name ("acpmf_physics" -> "/acpmf_physics"; the environment
// variable VELOMARK_SHM_PREFIX replaces the leading "/" for tests).
std::string shared_memory_object_name(std::string_view page);

class SharedMemoryReader {
 public:
  // Opens the object read-only; nothing when it does not exist or cannot be opened.
  static std::optional<SharedMemoryReader> open(std::string_view page);
  SharedMemoryReader(SharedMemoryReader&& o) noexcept;
  SharedMemoryReader& operator=(SharedMemoryReader&& o) noexcept;
  SharedMemoryReader(const SharedMemoryReader&) = delete;
  SharedMemoryReader& operator=(const SharedMemoryReader&) = delete;
  ~SharedMemoryReader();

  // Copies the object's current first dest.size() bytes. Bytes past the object's end (a smaller or
  // shrunk object) read as 0; the object is never read past its end.
  void read(std::span<uint8_t> dest) const;
  // False once the name no longer refers to the object that was opened (deleted or re-created).
  bool still_current() const;

 private:
  SharedMemoryReader(int fd, std::string name, uint64_t dev, uint64_t ino)
      : fd_(fd), name_(std::move(name)), dev_(dev), ino_(ino) {}
  int fd_ = -1;
  std::string name_;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
};

}  // namespace velomark
