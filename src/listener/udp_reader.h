#pragma once
// One UDP reader per configured port: binds 0.0.0.0:<port>, retries a failed bind about once a
// second, and sends every datagram of at most 4096 bytes on the packet channel. It sleeps in poll()
// until a datagram or a stop request arrives; in a steady stream at a game's rate it reads every
// kUdpGatherTime instead.
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/cross_thread_state.h"
#include "listener/listener_status.h"
#include "listener/raw_packet.h"
#include "listener/stop_signal.h"

namespace velomark {

inline constexpr std::chrono::milliseconds kBindRetryWait{1000};
// Datagrams taken from the socket per receive call.
inline constexpr unsigned kUdpReceiveBatch = 16;
// In a steady stream at a game's rate the reader sleeps this long between reads (a stop still
// ends the sleep at once) instead of waking for every burst. A little over the 33 ms between frame
// events, so that the wake-up jitter of the hand-over never makes a batch come too early for one.
inline constexpr std::chrono::milliseconds kUdpGatherTime{35};

using StopFlag = std::shared_ptr<StopSignal>;

// Body of the thread "udp-<port>". Ends when `stop` is set or the processor is gone. Counts what
// it sees, and whether it gathers, in `shared`'s intake counters.
void udp_reader_thread(std::uint16_t port, PacketSender sender, StopFlag stop, StatusCellPtr status,
                       CrossThreadStatePtr shared);

}  // namespace velomark
