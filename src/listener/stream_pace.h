#pragma once
// When a UDP reader may sleep between reads instead of waking for every burst of datagrams.
#include <chrono>
#include <cstddef>

namespace velomark {

// In a steady stream at a game's rate (at most about 1,000 datagrams a second for a second on
// end) a reader gathers: it sleeps a fixed time between reads and takes what collected. Anything
// faster, a pause or a gap reads datagrams as they come, so that a fast sender never meets a
// sleeping reader whose socket buffer fills.
class StreamPace {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kSteadyGap{100};  // longest pause inside a stream
  static constexpr std::chrono::seconds kSteadyFor{1};
  static constexpr std::size_t kSteadyPerSecond = 1000;
  static constexpr std::size_t kGatherAtMost = 64;  // per gathered read: about 2,000 a second

  bool gathering() const { return gathering_; }
  // After every read: how many datagrams it took, and when.
  void after_read(std::size_t datagrams, Clock::time_point now);

 private:
  void restart(Clock::time_point now, std::size_t datagrams);

  bool gathering_ = false;
  bool started_ = false;
  Clock::time_point streak_start_{};
  Clock::time_point last_read_{};
  std::size_t streak_datagrams_ = 0;
};

}  // namespace velomark
