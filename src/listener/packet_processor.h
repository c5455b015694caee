#pragma once
// The "telemetry-processor" thread: the one consumer of the packet channel. It captures, counts,
// decodes, records and publishes every packet, and writes the listener status once a second.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/app_handle.h"
#include "core/cross_thread_state.h"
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
  // The live values it feeds, the sync wake-up it sends, the notes it logs, the held-laps hand-over
  // it answers at the program's end and the intake counters. Empty: one of its own, seen by no one.
  CrossThreadStatePtr shared;
};

// The loop itself; returns when every sender is gone.
void packet_processing_thread(ProcessorContext ctx);
// Thread entry: names the thread and runs the loop.
void packet_processing_thread_main(ProcessorContext ctx);

}  // namespace velomark
