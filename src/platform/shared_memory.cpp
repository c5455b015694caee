#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velomark {

std::string shared_memory_object_name(std::string_view page) {
  // Tests that publish pages of their own set a prefix, so that they never meet a running game's
  // objects (or each other's) under the real names.
  const char* prefix = std::getenv("VELOMARK_SHM_PREFIX");
  return (prefix && *prefix ? std::string(prefix) : std::string("/")) + std::string(page);
}

namespace {

// Only a regular object of this user is a page: a pipe put at the name would block the poller for
// ever (hence non-blocking), and another user's pages are not this user's driving.
int open_page(const std::string& name, struct stat& st) {
  const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<SharedMemoryReader> SharedMemoryReader::open(std::string_view page) {
  std::string name = shared_memory_object_name(page);
  struct stat st {};
  const int fd = open_page(name, st);
  if (fd < 0) return std::nullopt;
  return SharedMemoryReader(fd, std::move(name), static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

SharedMemoryReader::SharedMemoryReader(SharedMemoryReader&& o) noexcept
    : fd_(o.fd_), name_(std::move(o.name_)), dev_(o.dev_), ino_(o.ino_) {
  o.fd_ = -1;
}

SharedMemoryReader& SharedMemoryReader::operator=(SharedMemoryReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    dev_ = o.dev_;
    ino_ = o.ino_;
    o.fd_ = -1;
  }
  return *this;
}

SharedMemoryReader::~SharedMemoryReader() {
  if (fd_ >= 0) ::close(fd_);
}

// pread instead of a mapped view: reading a mapping past the end of an object that is smaller
// than expected (or shrinks while we read) raises SIGBUS; pread just returns fewer bytes.
void SharedMemoryReader::read(std::span<uint8_t> dest) const {
  std::size_t got = 0;
  while (got < dest.size()) {
    const ssize_t n = ::pread(fd_, dest.data() + got, dest.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::fill(dest.begin() + static_cast<std::ptrdiff_t>(got), dest.end(), uint8_t{0});
}

bool SharedMemoryReader::still_current() const {
  struct stat st {};
  const int fd = open_page(name_, st);
  if (fd < 0) return false;
  const bool same = static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_;
  ::close(fd);
  return same;
}

}  // namespace velomark
