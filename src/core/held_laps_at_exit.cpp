/*
 * Hands the end-of-program request to the processor's thread through an atomic flag and its
 * completion back through a condition variable.
 */
#include "core/held_laps_at_exit.h"

namespace velomark {

void HeldLapsAtExit::done() {
  {
    // Set under the lock so that finish cannot miss the notification between its check and its
    // wait.
    std::lock_guard lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

void HeldLapsAtExit::finish(std::chrono::milliseconds wait) {
  if (held_.load(std::memory_order_relaxed) == 0) return;
  requested_.store(true);
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, wait, [&] { return done_; });
}

}  // namespace velomark
