#pragma once
// Sample records with every field set, for tests that write, read or compare them.
#include "telemetry/frame.h"

namespace velomark::test {

// Every field set; the four tyre pressures differ so a swapped corner shows.
inline CarSetup sample_setup() {
  CarSetup s;
  s.frontWing = 5;
  s.rearWing = 7;
  s.diffOnThrottle = 60;
  s.diffOffThrottle = 55;
  s.frontCamber = -3.5f;
  s.rearCamber = -2.0f;
  s.frontToe = 0.05f;
  s.rearToe = 0.2f;
  s.frontSuspension = 11;
  s.rearSuspension = 3;
  s.frontAntiRollBar = 10;
  s.rearAntiRollBar = 4;
  s.frontRideHeight = 3;
  s.rearRideHeight = 6;
  s.brakePressure = 100;
  s.brakeBias = 56;
  s.engineBraking = 50;
  s.tyrePressures = {23.5f, 23.4f, 21.7f, 21.6f};
  s.ballast = 6;
  s.fuelLoad = 12.34f;
  return s;
}

}  // namespace velomark::test
