#pragma once
// The F1 24 session the program tests drive: three short laps at Suzuka, 60 packets a second.
#include <cstdint>

#include "packets/f1_session.h"

namespace velomark::test {

inline f1_packets::SessionPlan suzuka_three_laps() {
  f1_packets::SessionPlan plan;
  plan.format = 2024;
  plan.trackId = 13;  // Suzuka
  plan.trackLengthM = 1300;
  plan.sessionType = 15;
  plan.rateHz = 60;
  for (std::uint32_t t : {10678u, 10543u, 10999u}) {
    f1_packets::LapPlan lap;
    lap.lapTimeMs = t;
    lap.sector1Ms = 3500;
    lap.sector2Ms = 3600;
    plan.laps.push_back(lap);
  }
  return plan;
}

}  // namespace velomark::test
