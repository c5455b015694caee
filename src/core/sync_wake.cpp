#include "core/sync_wake.h"

#include <atomic>
#include <mutex>

namespace velomark {

namespace {

// Set once, read afterwards without a lock: the flag publishes the sender.
struct WakeCell {
  std::mutex set_mu;
  std::atomic<bool> is_set{false};
  SyncWakeSender sender;
};

WakeCell& cell() {
  // Leaked on purpose: detached threads may send while static destructors run at exit.
  static WakeCell* c = new WakeCell();
  return *c;
}

}  // namespace

bool set_sync_wake_sender(SyncWakeSender sender) {
  WakeCell& c = cell();
  std::lock_guard lk(c.set_mu);
  if (c.is_set.load(std::memory_order_relaxed)) return false;
  c.sender = std::move(sender);
  c.is_set.store(true, std::memory_order_release);
  return true;
}

std::optional<SyncWakeSender> sync_wake_sender() {
  WakeCell& c = cell();
  if (!c.is_set.load(std::memory_order_acquire)) return std::nullopt;
  return c.sender;
}

void sync_trigger() {
  WakeCell& c = cell();
  if (!c.is_set.load(std::memory_order_acquire)) return;
  (void)c.sender.send(SyncWake{});
}

}  // namespace velomark
