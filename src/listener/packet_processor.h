#pragma once
// The "telemetry-processor" thread: the one consumer of the packet channel. It captures, counts,
// decodes, records and publishes every packet, and writes the listener status once a second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/app_handle.h"
#include "db/db_handle.h"
#include "listener/capture.h"
#include "listener/listener_status.h"
#include "listener/raw_packet.h"
#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/source.h"

namespace velomark {

inline constexpr std::chrono::milliseconds kFrameEventInterval{33};
// While a steady stream arrives, packets wait this long in the channel and are taken together.
inline constexpr std::chrono::milliseconds kPacketGatherTime{33};
// A wake-up that finds more packets than this reads on at once instead of gathering.
inline constexpr std::size_t kGatherAtMostPackets = 256;
// While the sender whose frames are being recorded was heard this recently, other senders are ignored.
inline constexpr std::chrono::milliseconds kSenderHoldTime{2000};

using SourceList = std::vector<std::unique_ptr<TelemetrySource>>;
using RecorderStepFn = std::function<std::vector<LapRecord>(RecorderState&, const TelemetryFrame&)>;

// F1, Forza, ACC: the order in which a packet is offered.
SourceList make_default_sources();

// Lets the end of the program give laps still waiting for the database one last attempt on the
// processor's thread, which owns them.
class HeldLapsAtExit {
 public:
  // The processor: how many laps it holds now.
  void publish(std::size_t held) { held_.store(held, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(); }
  // The processor: the last attempt is over.
  void done();
  // The program is ending: when laps are held, asks for the last attempt and waits for it at
  // most `wait`. Answers at once when nothing is held.
  void finish(std::chrono::milliseconds wait);

 private:
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> requested_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The one the program's processor answers to.
HeldLapsAtExit& held_laps_at_exit();

struct ProcessorContext {
  std::shared_ptr<AppHandle> app;
  PacketReceiver packets;
  DbHandlePtr db;
  StatusCellPtr status;
  CaptureCellPtr capture;
  // Empty: the three game sources and the lap recorder. Tests put their own in.
  std::function<SourceList()> make_sources;
  RecorderStepFn recorder_step;
  // When and how often held laps are tried again; empty: the recorder's own.
  std::optional<HeldLapSettings> held_laps;
  // Asked at the program's end for a last attempt; empty: none.
  HeldLapsAtExit* at_exit = nullptr;
};

// Packets the processor has taken from the channel since the process started (diagnostics, benchmarks).
std::atomic<std::uint64_t>& processed_packet_count();

// The loop itself; returns when every sender is gone.
void packet_processing_thread(ProcessorContext ctx);
// Thread entry: names the thread and runs the loop.
void packet_processing_thread_main(ProcessorContext ctx);

}  // namespace velomark
