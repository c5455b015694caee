#pragma once
// A counter that retires threads: each thread runs while the counter keeps the value it started
// under, and one raise ends every older run. A thread that waits on the counter wakes at the raise,
// not at the end of its wait, so no retired thread sleeps on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velomark {

class Generation {
 public:
  using Clock = std::chrono::steady_clock;

  uint64_t load() const { return value_.load(); }

  // Raises the value by one and wakes every waiter; answers the new value.
  uint64_t raise();

  // Blocks until the value is no longer `value` or `until` has come; true when the value moved.
  bool wait_changed_until(uint64_t value, Clock::time_point until) const;

 private:
  std::atomic<uint64_t> value_{0};
  // Held only to change the value or to test it before sleeping; nothing else is locked under it.
  mutable std::mutex mu_;
  mutable std::condition_variable moved_;
};

}  // namespace velomark
