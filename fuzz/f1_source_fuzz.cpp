// libFuzzer target for the F1 source: sequences of datagrams (see
// f1_fuzz_input.h) into one long-lived source that was first given a whole
// time-trial session, so that ghosts, names, setups and history are in play.
// Every frame it yields is also written as JSON.

#include <cstdint>
#include <vector>

#include "f1_fuzz_input.h"
#include "packets/f1_session.h"
#include "telemetry/f1/f1_source.h"
#include "telemetry/frame_json.h"

namespace {

velomark::F1Source& primed_source() {
  static velomark::F1Source* source = [] {
    namespace fp = velomark::f1_packets;
    auto* s = new velomark::F1Source();
    fp::SessionPlan plan;
    plan.format = 2026;  // 24 cars: a later 22-car packet shrinks the tables
    plan.sessionUid = 0x1000;
    plan.playerIndex = 0;
    plan.trackLengthM = 1000;
    plan.rateHz = 20;
    fp::LapPlan lap;
    lap.lapTimeMs = 12000;
    plan.laps = {lap, lap};
    fp::GhostPlan pb;
    pb.carIndex = 23;
    pb.name = "Ghost";
    fp::GhostPlan rival;
    rival.personalBest = false;
    rival.carIndex = 22;
    rival.name = "Rival";
    plan.ghosts = {pb, rival};
    fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) { (void)s->decode(p); });
    return s;
  }();
  return *source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velomark::F1Source& source = primed_source();
  for (const auto& packet : velomark::fuzz::split_packets(data, size)) {
    if (!source.accepts(packet)) {
      // Not the processor's path, but decode must still be safe.
      (void)source.decode(packet);
      continue;
    }
    if (auto frame = source.decode(packet)) {
      const std::string json = velomark::frame_to_json(*frame);
      if (json.empty() || json.front() != '{' || json.back() != '}') __builtin_trap();
    }
  }
  // The raw input as one datagram too.
  (void)source.decode(std::span<const std::uint8_t>(data, size));
  return 0;
}
