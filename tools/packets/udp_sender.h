#pragma once
// Sends datagrams to one IPv4 address and port (127.0.0.1 unless told otherwise): the one sender
// of the tests, benchmarks and tools.
#include <cstdint>
#include <span>
#include <string>

#include <netinet/in.h>

namespace velomark::packets {

class UdpSender {
 public:
  explicit UdpSender(std::uint16_t port, const std::string& host = "127.0.0.1");
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;
  ~UdpSender();

  // False when the socket could not be opened or the address is not an IPv4 address.
  bool ok() const { return fd_ >= 0 && address_ok_; }
  // True when the whole datagram went out.
  bool send(std::span<const std::uint8_t> packet) const;

 private:
  int fd_ = -1;
  bool address_ok_ = false;
  sockaddr_in to_{};
};

}  // namespace velomark::packets
