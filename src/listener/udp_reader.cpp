#include "listener/udp_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/thread_name.h"
#include "listener/os_error.h"

namespace velomark {

UdpReaderCounters& udp_reader_counters() {
  static UdpReaderCounters counters;
  return counters;
}

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens and binds the socket; answers errno on failure.
int bind_udp(std::uint16_t port, Socket& sock) {
  sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(sock.fd);
    sock.fd = -1;
    return err;
  }
  return 0;
}

constexpr int kReceiveBufferBytes = 4 << 20;

bool stopped(const StopFlag& stop) { return stop->load(std::memory_order_acquire); }

}  // namespace

void udp_reader_thread(std::uint16_t port, PacketSender sender, StopFlag stop, StatusCellPtr status) {
  set_thread_name(std::string(kThreadUdpPrefix) + std::to_string(port));
  auto& counters = udp_reader_counters();

  while (!stopped(stop)) {
    Socket sock;
    if (const int err = bind_udp(port, sock); err != 0) {
      report_bind_result(*status, port, os_error_text(err));
      for (int i = 0; i < kBindRetrySleeps; ++i) {
        if (stopped(stop)) return;
        std::this_thread::sleep_for(kBindRetrySleep);
      }
      continue;
    }

    timeval tv{};
    tv.tv_sec = 0;
    tv.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kUdpReceiveTimeout).count();
    (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Room for bursts while this thread waits for a core; the system caps it at its own maximum.
    (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    report_bind_result(*status, port, std::nullopt);

    std::uint8_t buf[kMaxDatagramBytes];
    while (true) {
      if (stopped(stop)) return;
      iovec iov{buf, sizeof buf};
      sockaddr_in from{};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      const ssize_t n = ::recvmsg(sock.fd, &msg, 0);
      if (n < 0) continue;  // the time-out and every other receive error: try again
      // Linux cuts a datagram longer than the buffer silently; a cut packet would decode wrongly.
      if ((msg.msg_flags & MSG_TRUNC) != 0) {
        counters.oversized.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      counters.datagrams.fetch_add(1, std::memory_order_relaxed);
      RawPacket packet(buf, buf + n);
      packet.sender = packet_sender_of(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
      if (!sender.send(std::move(packet))) return;
    }
  }
}

}  // namespace velomark
