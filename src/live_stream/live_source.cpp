/*
 * Runs the sending side as one loop that checks for recent frames, reads the credentials,
 * connects, receives and then perhaps sends. Receiving comes before sending, so a viewer count
 * just read already decides whether a frame goes out, and the short receive time-out also paces
 * the loop. When frames stop or the account is unlinked, the connection ends with a close frame;
 * when it fails, it is dropped. Both ways set the viewer count back to zero.
 */
#include "live_stream/live_source.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "live_stream/live_credentials.h"
#include "live_stream/live_messages.h"

namespace velomark {

using Clock = std::chrono::steady_clock;

LiveSourceSchedule LiveSourceSchedule::from_env() {
  LiveSourceSchedule s;
  s.timeouts = LiveTimeouts::from_env();
  if (const char* v = std::getenv("VELOMARK_LIVE_SCALE_PCT")) {
    const long pct = std::atol(v);
    if (pct > 0) {
      // Whole milliseconds: at 5 percent the 500 ms wait_sleep becomes 25 ms and the 30 s
      // idle_after 1.5 s.
      auto scale = [pct](std::chrono::milliseconds& d) { d = d * pct / 100; };
      scale(s.idle_after);
      scale(s.retry_after);
      scale(s.idle_sleep);
      scale(s.wait_sleep);
    }
  }
  return s;
}

namespace {

uint64_t unix_ms_now() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void publish_viewers(LiveValues& live, uint32_t count) {
  live.live_viewer_count.store(count);
  live.live_has_viewers.store(count > 0);
}

}  // namespace

void live_source_thread(DbHandlePtr db, LiveValues& live, std::string default_url, LiveSourceSchedule schedule,
                        const std::atomic<bool>* stop) {
  std::unique_ptr<LiveConnection> conn;
  const auto started = Clock::now();
  auto next_attempt = started;
  auto last_send = started;

  auto drop = [&] {
    conn.reset();
    publish_viewers(live, 0);
    next_attempt = Clock::now() + schedule.retry_after;
  };

  while (!stop || !stop->load()) {
    // Unsigned on purpose: a stamp in the future also counts as idle.
    const uint64_t stamp = live.last_frame_at_ms.load();
    // A stamp 5 ms ahead makes the difference wrap to almost 2^64, far above idle_after.
    const bool idle = unix_ms_now() - stamp >= static_cast<uint64_t>(schedule.idle_after.count());
    std::optional<LiveCredentials> creds;
    // Read again on each pass that is not idle, so unlinking ends an open connection; a changed
    // token is used only at the next connect.
    if (!idle) creds = read_live_credentials(*db, default_url);
    if (!creds) {
      if (conn) {
        conn->close();
        conn.reset();
      }
      publish_viewers(live, 0);
      if (idle) {
        // No telemetry: nothing to do before the next frame. A stop flag is looked at only between
        // waits, so with one the thread wakes as often as while polling.
        live.wait_for_frame_event(stamp, stop ? std::optional(schedule.idle_sleep) : std::nullopt);
      } else {
        std::this_thread::sleep_for(schedule.idle_sleep);  // linked later, perhaps
      }
      continue;
    }

    if (!conn) {
      // Waiting in short steps keeps the loop looking at the stamp, the credentials and the stop
      // flag during the retry delay.
      if (Clock::now() < next_attempt) {
        std::this_thread::sleep_for(schedule.wait_sleep);
        continue;
      }
      auto opened = live_connect(creds->base_url, creds->token, creds->account_id, "source", schedule.timeouts);
      if (!opened) {
        std::fprintf(stderr, "live stream: %s\n", opened.error().c_str());
        next_attempt = Clock::now() + schedule.retry_after;
        continue;
      }
      conn = std::move(*opened);
    }

    auto got = conn->receive();
    switch (got.kind) {
      case LiveReceive::Kind::Text:
        if (auto msg = read_server_message(got.text)) {
          if (auto* v = std::get_if<ViewersMessage>(&*msg)) publish_viewers(live, v->count);
        }
        break;
      case LiveReceive::Kind::OtherData:
      case LiveReceive::Kind::Timeout:
        break;
      case LiveReceive::Kind::Closed:
      case LiveReceive::Kind::Failed:
        drop();
        // This continues the while loop, not the switch: conn is empty now, and the send below
        // would use it.
        continue;
    }

    const auto now = Clock::now();
    if (live.live_has_viewers.load() && now >= last_send && now - last_send >= schedule.send_every) {
      std::optional<std::string> frame;
      try {
        frame = live.latest_live_frame.take();
      } catch (...) {
        frame.reset();  // a broken mailbox lock sends nothing
      }
      // An empty mailbox leaves last_send alone, so the next frame to arrive goes out without
      // another full interval.
      if (frame) {
        last_send = now;
        if (!conn->send_text(source_frame_message(*frame))) drop();
      }
    }
  }
  if (conn) conn->close();
  publish_viewers(live, 0);
}

}  // namespace velomark
