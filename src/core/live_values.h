#pragma once
// Process-wide values shared between the packet processor, the live-stream thread, the
// viewer threads and the cloud status.
#include <atomic>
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
