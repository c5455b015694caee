// libFuzzer target for the processor's packet boundary: datagrams built from
// the input (see f1_fuzz_input.h) go through the packet channel into one
// long-lived processor thread with the three real sources, the real recorder
// on an in-memory database and a no-op window handle. The processor was first
// given laps of a session, so saved laps, corrections and ghost laps are in
// reach. Each input waits until the processor has taken all its packets.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "db/database.h"
#include "f1_fuzz_input.h"
#include "listener/packet_processor.h"
#include "packets/f1_session.h"

namespace {

using namespace velomark;

class NoOpApp : public AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
  void set_tray_tooltip(std::string_view) override {}
};

struct Harness {
  PacketSender tx;
  std::uint64_t sent = 0;
  // The processor's own: it counts what it took here.
  CrossThreadStatePtr shared = std::make_shared<CrossThreadState>();

  Harness() {
    auto conn = open_database(":memory:");
    if (!conn.ok()) __builtin_trap();
    auto db = std::make_shared<DbHandle>(std::move(conn).value());
    auto [sender, receiver] = make_channel<RawPacket>();
    tx = std::move(sender);
    ProcessorContext ctx{std::make_shared<NoOpApp>(),
                         std::move(receiver),
                         db,
                         std::make_shared<StatusCell>(),
                         std::make_shared<CaptureCell>(),
                         {},
                         {},
                         {},
                         shared};
    std::thread(packet_processing_thread, std::move(ctx)).detach();

    namespace fp = velomark::f1_packets;
    fp::SessionPlan plan;
    plan.sessionUid = 0x1000;
    plan.trackLengthM = 1000;
    plan.rateHz = 30;
    fp::LapPlan lap;
    lap.lapTimeMs = 11000;
    lap.officialLapTimeMs = 11500;
    plan.laps = {lap, lap, lap};
    fp::GhostPlan pb;
    pb.carIndex = 5;
    pb.lapTimeMs = 10800;
    plan.ghosts = {pb};
    fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) { send(RawPacket(p.begin(), p.end())); });
    wait();
  }

  void send(RawPacket p) {
    if (!tx.send(std::move(p))) __builtin_trap();
    ++sent;
  }
  void wait() const {
    while (shared->intake.processed_packets.load() < sent) std::this_thread::yield();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  for (auto& packet : velomark::fuzz::split_packets(data, size)) harness.send(std::move(packet));
  // Unplanned shapes too: the input as one datagram (at most 4096 bytes, as a UDP reader passes on).
  if (size <= kMaxDatagramBytes) harness.send(RawPacket(data, data + size));
  harness.wait();
  return 0;
}
