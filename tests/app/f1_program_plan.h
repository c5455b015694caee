#pragma once
// The F1 24 session the program tests drive: three short laps at Suzuka, 60 packets a second.
#include "packets/f1_session.h"

namespace velomark::test {

inline f1_packets::SessionPlan suzuka_three_laps() {
  f1_packets::SessionPlan plan;  // F1 24 at 60 Hz
  plan.trackId = 13;             // Suzuka
  plan.trackLengthM = 1300;
  plan.sessionType = 15;
  plan.laps = f1_packets::timed_laps({10678, 10543, 10999}, 3500, 3600);
  return plan;
}

}  // namespace velomark::test
