#pragma once
// Short F1 sessions for the tests: laps of the given times at the game's 60 Hz, with the first two
// sectors fixed (the recorder needs 10 s and 50 samples a lap).
#include <cstdint>
#include <initializer_list>

#include "packets/f1_session.h"

namespace velomark::test {

struct ShortF1Track {
  std::int8_t trackId = 13;  // Suzuka
  std::uint16_t lengthM = 1300;
  std::uint8_t sessionType = 15;  // race
  std::uint32_t sector1Ms = 3500;
  std::uint32_t sector2Ms = 3600;
};

inline f1_packets::SessionPlan short_f1_session(std::initializer_list<std::uint32_t> lap_times_ms,
                                                const ShortF1Track& track = {}) {
  f1_packets::SessionPlan plan;
  plan.format = 2024;
  plan.trackId = track.trackId;
  plan.trackLengthM = track.lengthM;
  plan.sessionType = track.sessionType;
  plan.rateHz = 60;
  for (std::uint32_t t : lap_times_ms) {
    f1_packets::LapPlan lap;
    lap.lapTimeMs = t;
    lap.sector1Ms = track.sector1Ms;
    lap.sector2Ms = track.sector2Ms;
    plan.laps.push_back(lap);
  }
  return plan;
}

}  // namespace velomark::test
