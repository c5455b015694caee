/*
 * Turns one set of plain values into one packet by copying each value to its fixed byte offset in
 * a zero-filled buffer. The requested size picks the layout: it moves the dash block and decides
 * whether tyre wear and track are written.
 */
#pragma once
// Builds Forza "Data Out" packets from plain values (tests, benchmarks, fuzz seeds).
#include <cstdint>
#include <cstring>
#include <vector>

namespace velomark::forza {

struct ForzaPacketValues {
  int32_t race_on = 1;
  float max_rpm = 8000, rpm = 5000, acc_x = 0, acc_z = 0;
  int32_t car_ordinal = 1234, car_class = 3, car_pi = 700;
  float pos_x = 0, pos_y = 0, pos_z = 0, speed_ms = 30;
  float tyre_temp_f[4] = {212, 212, 212, 212};
  float fuel = 0.5f, distance = 0, best_lap = 0, last_lap = 0, current_lap = 0, race_time = 0;
  uint16_t lap = 0;
  uint8_t race_position = 0, accel = 0, brake = 0, clutch = 0, gear = 3;
  int8_t steer = 0;
  float tyre_wear[4] = {0, 0, 0, 0};
  int32_t track_ordinal = 0;
};

// size: 311 (Motorsport dash), 324 (Horizon) or 331 (Motorsport with wear and track).
inline std::vector<uint8_t> build_forza_packet(const ForzaPacketValues& v, std::size_t size) {
  // Offsets that no put() touches stay zero.
  std::vector<uint8_t> p(size, 0);
  // The value's type sets how many bytes are copied, in the host's byte order. Nothing checks
  // bounds, so size must cover the last write.
  auto put = [&](std::size_t off, auto value) { std::memcpy(p.data() + off, &value, sizeof value); };
  // The 324-byte layout starts this block 12 bytes later: steer lands at 320 instead of 308.
  const std::size_t dash = size == 324 ? 244 : 232;
  put(0, v.race_on);
  put(8, v.max_rpm);
  put(16, v.rpm);
  put(20, v.acc_x);
  put(28, v.acc_z);
  put(212, v.car_ordinal);
  put(216, v.car_class);
  put(220, v.car_pi);
  put(dash + 0, v.pos_x);
  put(dash + 4, v.pos_y);
  put(dash + 8, v.pos_z);
  put(dash + 12, v.speed_ms);
  for (int k = 0; k < 4; ++k) put(dash + 24 + 4 * k, v.tyre_temp_f[k]);
  put(dash + 44, v.fuel);
  put(dash + 48, v.distance);
  put(dash + 52, v.best_lap);
  put(dash + 56, v.last_lap);
  put(dash + 60, v.current_lap);
  put(dash + 64, v.race_time);
  put(dash + 68, v.lap);
  put(dash + 70, v.race_position);
  put(dash + 71, v.accel);
  put(dash + 72, v.brake);
  put(dash + 73, v.clutch);
  put(dash + 75, v.gear);
  put(dash + 76, v.steer);
  // Four floats fill 311 to 326, and the track ends the packet at 331.
  if (size == 331) {
    for (int k = 0; k < 4; ++k) put(311 + 4 * k, v.tyre_wear[k]);
    put(327, v.track_ordinal);
  }
  return p;
}

}  // namespace velomark::forza
