#pragma once
// One received datagram (0 to 4096 bytes) or one ACC pseudo-packet, as owned bytes on the packet channel.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/channel.h"

namespace velomark {

// Who sent a packet: an IPv4 address and port packed by packet_sender_of, or kLocalSender (the ACC
// poller, replays, tests).
using PacketSenderId = std::uint64_t;
inline constexpr PacketSenderId kLocalSender = 0;

constexpr PacketSenderId packet_sender_of(std::uint32_t ipv4_host_order, std::uint16_t port) noexcept {
  return (PacketSenderId{1} << 48) | (PacketSenderId{ipv4_host_order} << 16) | port;
}

// "192.0.2.7:20777", or "this computer" for kLocalSender.
std::string describe_packet_sender(PacketSenderId sender);

struct RawPacket : std::vector<std::uint8_t> {
  using std::vector<std::uint8_t>::vector;
  RawPacket() = default;
  RawPacket(std::vector<std::uint8_t>&& bytes) : std::vector<std::uint8_t>(std::move(bytes)) {}
  PacketSenderId sender = kLocalSender;
};

using PacketSender = Sender<RawPacket>;
using PacketReceiver = Receiver<RawPacket>;

// Largest datagram a UDP reader passes on; a longer one is dropped whole, never cut.
inline constexpr std::size_t kMaxDatagramBytes = 4096;

}  // namespace velomark
