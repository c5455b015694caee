#pragma once
// The driver's side of the live stream: the body of the "live-stream" thread. While frames arrive
// and an account is linked it keeps a "source" connection to the relay, publishes the viewer count
// and, while someone watches, sends the newest frame at most every 100 ms.
#include <atomic>
#include <chrono>
#include <string>

#include "core/live_values.h"
#include "db/db_handle.h"
#include "live_stream/live_connection.h"

namespace velomark {

struct LiveSourceSchedule {
  std::chrono::milliseconds idle_after{30'000};   // no frame for this long: close and wait
  std::chrono::milliseconds retry_after{10'000};  // after a failed attempt or a lost connection
  std::chrono::milliseconds send_every{100};
  std::chrono::milliseconds idle_sleep{1'000};
  std::chrono::milliseconds wait_sleep{500};
  LiveTimeouts timeouts;

  // The defaults; VELOMARK_LIVE_SCALE_PCT scales the waits for tests (never the send interval).
  static LiveSourceSchedule from_env();
};

// Runs until `stop` is set (never, for the program's own thread). The caller keeps `live` alive
// until then.
void live_source_thread(DbHandlePtr db, LiveValues& live, std::string default_url,
                        LiveSourceSchedule schedule = LiveSourceSchedule::from_env(),
                        const std::atomic<bool>* stop = nullptr);

}  // namespace velomark
