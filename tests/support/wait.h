#pragma once
// Waiting for a condition in tests: poll, with a time-out generous enough for a loaded machine.
#include <chrono>
#include <functional>
#include <thread>

namespace velomark::test {

// True as soon as `cond` holds, checked every `step`; false when it still does not at `timeout`.
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

}  // namespace velomark::test
