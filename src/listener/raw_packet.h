#pragma once
// One received datagram (0 to 4096 bytes) or one ACC pseudo-packet, as owned bytes on the packet channel.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/channel.h"

namespace velomark {

using RawPacket = std::vector<std::uint8_t>;

using PacketSender = Sender<RawPacket>;
using PacketReceiver = Receiver<RawPacket>;

// Largest datagram a UDP reader passes on; a longer one is dropped whole, never cut.
inline constexpr std::size_t kMaxDatagramBytes = 4096;

}  // namespace velomark
