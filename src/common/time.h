#pragma once
#include <cstdint>

namespace velomark {

// Wall-clock Unix milliseconds; 0 when the clock is before 1970.
uint64_t now_unix_ms();
// Wall-clock whole Unix seconds; 0 when the clock is before 1970.
int64_t now_unix_secs();

}  // namespace velomark
