#pragma once
// Loopback UDP for tests and benchmarks: a bound socket that holds a port, and a free port
// (datagrams are sent with packets/udp_sender.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velomark::test {

// A UDP socket bound to 127.0.0.1 (port 0: any free port), closed on destruction.
class UdpSocket {
 public:
  explicit UdpSocket(std::uint16_t port = 0, std::uint32_t address = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  }
  ~UdpSocket() { close(); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A port that was free a moment ago (bound on all interfaces, so the reader can take it).
inline std::uint16_t free_udp_port() {
  UdpSocket probe(0, INADDR_ANY);
  return probe.port();
}

}  // namespace velomark::test
