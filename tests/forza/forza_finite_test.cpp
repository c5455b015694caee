// Every float the Forza source puts into a frame is finite, whatever the packet holds: values the
// game sends as huge finite floats must not turn into infinities when converted.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forza_packets/forza_builder.h"
#include "telemetry/forza/forza_source.h"

namespace velomark {
namespace {

void expect_finite(const TelemetryFrame& f) {
  for (float v : {f.speedKph, f.rpm, f.maxRpm, f.throttle, f.brake, f.clutch, f.steer, f.lapDistance, f.gLat, f.gLong})
    EXPECT_TRUE(std::isfinite(v)) << v;
  for (float v : f.position) EXPECT_TRUE(std::isfinite(v));
  for (float v : f.tyreTemps) EXPECT_TRUE(std::isfinite(v));
  ASSERT_TRUE(f.fuel);
  EXPECT_TRUE(std::isfinite(*f.fuel));
  if (f.tyreWear) {
    for (float v : *f.tyreWear) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(ForzaFinite, HugeAndNonFiniteValuesGiveFiniteFrames) {
  const float huge = std::numeric_limits<float>::max();
  const float values[] = {huge, -huge, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (std::size_t size : {311u, 324u, 331u}) {
    for (float v : values) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, value " << v);
      forza::ForzaPacketValues p;
      p.race_position = 2;
      p.max_rpm = p.rpm = p.acc_x = p.acc_z = v;
      p.pos_x = p.pos_y = p.pos_z = p.speed_ms = v;
      for (float& t : p.tyre_temp_f) t = v;
      for (float& w : p.tyre_wear) w = v;
      p.fuel = v;
      ForzaSource source;
      // The lap starts at -v and the car is then at +v: the lap distance between them overflows.
      p.distance = -v;
      auto packet = forza::build_forza_packet(p, size);
      ASSERT_TRUE(source.decode(PacketBytes(packet.data(), packet.size())));
      p.distance = v;
      packet = forza::build_forza_packet(p, size);
      const auto frame = source.decode(PacketBytes(packet.data(), packet.size()));
      ASSERT_TRUE(frame);
      expect_finite(*frame);
    }
  }
}

}  // namespace
}  // namespace velomark
