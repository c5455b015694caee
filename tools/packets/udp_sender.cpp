/*
 * Opens one IPv4 UDP socket on construction, keeps the target address beside it and closes the
 * socket on destruction.
 */
#include "packets/udp_sender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velomark::packets {

UdpSender::UdpSender(std::uint16_t port, const std::string& host) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  to_.sin_family = AF_INET;
  to_.sin_port = htons(port);
  // inet_pton takes only dotted IPv4 text, so a host name such as localhost leaves ok() false.
  address_ok_ = ::inet_pton(AF_INET, host.c_str(), &to_.sin_addr) == 1;
}

UdpSender::~UdpSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSender::send(std::span<const std::uint8_t> packet) const {
  if (!ok()) return false;
  return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
         static_cast<ssize_t>(packet.size());
}

}  // namespace velomark::packets
