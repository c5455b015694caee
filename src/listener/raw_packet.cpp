/*
 * Unpacks a sender id into text for messages.
 */
#include "listener/raw_packet.h"

namespace velomark {

std::string describe_packet_sender(PacketSenderId sender) {
  if (sender == kLocalSender) return "this computer";
  const auto addr = static_cast<std::uint32_t>(sender >> 16);
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((addr >> shift) & 0xffu);
    out += shift ? '.' : ':';
  }
  out += std::to_string(sender & 0xffffu);
  return out;
}

}  // namespace velomark
