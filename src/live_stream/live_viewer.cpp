/*
 * Runs one watch: reads the credentials, connects as viewer, and passes the relay's frames and
 * source state to the app as events. The watch lasts while the shared generation counter equals
 * the number the thread was given, so changing the counter ends it, and the loops and pauses keep
 * testing this. ViewerReconnect is told when a connection opens, fails to open or ends, and gives
 * the wait after the last two.
 */
#include "live_stream/live_viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "live_stream/live_credentials.h"
#include "live_stream/live_messages.h"
#include "live_stream/viewer_reconnect.h"

namespace velomark {

using Clock = std::chrono::steady_clock;

LiveViewerSchedule LiveViewerSchedule::from_env() {
  LiveViewerSchedule s;
  s.timeouts = LiveTimeouts::from_env();
  if (const char* v = std::getenv("VELOMARK_LIVE_SCALE_PCT")) {
    const long pct = std::atol(v);
    if (pct > 0) {
      // The connection timeouts are left out and keep their own values.
      for (auto* d : {&s.pause, &s.max_pause, &s.min_gap, &s.steady}) *d = *d * pct / 100;
    }
  }
  return s;
}

void emit_live_source(AppHandle& app, bool online) {
  try {
    app.emit(kEventLiveSource, online ? "true" : "false");
  } catch (...) {
    // a failed emit is ignored
  }
}

namespace {

bool current(const LiveValues& live, uint64_t generation) { return live.live_watch_generation.load() == generation; }

// Sleeps in short steps so that a finished watch does not linger for a whole back-off.
void pause_while_current(const LiveValues& live, Clock::duration d, uint64_t generation) {
  const auto until = Clock::now() + d;
  while (current(live, generation)) {
    const auto now = Clock::now();
    if (now >= until) return;
    // A 120 ms pause sleeps about 50, 50 and 20 ms, with a look at the generation before each
    // step.
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

}  // namespace

void live_viewer_thread(std::shared_ptr<AppHandle> app, DbHandlePtr db, const LiveValues& live, std::string default_url,
                        uint64_t generation, LiveViewerSchedule schedule) {
  ViewerReconnect pace(schedule);
  while (current(live, generation)) {
    auto creds = read_live_credentials(*db, default_url);
    if (!creds) {
      emit_live_source(*app, false);
      pause_while_current(live, schedule.pause, generation);
      continue;
    }
    auto opened = live_connect(creds->base_url, creds->token, creds->account_id, "viewer", schedule.timeouts);
    if (!opened) {
      pause_while_current(live, pace.failed(Clock::now()), generation);
      continue;
    }
    pace.connected(Clock::now());
    auto conn = std::move(*opened);
    bool framed = false;
    while (current(live, generation)) {
      auto got = conn->receive();
      // The receive time-out brings the loop back to test the generation even when the relay is
      // silent.
      if (got.kind == LiveReceive::Kind::Timeout || got.kind == LiveReceive::Kind::OtherData) continue;
      if (got.kind != LiveReceive::Kind::Text) break;
      std::string fault;
      auto msg = read_viewer_message(got.text, &fault);
      // Unreadable text costs one message, not the connection.
      if (!msg) {
        if (!fault.empty()) std::fprintf(stderr, "live viewer: skipped a relay message %s\n", fault.c_str());
        continue;
      }
      if (auto* f = std::get_if<FrameMessage>(&*msg)) {
        // Set before the emit, so the frame counts for pace.ended even when the app fails to take
        // it.
        framed = true;
        try {
          app->emit(kEventLiveFrame, f->frame_json);
        } catch (...) {}
      } else if (auto* s = std::get_if<SourceMessage>(&*msg)) {
        emit_live_source(*app, s->online);
      }
    }
    // Reached when the connection closed or failed and also when the watch is over; in both cases
    // the app is told that the source is offline.
    conn->close();
    conn.reset();
    emit_live_source(*app, false);
    // A relay that accepts and ends the connection at once must not be hammered.
    if (current(live, generation)) pause_while_current(live, pace.ended(Clock::now(), framed), generation);
  }
}

}  // namespace velomark
