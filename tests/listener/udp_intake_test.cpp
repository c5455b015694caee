// The intake over real UDP on loopback: readers, processor and status together.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "listener/listener_control.h"
#include "listener/packet_processor.h"
#include "packets/udp_sender.h"
#include "support/intake.h"

namespace velomark {
namespace {

using test::free_udp_port;
using test::RecordingApp;
using test::TempDir;
using test::UdpSocket;
using test::wait_until;

class UdpIntakeTest : public ::testing::Test {
 protected:
  void start(std::vector<std::uint16_t> ports) {
    control_.emplace(start_listeners(app_, test::open_test_db(dir_), shared_, ports));
  }

  ListenerStatus status() { return test::read_status(*control_->status); }
  ListenerStatus wait_status(const std::function<bool(const ListenerStatus&)>& cond) {
    return test::wait_status(*control_->status, cond);
  }
  void wait_bound(std::vector<std::uint16_t> ports) {
    std::sort(ports.begin(), ports.end());
    wait_status([&](const ListenerStatus& s) { return s.bound == ports; });
  }

  TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  // This test's own: the readers count what they drop here.
  CrossThreadStatePtr shared_ = std::make_shared<CrossThreadState>();
  std::optional<ListenerControl> control_;

  // One sender per port, so that the datagrams to one port leave from one socket in order.
  void send(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    auto& sender = senders_[port];
    if (!sender) sender = std::make_unique<packets::UdpSender>(port);
    if (!sender->send(bytes)) throw std::runtime_error("sendto");
  }
  std::map<std::uint16_t, std::unique_ptr<packets::UdpSender>> senders_;

  // Opens a capture file under the test folder; its path, or empty after a reported failure.
  std::string open_capture() {
    auto cap = control_->capture->lock();
    if (!cap) {
      ADD_FAILURE() << "the capture cell is poisoned";
      return {};
    }
    auto opened = switch_capture(**cap, dir_.path() / "captures", true, 1700000000000);
    if (!opened || !*opened) {
      ADD_FAILURE() << (opened ? std::string("no capture path") : opened.error());
      return {};
    }
    return **opened;
  }
  bool close_capture() {
    auto cap = control_->capture->lock();
    return cap && switch_capture(**cap, dir_.path() / "captures", false, 0);
  }
  std::uint64_t captured_packets() {
    auto cap = control_->capture->lock();
    return cap && **cap ? (**cap)->packets : 0;
  }
};

TEST_F(UdpIntakeTest, DatagramNoSourceAcceptsIsCountedAndDescribed) {
  const auto port = free_udp_port();
  start({port});
  wait_bound({port});
  EXPECT_EQ(status().ports, std::vector<std::uint16_t>{port});

  send(port, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const auto s = wait_status([](const ListenerStatus& s) { return s.unrecognizedPerSec > 0; });
  EXPECT_EQ(s.lastUnrecognized, "10 bytes, starts 00 01 02 03 04 05 06 07");
  EXPECT_GT(s.packetsPerSec, 0u);
  EXPECT_EQ(s.framesPerSec, 0u);
  EXPECT_EQ(s.adapter, std::nullopt);
  EXPECT_TRUE(wait_until([&] {
    for (const auto& e : app_->events("velomark://status"))
      if (e.payload.find("\"lastUnrecognized\":\"10 bytes, starts 00 01 02 03 04 05 06 07\"") != std::string::npos)
        return true;
    return false;
  }));
}

TEST_F(UdpIntakeTest, PortHeldByAnotherSocketIsReportedRetriedAndBoundOnceFreed) {
  auto holder = std::make_unique<UdpSocket>(0, INADDR_ANY);
  const auto held = holder->port();
  const auto other = free_udp_port();
  start({held, other});
  const auto s = wait_status([&](const ListenerStatus& s) { return !s.errors.empty() && s.bound.size() == 1; });
  EXPECT_EQ(s.errors, std::vector<std::string>{"Port " + std::to_string(held) +
                                               ": Address already in use (os error 98) (retrying)"});
  EXPECT_EQ(s.bound, std::vector<std::uint16_t>{other});

  holder.reset();
  wait_bound({held, other});
  EXPECT_TRUE(status().errors.empty());

  send(held, {1, 2, 3});
  wait_status([](const ListenerStatus& s) { return s.lastUnrecognized == "3 bytes, starts 01 02 03"; });
}

TEST_F(UdpIntakeTest, CaptureHoldsOneRecordPerDatagramAndDropsOversizedOnes) {
  const auto port = free_udp_port();
  start({port});
  wait_bound({port});
  const std::string path = open_capture();
  ASSERT_FALSE(path.empty());
  std::vector<std::vector<std::uint8_t>> sent = {
      {}, std::vector<std::uint8_t>(10, 7), std::vector<std::uint8_t>(4096, 9)};
  for (const auto& d : sent) send(port, d);
  send(port, std::vector<std::uint8_t>(5000, 1));  // longer than 4096: never reaches the processor
  sent.push_back(std::vector<std::uint8_t>(1352, 3));
  send(port, sent.back());

  ASSERT_TRUE(wait_until([&] { return captured_packets() == sent.size(); }));
  const auto s = wait_status([&](const ListenerStatus& s) { return s.capturePackets == sent.size(); });
  EXPECT_EQ(s.capturePath, path);
  EXPECT_EQ(shared_->intake.oversized.load(), 1u);
  ASSERT_TRUE(close_capture());
  const auto records = test::parse_capture(test::read_bytes(path));
  ASSERT_EQ(records.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(records[i].bytes, sent[i]);
  }
  wait_status([](const ListenerStatus& s) { return !s.capturePath && s.capturePackets == 0; });
}

// A steady stream at a game's rate is read every gather time instead of per datagram; a burst
// arriving while the reader sleeps waits in the socket. Every datagram arrives, in order.
TEST_F(UdpIntakeTest, AGatheredStreamAndABurstIntoItLoseNothing) {
  const auto port = free_udp_port();
  start({port});
  wait_bound({port});
  const std::string path = open_capture();
  ASSERT_FALSE(path.empty());
  std::vector<std::vector<std::uint8_t>> sent;
  const auto datagram = [&](std::size_t size) {
    std::vector<std::uint8_t> d(size, 0);
    d[0] = static_cast<std::uint8_t>(sent.size());
    d[1] = static_cast<std::uint8_t>(sent.size() >> 8);
    sent.push_back(d);
    send(port, d);
  };
  // 1.5 s at 60 Hz: long enough for the reader to gather.
  for (int i = 0; i < 90; ++i) {
    datagram(331);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  // Then far faster than a game: well under the smallest receive buffer a system gives.
  for (int i = 0; i < 150; ++i) datagram(64);
  ASSERT_TRUE(wait_until([&] { return captured_packets() == sent.size(); }));
  ASSERT_TRUE(close_capture());
  const auto records = test::parse_capture(test::read_bytes(path));
  ASSERT_EQ(records.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(records[i].bytes, sent[i]) << i;
}

TEST_F(UdpIntakeTest, RestartReplacesTheReadersAndTheirPorts) {
  const auto a = free_udp_port();
  start({a});
  wait_bound({a});
  const auto b = free_udp_port();
  const auto c = free_udp_port();
  restart_udp_listeners(*control_, std::vector<std::uint16_t>{c, b});
  EXPECT_EQ(status().ports, (std::vector<std::uint16_t>{c, b}));
  wait_bound({b, c});
  // The old reader has closed its socket.
  EXPECT_NO_THROW(UdpSocket(a, INADDR_ANY));

  send(c, {0xee});
  wait_status([](const ListenerStatus& s) { return s.lastUnrecognized == "1 bytes, starts ee"; });
}

TEST_F(UdpIntakeTest, RestartEndsAReaderThatWaitsToRetryItsBind) {
  UdpSocket holder(0, INADDR_ANY);
  start({holder.port()});
  wait_status([](const ListenerStatus& s) { return !s.errors.empty(); });
  const auto d = free_udp_port();
  restart_udp_listeners(*control_, std::vector<std::uint16_t>{d});
  const auto s = status();
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.ports, std::vector<std::uint16_t>{d});
  wait_bound({d});
}

// A reader that cannot be started (the process is out of memory for thread stacks) must not end the
// program: it is reported among the errors and the ports whose readers did start still listen.
// In a child: starts sixteen readers with room for only a few thread stacks; 0 when some were
// reported as not started and the others did start.
int start_readers_short_of_memory() {
  // One malloc arena, before any thread starts: a thread's first allocation would otherwise reserve
  // 64 MB of address space for an arena of its own, at a moment that depends on the scheduler, and
  // eat the room left for the readers' stacks.
  ::mallopt(M_ARENA_MAX, 1);
  TempDir dir;
  auto app = std::make_shared<RecordingApp>();
  ListenerControl control = start_listeners(app, test::open_test_db(dir), std::make_shared<CrossThreadState>(), {});
  std::vector<std::uint16_t> ports;
  for (std::uint16_t p = 0; p < 16; ++p) ports.push_back(free_udp_port());
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  rlimit rl{};
  ::getrlimit(RLIMIT_AS, &rl);
  const rlim_t hard = rl.rlim_max;
  rl.rlim_cur = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (40ul << 20);
  if (::setrlimit(RLIMIT_AS, &rl) != 0) return 3;
  restart_udp_listeners(control, ports);
  std::size_t not_started = 0;
  if (auto st = control.status->lock()) {
    for (const auto& e : (*st)->errors) not_started += e.find(": could not start its reader: ") != std::string::npos;
  }
  rl.rlim_cur = hard;
  ::setrlimit(RLIMIT_AS, &rl);
  return not_started > 0 && not_started < 16 && control.udp_readers.size() == 16 - not_started ? 0 : 4;
}

// A reader that cannot be started must not end the program: it is reported among the errors and
// the ports whose readers did start still listen.
TEST(UdpReaders, ReaderThatCannotStartIsReportedAndTheProgramGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(start_readers_short_of_memory()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velomark
