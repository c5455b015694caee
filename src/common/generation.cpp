#include "common/generation.h"

namespace velomark {

uint64_t Generation::raise() {
  uint64_t raised = 0;
  {
    // Under the mutex: a waiter that has just found the old value is already asleep when notified.
    std::lock_guard lk(mu_);
    raised = value_.fetch_add(1) + 1;
  }
  moved_.notify_all();
  return raised;
}

bool Generation::wait_changed_until(uint64_t value, Clock::time_point until) const {
  std::unique_lock lk(mu_);
  return moved_.wait_until(lk, until, [&] { return value_.load() != value; });
}

}  // namespace velomark
