/*
 * Makes the bridge key from the system's random source and compares keys without stopping at the
 * first difference.
 */
#include "shell/random_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velomark {

Result<std::string> make_bridge_key() {
  uint8_t bytes[32];
  size_t got = 0;
  // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop goes
  // on until all 32 are there.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("no random bytes from the system: ") + std::strerror(errno)};
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (uint8_t b : bytes) {
    // High four bits first: 0xA7 becomes "a7".
    key += kHex[b >> 4];
    key += kHex[b & 0x0F];
  }
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace velomark
