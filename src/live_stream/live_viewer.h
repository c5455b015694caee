#pragma once
// The body of a viewer thread: relays the account's live stream to the web interface as
// velomark://live-frame and velomark://live-source while its watch generation is current.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/app_handle.h"
#include "common/event_names.h"
#include "core/live_values.h"
#include "db/db_handle.h"
#include "live_stream/live_connection.h"

namespace velomark {

struct LiveViewerSchedule {
  // Without credentials, and the first wait after a failed attempt or a connection that ended
  // early; such waits then double up to `max_pause`.
  std::chrono::milliseconds pause{3'000};
  std::chrono::milliseconds max_pause{30'000};
  // Openings are at least this far apart, however a connection ended.
  std::chrono::milliseconds min_gap{1'000};
  // A connection that stays open this long has held: the back-off starts afresh.
  std::chrono::milliseconds steady{5'000};
  LiveTimeouts timeouts;

  // The defaults; VELOMARK_LIVE_SCALE_PCT scales the pauses for tests.
  static LiveViewerSchedule from_env();
};

void emit_live_source(AppHandle& app, bool online);

// Runs while live.live_watch_generation equals `generation`. The caller keeps `live` alive until then.
void live_viewer_thread(std::shared_ptr<AppHandle> app, DbHandlePtr db, const LiveValues& live, std::string default_url,
                        uint64_t generation, LiveViewerSchedule schedule = LiveViewerSchedule::from_env());

}  // namespace velomark
