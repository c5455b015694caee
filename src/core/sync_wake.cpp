/*
 * Publishes a channel sender once, so that later readers can use it without the mutex.
 */
#include "core/sync_wake.h"

namespace velomark {

bool SyncWakeCell::set(SyncWakeSender sender) {
  std::lock_guard lk(set_mu_);
  if (is_set_.load(std::memory_order_relaxed)) return false;
  sender_ = std::move(sender);
  // Stored after sender_ with release, so a reader whose acquire load sees true also sees the
  // complete sender.
  is_set_.store(true, std::memory_order_release);
  return true;
}

std::optional<SyncWakeSender> SyncWakeCell::get() const {
  if (!is_set_.load(std::memory_order_acquire)) return std::nullopt;
  return sender_;
}

void SyncWakeCell::trigger() const {
  if (!is_set_.load(std::memory_order_acquire)) return;
  (void)sender_.send(SyncWake{});
}

}  // namespace velomark
