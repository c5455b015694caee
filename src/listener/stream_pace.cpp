#include "listener/stream_pace.h"

namespace velomark {

void StreamPace::restart(Clock::time_point now, std::size_t datagrams) {
  started_ = datagrams > 0;
  streak_start_ = now;
  last_read_ = now;
  streak_datagrams_ = datagrams;
}

void StreamPace::after_read(std::size_t datagrams, Clock::time_point now) {
  if (gathering_) {
    // The stream paused or became faster than a game sends: read as datagrams come again.
    if (datagrams == 0 || datagrams > kGatherAtMost) {
      gathering_ = false;
      restart(now, 0);
    }
    return;
  }
  if (!started_ || datagrams == 0 || now - last_read_ >= kSteadyGap) {
    restart(now, datagrams);
    return;
  }
  last_read_ = now;
  streak_datagrams_ += datagrams;
  const auto elapsed = now - streak_start_;
  if (elapsed < kSteadyFor) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (streak_datagrams_ * 1000 <= kSteadyPerSecond * static_cast<std::size_t>(ms)) {
    gathering_ = true;
  } else {
    restart(now, 0);  // too fast for a game: look again from here
  }
}

}  // namespace velomark
