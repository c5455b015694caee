/*
 * Checks how a Forza source turns packets into telemetry frames: which lengths it takes, how raw
 * values are converted, and when a new session or lap begins. Most tests fill a set of packet
 * values, build a packet of a chosen size from it and compare the decoded frame; the last two feed
 * recorded captures instead. The source remembers the session, the clock and the lap start between
 * packets, so within a test the order of decode calls matters. Tests of single conversions take a
 * fresh source for each case to keep that memory out.
 */
#include "telemetry/forza/forza_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "forza_packets/forza_builder.h"
#include "listener/capture_format.h"

namespace velomark {
namespace {

using forza::build_forza_packet;
using forza::ForzaPacketValues;

TEST(ForzaSource, AcceptsOnlyTheThreeLengths) {
  ForzaSource src;
  // The neighbours of each accepted length are listed, so a check written as a range or a minimum
  // size fails here.
  for (std::size_t n : {0, 232, 310, 311, 312, 323, 324, 325, 330, 331, 332, 1024}) {
    const bool expected = n == 311 || n == 324 || n == 331;
    EXPECT_EQ(src.accepts(std::vector<uint8_t>(n)), expected) << n;
  }
}

TEST(ForzaSource, RaceOffGivesNoFrameAndKeepsState) {
  ForzaSource src;
  ForzaPacketValues v;
  v.race_on = 0;
  EXPECT_FALSE(src.decode(build_forza_packet(v, 311)));
  v.race_on = 1;
  // The first frame sets the lap start itself: distance 500 reads as lap distance 0. Session
  // number 1 shows that the race-off packet before it used up no number.
  v.distance = 500;
  const auto f = src.decode(build_forza_packet(v, 311));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sessionUid, "1234-1");
  EXPECT_EQ(f->lapDistance, 0.0f);
}

// The same values go through all three layouts, so the expectations that depend on the case are
// the real differences: game, session type, track, tyre wear and game clock.
TEST(ForzaSource, FrameValuesByLayout) {
  struct Case {
    std::size_t size;
    GameId game;
    const char* session_type;
    bool has_track;
  } cases[] = {{311, GameId::ForzaMotorsport, "Session", false},
               {324, GameId::ForzaHorizon, "Horizon Event", false},
               {331, GameId::ForzaMotorsport, "Session", true}};
  for (const auto& c : cases) {
    ForzaSource src;
    ForzaPacketValues v;
    // 50 m/s times 3.6 gives 180 km/h.
    v.speed_ms = 50.0f;
    v.rpm = 6543.5f;
    v.max_rpm = 9000;
    // Accelerations are divided by 9.81, so these two give 1 g and -2 g with the sign kept.
    v.acc_x = 9.81f;
    v.acc_z = -19.62f;
    v.accel = 255;
    // Pedals are bytes scaled by 255: 51 / 255 = 0.2. Steering is signed and scaled by 127.
    v.brake = 51;
    v.clutch = 0;
    v.steer = -127;
    v.gear = 0;
    v.lap = 2;
    v.race_position = 4;
    v.pos_x = 1.5f;
    v.pos_z = -2.5f;
    // 212 °F is 100 °C. The NaN in the next wheel counts as 0 °F, hence (0 - 32) * 5 / 9 = -17.78
    // °C.
    v.tyre_temp_f[0] = 212;
    v.tyre_temp_f[1] = std::numeric_limits<float>::quiet_NaN();
    v.fuel = 0.25f;
    v.last_lap = -1.0f;
    v.best_lap = 64.298f;
    v.current_lap = 12.5f;
    // A negative time becomes 0 rather than wrapping to a huge unsigned value; the clock still
    // exists in the 324-byte frame, holding 0.
    v.race_time = -3.0f;
    // Class 9 lies past the last known letter, so the car name shows "?".
    v.car_class = 9;
    v.car_pi = 834;
    v.tyre_wear[2] = 0.125f;
    v.track_ordinal = 860;
    const auto f = src.decode(build_forza_packet(v, c.size));
    ASSERT_TRUE(f) << c.size;
    EXPECT_EQ(f->game, c.game);
    EXPECT_EQ(f->sessionType, c.session_type);
    EXPECT_EQ(f->car, "Car #1234 - ? 834");
    EXPECT_FLOAT_EQ(f->speedKph, 180.0f);
    EXPECT_EQ(f->rpm, 6543.5f);
    EXPECT_EQ(f->maxRpm, 9000.0f);
    EXPECT_EQ(f->gear, -1);
    EXPECT_EQ(f->throttle, 1.0f);
    EXPECT_FLOAT_EQ(f->brake, 0.2f);
    EXPECT_EQ(f->steer, -1.0f);
    EXPECT_EQ(f->lapNumber, 3u);
    EXPECT_EQ(f->racePosition, 4);
    EXPECT_EQ(f->position[0], 1.5f);
    EXPECT_EQ(f->position[2], -2.5f);
    EXPECT_FLOAT_EQ(f->gLat, 1.0f);
    EXPECT_FLOAT_EQ(f->gLong, -2.0f);
    EXPECT_FLOAT_EQ(f->tyreTemps[0], 100.0f);
    EXPECT_NEAR(f->tyreTemps[1], -17.78f, 0.01f);
    EXPECT_FLOAT_EQ(*f->fuel, 25.0f);
    EXPECT_EQ(f->lastLapMs, 0u);
    EXPECT_EQ(f->bestLapMs, 64298u);
    EXPECT_EQ(f->currentLapMs, 12500u);
    EXPECT_FALSE(f->drs);
    EXPECT_FALSE(f->lapInvalid);
    EXPECT_EQ(f->sector, 0);
    EXPECT_FALSE(f->brakeTemps);
    EXPECT_FALSE(f->lapKind);
    EXPECT_FALSE(f->trackLengthM);
    EXPECT_EQ(f->track.has_value(), c.has_track);
    EXPECT_EQ(f->tyreWear.has_value(), c.has_track);
    if (c.has_track) {
      EXPECT_EQ(f->track, "Track #860");
      EXPECT_FLOAT_EQ((*f->tyreWear)[2], 12.5f);
    }
    EXPECT_EQ(f->gameClockMs.has_value(), c.size == 324);
    if (f->gameClockMs) {
      EXPECT_EQ(*f->gameClockMs, 0u);
    }
  }
}

TEST(ForzaSource, GearsAndClassLetters) {
  // Only 0 and 11 are remapped. Other bytes pass through as signed 8-bit values, so 200 becomes
  // 200 - 256 = -56.
  const std::pair<uint8_t, int8_t> gears[] = {{0, -1}, {11, 0}, {1, 1}, {3, 3}, {10, 10}, {200, -56}};
  for (auto [byte, gear] : gears) {
    ForzaSource src;
    ForzaPacketValues v;
    v.gear = byte;
    EXPECT_EQ(src.decode(build_forza_packet(v, 311))->gear, gear) << int(byte);
  }
  const char* letters[] = {"D", "C", "B", "A", "S1", "S2", "X", "?"};
  for (int cls = 0; cls < 8; ++cls) {
    ForzaSource src;
    ForzaPacketValues v;
    v.car_class = cls;
    v.car_ordinal = -7;
    EXPECT_EQ(src.decode(build_forza_packet(v, 311))->car, std::string("Car #-7 - ") + letters[cls] + " 700");
  }
}

TEST(ForzaSource, SecondsToMilliseconds) {
  // Results are rounded: 64.298f is stored slightly below 64.298, so truncating would give 64297.
  // The limit is 4294967295 ms, which 4294967.5 s exceeds and so clamps, while infinity gives 0
  // instead of the limit.
  const std::pair<float, uint32_t> cases[] = {{0.0f, 0},
                                              {-1.0f, 0},
                                              {1.5f, 1500},
                                              {64.298f, 64298},
                                              {0.0004f, 0},
                                              {std::numeric_limits<float>::quiet_NaN(), 0},
                                              {std::numeric_limits<float>::infinity(), 0},
                                              {4294967.0f, 4294967000u},
                                              {4294967.5f, 4294967295u},
                                              {1e10f, 4294967295u}};
  for (auto [s, ms] : cases) EXPECT_EQ(forza_seconds_to_ms(s), ms) << s;
}

TEST(ForzaSource, CarChangeAndClockRunningBackStartSessions) {
  ForzaSource src;
  ForzaPacketValues v;
  v.race_time = 120.0f;
  v.distance = 1000;
  EXPECT_EQ(src.decode(build_forza_packet(v, 311))->sessionUid, "1234-1");
  // 0.8 s backwards is tolerated and the lap start stays at 1000. The next step, 1.1 s backwards,
  // opens a new session.
  v.race_time = 119.2f;
  v.distance = 1100;
  auto f = src.decode(build_forza_packet(v, 311));
  EXPECT_EQ(f->sessionUid, "1234-1");
  EXPECT_EQ(f->lapDistance, 100.0f);
  v.race_time = 118.1f;
  f = src.decode(build_forza_packet(v, 311));
  EXPECT_EQ(f->sessionUid, "1234-2");
  EXPECT_EQ(f->lapDistance, 0.0f);
  // The number after the dash goes on counting across cars, so the new car gets 3, not 1.
  v.car_ordinal = 99;
  v.distance = 1300;
  f = src.decode(build_forza_packet(v, 311));
  EXPECT_EQ(f->sessionUid, "99-3");
  EXPECT_EQ(f->lapDistance, 0.0f);
}

TEST(ForzaSource, HorizonEventLapsAndRewind) {
  ForzaSource src;
  ForzaPacketValues v;
  v.race_time = 50.0f;
  v.distance = 100;
  EXPECT_EQ(src.decode(build_forza_packet(v, 324))->sessionUid, "1234-1");  // free roam
  v.race_position = 3;
  v.race_time = 1.0f;
  v.lap = 1;  // lap 2 of the event
  // The lap start is taken here although the event is already in its second lap, so 2200 later
  // reads as 2000.
  v.distance = 200;
  auto f = src.decode(build_forza_packet(v, 324));
  EXPECT_EQ(f->sessionUid, "1234-2");  // the event started
  EXPECT_EQ(f->lapNumber, 2u);
  v.distance = 2200;
  v.race_time = 40.0f;
  EXPECT_EQ(src.decode(build_forza_packet(v, 324))->lapDistance, 2000.0f);
  v.lap = 2;  // lap 3
  v.distance = 3200;
  v.race_time = 60.0f;
  f = src.decode(build_forza_packet(v, 324));
  EXPECT_EQ(f->lapNumber, 3u);
  EXPECT_EQ(f->lapDistance, 0.0f);
  v.distance = 3300;
  v.race_time = 62.0f;
  EXPECT_EQ(src.decode(build_forza_packet(v, 324))->lapDistance, 100.0f);
  // Rewind back into lap 2: the clock goes back by more than a second, same session, lap 2's start again.
  v.lap = 1;
  // The start of lap 2 must outlive the change to lap 3: 3100 - 200 = 2900, whereas lap 3's start
  // of 3200 would give -100.
  v.distance = 3100;
  v.race_time = 58.0f;
  f = src.decode(build_forza_packet(v, 324));
  EXPECT_EQ(f->sessionUid, "1234-2");
  EXPECT_EQ(f->lapNumber, 2u);
  EXPECT_EQ(f->lapDistance, 2900.0f);
  EXPECT_EQ(*f->gameClockMs, 58000u);
}

TEST(ForzaSource, RealMotorsportRecording) {
  const auto capture = read_capture_file(std::string(VELOMARK_FIXTURES_DIR) + "/forza/fm7-dash-311-one-lap.xvcap");
  ASSERT_TRUE(capture);
  const auto& records = capture->records;
  // One source decodes the whole recording in order, so a false session change anywhere adds a
  // second entry to the set.
  ForzaSource src;
  std::size_t frames = 0;
  uint32_t last_lap = 0;
  std::set<std::string> sessions;
  for (const auto& r : records) {
    ASSERT_TRUE(src.accepts(r.bytes));
    if (auto f = src.decode(r.bytes)) {
      ++frames;
      sessions.insert(f->sessionUid);
      // The maximum keeps the finished lap's time even if later frames report a smaller value.
      last_lap = std::max(last_lap, f->lastLapMs);
      EXPECT_EQ(f->game, GameId::ForzaMotorsport);
      EXPECT_EQ(f->car, "Car #3213 - X 834");
    }
  }
  EXPECT_EQ(frames, records.size() - 206);  // race-on is 0 in 206 packets
  EXPECT_EQ(last_lap, 64298u);
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(ForzaSource, SledOnlyRecordingIsNotAccepted) {
  const auto capture = read_capture_file(std::string(VELOMARK_FIXTURES_DIR) + "/forza/fm7-sled-232-lap.xvcap");
  ASSERT_TRUE(capture);
  const auto& records = capture->records;
  ForzaSource src;
  for (const auto& r : records) ASSERT_FALSE(src.accepts(r.bytes));
}

}  // namespace
}  // namespace velomark
