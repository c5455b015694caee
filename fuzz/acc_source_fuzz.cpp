// libFuzzer target: the ACC source must take any pseudo-packet without crashing. The magic is
// forced in so that the fuzzer spends its time inside decode.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "telemetry/acc/acc_layout.h"
#include "telemetry/acc/acc_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velomark::AccSource source;
  std::vector<uint8_t> packet(velomark::acc::kPacketBytes);
  std::memcpy(packet.data(), velomark::acc::kMagic.data(), velomark::acc::kMagic.size());
  std::memcpy(packet.data() + 8, data, std::min(size, packet.size() - 8));
  // Live status and a one-letter track, so that most inputs reach the frame building.
  const int32_t live = velomark::acc::kStatusLive;
  std::memcpy(packet.data() + velomark::acc::kGraphicsOffset + velomark::acc::graphics::kStatus, &live, 4);
  if (size < 2) packet[velomark::acc::kStaticOffset + velomark::acc::statics::kTrack] = 'x';
  if (source.accepts(packet)) (void)source.decode(packet);
  (void)source.decode(std::span<const uint8_t>(data, size));
  return 0;
}
