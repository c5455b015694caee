#pragma once
// A stop request that a thread blocked in poll() sees at once: a flag plus an eventfd that
// becomes readable when the flag is set.
#include <atomic>
#include <chrono>

namespace velomark {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the flag and wakes every waiter; later calls change nothing.
  void request();
  bool requested() const { return flag_.load(std::memory_order_acquire); }
  // Readable once requested; for a poll() set of the caller's own.
  int fd() const { return fd_; }
  // Waits up to `timeout` for a request; true when one was made.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> flag_{false};
  int fd_ = -1;
};

}  // namespace velomark
