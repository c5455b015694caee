#include "live_stream/live_values.h"

#include <utility>

namespace velomark {

// Function-local statics: created on first use, never destroyed before threads that use them.
std::atomic<uint64_t>& live_watch_generation() {
  static std::atomic<uint64_t> v{0};
  return v;
}

std::atomic<uint32_t>& live_viewer_count() {
  static std::atomic<uint32_t> v{0};
  return v;
}

std::atomic<bool>& live_has_viewers() {
  static std::atomic<bool> v{false};
  return v;
}

std::atomic<uint64_t>& last_frame_at_ms() {
  static std::atomic<uint64_t> v{0};
  return v;
}

void LiveFrameMailbox::put(std::string frame_json) {
  std::optional<std::string> old;
  {
    std::lock_guard lk(mu_);
    old = std::exchange(slot_, std::move(frame_json));
  }
  // `old` is freed outside the lock.
}

std::optional<std::string> LiveFrameMailbox::take() {
  std::lock_guard lk(mu_);
  return std::exchange(slot_, std::nullopt);
}

LiveFrameMailbox& latest_live_frame() {
  // Leaked on purpose: detached threads may still use it while static destructors run at exit.
  static LiveFrameMailbox* box = new LiveFrameMailbox();
  return *box;
}

}  // namespace velomark
