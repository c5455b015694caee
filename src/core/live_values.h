#pragma once
// Process-wide values shared between the packet processor, the live-stream thread, the
// viewer threads and the cloud status.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velomark {

// Raised by every watch request; a viewer thread runs only while it keeps the value it started with.
std::atomic<uint64_t>& live_watch_generation();
// Viewers last reported by the relay. Written only by the live-stream thread.
std::atomic<uint32_t>& live_viewer_count();
// True while the account's live stream has at least one viewer. Written only by the live-stream thread.
std::atomic<bool>& live_has_viewers();
// Unix ms of the last frame event; 0 until the first one.
std::atomic<uint64_t>& last_frame_at_ms();
// Sets last_frame_at_ms and wakes a thread in wait_for_frame_event.
void stamp_frame_event(uint64_t unix_ms);
// Blocks until last_frame_at_ms differs from `seen`, or `timeout` (when given) has passed.
void wait_for_frame_event(uint64_t seen, std::optional<std::chrono::milliseconds> timeout);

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

LiveFrameMailbox& latest_live_frame();

// Header-only: the processor, the cloud and the live stream read them without linking each other.
// Function-local statics: created on first use, never destroyed before threads that use them.
inline std::atomic<uint64_t>& live_watch_generation() {
  static std::atomic<uint64_t> v{0};
  return v;
}

inline std::atomic<uint32_t>& live_viewer_count() {
  static std::atomic<uint32_t> v{0};
  return v;
}

inline std::atomic<bool>& live_has_viewers() {
  static std::atomic<bool> v{false};
  return v;
}

inline std::atomic<uint64_t>& last_frame_at_ms() {
  static std::atomic<uint64_t> v{0};
  return v;
}

namespace detail {
struct FrameEventWake {
  std::mutex mu;
  std::condition_variable cv;
};
inline FrameEventWake& frame_event_wake() {
  static FrameEventWake* w = new FrameEventWake();  // leaked like the mailbox below
  return *w;
}
}  // namespace detail

inline void stamp_frame_event(uint64_t unix_ms) {
  last_frame_at_ms().store(unix_ms);
  auto& w = detail::frame_event_wake();
  // Taken between the store and the notification, so that a waiter that checked the stamp just
  // before the store is already waiting when notified. Without waiters this costs no system call.
  { std::lock_guard lk(w.mu); }
  w.cv.notify_all();
}

inline void wait_for_frame_event(uint64_t seen, std::optional<std::chrono::milliseconds> timeout) {
  auto& w = detail::frame_event_wake();
  std::unique_lock lk(w.mu);
  const auto changed = [seen] { return last_frame_at_ms().load() != seen; };
  if (timeout)
    w.cv.wait_for(lk, *timeout, changed);
  else
    w.cv.wait(lk, changed);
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

inline LiveFrameMailbox& latest_live_frame() {
  // Leaked on purpose: detached threads may still use it while static destructors run at exit.
  static LiveFrameMailbox* box = new LiveFrameMailbox();
  return *box;
}

}  // namespace velomark
