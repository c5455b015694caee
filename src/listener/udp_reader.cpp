#include "listener/udp_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "common/thread_name.h"
#include "listener/stream_pace.h"
#include "platform/os_error.h"

namespace velomark {

namespace {

// This reader's part of readers_gathering, withdrawn however the reader ends.
class GatheringMark {
 public:
  explicit GatheringMark(std::atomic<unsigned>& gathering) : gathering_(gathering) {}
  GatheringMark(const GatheringMark&) = delete;
  GatheringMark& operator=(const GatheringMark&) = delete;
  ~GatheringMark() { set(false); }
  void set(bool on) {
    if (on == on_) return;
    on_ = on;
    if (on)
      gathering_.fetch_add(1);
    else
      gathering_.fetch_sub(1);
  }

 private:
  std::atomic<unsigned>& gathering_;
  bool on_ = false;
};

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

bool stopped(const StopFlag& stop) { return stop->requested(); }

}  // namespace

void udp_reader_thread(std::uint16_t port, PacketSender sender, StopFlag stop, StatusCellPtr status,
                       CrossThreadStatePtr shared) {
  set_thread_name(std::string(kThreadUdpPrefix) + std::to_string(port));
  IntakeCounters& counters = shared->intake;

  while (!stopped(stop)) {
    Socket sock;
    if (const int err = bind_udp(port, sock); err != 0) {
      report_bind_result(*status, port, os_error_text(err));
      if (stop->wait_for(kBindRetryWait)) return;
      continue;
    }

    // Room for bursts while this thread waits for a core; the system caps it at its own maximum.
    (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    report_bind_result(*status, port, std::nullopt);

    std::vector<std::uint8_t> buf(std::size_t{kUdpReceiveBatch} * kMaxDatagramBytes);
    std::array<iovec, kUdpReceiveBatch> iovs{};
    std::array<mmsghdr, kUdpReceiveBatch> msgs{};
    std::array<sockaddr_in, kUdpReceiveBatch> froms{};
    std::vector<RawPacket> batch;
    batch.reserve(kUdpReceiveBatch);
    pollfd fds[2] = {{sock.fd, POLLIN, 0}, {stop->fd(), POLLIN, 0}};
    // Takes what the socket holds, up to one batch, and sends it on; -1 once the processor is gone.
    auto read_batch = [&]() -> int {
      for (unsigned i = 0; i < kUdpReceiveBatch; ++i) {
        iovs[i] = iovec{buf.data() + std::size_t{i} * kMaxDatagramBytes, kMaxDatagramBytes};
        msgs[i] = mmsghdr{};
        froms[i] = sockaddr_in{};
        msgs[i].msg_hdr.msg_name = &froms[i];
        msgs[i].msg_hdr.msg_namelen = sizeof froms[i];
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(sock.fd, msgs.data(), kUdpReceiveBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return 0;  // nothing after all, or a receive error: wait again
      for (int i = 0; i < n; ++i) {
        // Linux cuts a datagram longer than the buffer silently; a cut packet would decode wrongly.
        if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
          counters.oversized.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        counters.datagrams.fetch_add(1, std::memory_order_relaxed);
        const std::uint8_t* data = buf.data() + static_cast<std::size_t>(i) * kMaxDatagramBytes;
        RawPacket& packet = batch.emplace_back(data, data + msgs[i].msg_len);
        packet.sender = packet_sender_of(ntohl(froms[i].sin_addr.s_addr), ntohs(froms[i].sin_port));
      }
      // A game sends a frame's packets in one burst: one wake-up of the processor for all of them.
      if (!batch.empty() && !sender.send_all(batch)) return -1;
      return n;
    };
    StreamPace pace;
    GatheringMark mark(counters.readers_gathering);
    while (true) {
      if (stopped(stop)) return;
      if (pace.gathering()) {
        // A steady stream collects in the socket meanwhile: one wake-up takes about two bursts.
        if (stop->wait_for(kUdpGatherTime)) return;
      } else {
        if (::poll(fds, 2, -1) < 0) continue;  // EINTR
        if (fds[1].revents != 0) return;
      }
      std::size_t got = 0;
      while (!stopped(stop)) {
        const int n = read_batch();
        if (n < 0) return;
        got += static_cast<std::size_t>(n);
        if (n < static_cast<int>(kUdpReceiveBatch)) break;
      }
      pace.after_read(got, StreamPace::Clock::now());
      mark.set(pace.gathering());
    }
  }
}

}  // namespace velomark
