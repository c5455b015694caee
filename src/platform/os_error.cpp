#include "platform/os_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velomark {

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r may answer a static text instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  std::string out = msg ? msg : "Unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string os_error_text(int code) { return errno_text(code) + " (os error " + std::to_string(code) + ")"; }

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // a regular file never takes nothing; don't spin on it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace velomark
