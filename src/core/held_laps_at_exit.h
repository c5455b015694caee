#pragma once
// Lets the end of the program give laps still waiting for the database one last attempt on the
// processor's thread, which owns them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velomark {

class HeldLapsAtExit {
 public:
  // The processor: how many laps it holds now.
  void publish(std::size_t held) { held_.store(held, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(); }
  // The processor: the last attempt is over.
  void done();
  // The program is ending: when laps are held, asks for the last attempt and waits for it at
  // most `wait`. Answers at once when nothing is held.
  void finish(std::chrono::milliseconds wait);

 private:
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> requested_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace velomark
