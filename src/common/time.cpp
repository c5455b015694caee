/*
 * Reads the system clock as Unix time, so successive values can go backwards when that clock is
 * set.
 */
#include "common/time.h"

#include <chrono>

namespace velomark {

uint64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Unclamped, a negative count would become a huge unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

int64_t now_unix_secs() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace velomark
