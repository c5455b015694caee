#pragma once
// When a viewer opens its next relay connection. A connection that held, or the first short one
// after it that delivered frames, is followed at once by the next opening; connections that keep
// ending soon after their opening, and failed openings, by pauses that double up to the schedule's
// longest. Never more than one opening per `min_gap`.
#include <chrono>

#include "live_stream/live_viewer.h"

namespace velomark {

class ViewerReconnect {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ViewerReconnect(const LiveViewerSchedule& schedule);

  // An opening failed: the wait before the next one.
  Clock::duration failed(Clock::time_point now);
  // An opening succeeded.
  void connected(Clock::time_point now);
  // The connection ended: the wait before the next opening.
  Clock::duration ended(Clock::time_point now, bool delivered_frames);

 private:
  Clock::duration until_gap_passed(Clock::time_point now) const;
  Clock::duration back_off(Clock::time_point now);

  LiveViewerSchedule schedule_;
  Clock::duration backoff_;
  // The one quick reconnect after a short connection is spent until a connection holds again.
  bool quick_spent_ = false;
  // When the last opening completed, connected or failed: the next one starts `min_gap` later at
  // the earliest, so that openings are that far apart wherever they are counted.
  Clock::time_point opened_at_{};
};

}  // namespace velomark
