/*
 * Turns the moments at which openings fail, succeed or end into waits, carrying the current
 * back-off, the last opening's time and the quick-reconnect flag from call to call.
 */
#include "live_stream/viewer_reconnect.h"

#include <algorithm>

namespace velomark {

ViewerReconnect::ViewerReconnect(const LiveViewerSchedule& schedule) : schedule_(schedule), backoff_(schedule.pause) {}

ViewerReconnect::Clock::duration ViewerReconnect::failed(Clock::time_point now) {
  opened_at_ = now;
  return back_off(now);
}

void ViewerReconnect::connected(Clock::time_point now) { opened_at_ = now; }

ViewerReconnect::Clock::duration ViewerReconnect::ended(Clock::time_point now, bool delivered_frames) {
  if (now - opened_at_ >= schedule_.steady) {
    backoff_ = schedule_.pause;
    quick_spent_ = false;
    return until_gap_passed(now);
  }
  if (delivered_frames && !quick_spent_) {
    quick_spent_ = true;
    return until_gap_passed(now);
  }
  return back_off(now);
}

ViewerReconnect::Clock::duration ViewerReconnect::until_gap_passed(Clock::time_point now) const {
  // A connection opened at 0 s that ends at 0.4 s waits 0.6 s; past the gap the difference is
  // negative and becomes zero.
  return std::max<Clock::duration>(opened_at_ + schedule_.min_gap - now, Clock::duration::zero());
}

ViewerReconnect::Clock::duration ViewerReconnect::back_off(Clock::time_point now) {
  // By default, repeated failures wait 3, 6, 12, 24 and then 30 s.
  const Clock::duration wait = std::max(backoff_, until_gap_passed(now));
  backoff_ = std::min<Clock::duration>(backoff_ * 2, schedule_.max_pause);
  return wait;
}

}  // namespace velomark
