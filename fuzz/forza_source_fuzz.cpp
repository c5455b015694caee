// libFuzzer target: the Forza source must take any accepted packet, in any sequence, without crashing.
#include <algorithm>
#include <cstdint>
#include <span>

#include "telemetry/forza/forza_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velomark::ForzaSource source;
  // Split the input into packets of the accepted sizes so that state carries across them.
  static constexpr size_t kSizes[] = {311, 324, 331};
  size_t at = 0;
  for (size_t k = 0; at < size; ++k) {
    const size_t n = std::min(kSizes[k % 3], size - at);
    std::span<const uint8_t> packet(data + at, n);
    if (source.accepts(packet)) (void)source.decode(packet);
    at += n;
  }
  return 0;
}
