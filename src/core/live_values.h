#pragma once
// The live values shared between the packet processor, the live-stream thread, the viewer threads
// and the cloud status. The processor writes last_frame_at_ms and fills latest_live_frame; the
// live-stream thread alone writes live_viewer_count and live_has_viewers and empties
// latest_live_frame; cloud_watch_live raises live_watch_generation.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velomark {

// Single-slot mailbox for the newest frame's JSON text. The mutex is held only to swap the text.
class LiveFrameMailbox {
 public:
  // Replaces the content; a text not yet taken is dropped.
  void put(std::string frame_json);
  // Takes the content out, leaving the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mu_;
  std::optional<std::string> slot_;
};

class LiveValues {
 public:
  // Raised by every watch request; a viewer thread runs only while it keeps the value it started with.
  std::atomic<uint64_t> live_watch_generation{0};
  // Viewers last reported by the relay. Written only by the live-stream thread.
  std::atomic<uint32_t> live_viewer_count{0};
  // True while the account's live stream has at least one viewer. Written only by the live-stream thread.
  std::atomic<bool> live_has_viewers{false};
  // Unix ms of the last frame event; 0 until the first one. Written through stamp_frame_event.
  std::atomic<uint64_t> last_frame_at_ms{0};
  LiveFrameMailbox latest_live_frame;

  // Sets last_frame_at_ms and wakes a thread in wait_for_frame_event.
  void stamp_frame_event(uint64_t unix_ms);
  // Blocks until last_frame_at_ms differs from `seen`, or `timeout` (when given) has passed.
  void wait_for_frame_event(uint64_t seen, std::optional<std::chrono::milliseconds> timeout);

 private:
  std::mutex frame_event_mu_;
  std::condition_variable frame_event_cv_;
};

inline void LiveValues::stamp_frame_event(uint64_t unix_ms) {
  last_frame_at_ms.store(unix_ms);
  // Taken between the store and the notification, so that a waiter that checked the stamp just
  // before the store is already waiting when notified. Without waiters this costs no system call.
  { std::lock_guard lk(frame_event_mu_); }
  frame_event_cv_.notify_all();
}

inline void LiveValues::wait_for_frame_event(uint64_t seen, std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lk(frame_event_mu_);
  const auto changed = [this, seen] { return last_frame_at_ms.load() != seen; };
  if (timeout)
    frame_event_cv_.wait_for(lk, *timeout, changed);
  else
    frame_event_cv_.wait(lk, changed);
}

inline void LiveFrameMailbox::put(std::string frame_json) {
  std::optional<std::string> old;
  {
    std::lock_guard lk(mu_);
    old = std::exchange(slot_, std::move(frame_json));
  }
  // `old` is freed outside the lock.
}

inline std::optional<std::string> LiveFrameMailbox::take() {
  std::lock_guard lk(mu_);
  return std::exchange(slot_, std::nullopt);
}

}  // namespace velomark
