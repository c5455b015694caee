#pragma once
// Counts of the telemetry intake, written by the UDP readers and the packet processor and read for
// diagnostics and the load benchmarks; readers_gathering also paces the processor.
#include <atomic>
#include <cstdint>

namespace velomark {

struct IntakeCounters {
  std::atomic<std::uint64_t> datagrams{0};  // sent on the packet channel by the UDP readers
  std::atomic<std::uint64_t> oversized{0};  // longer than 4096 bytes, dropped by the UDP readers
  // Packets the processor has taken from the channel.
  std::atomic<std::uint64_t> processed_packets{0};
  // How many readers gather now. The processor then takes their batches as they come instead of
  // gathering again, which would only add to the delay.
  std::atomic<unsigned> readers_gathering{0};
};

}  // namespace velomark
