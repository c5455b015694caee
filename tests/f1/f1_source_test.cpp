// Decoder tests: packets are built byte by byte with the packet builder and
// the frame that the next car-telemetry packet yields is checked value by value.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "packets/f1_layouts.h"
#include "support/param_name.h"
#include "telemetry/f1/f1_source.h"

namespace velomark {
namespace {

namespace fp = f1_packets;
using Bytes = std::vector<std::uint8_t>;

// The default session id is not zero because the decoder ignores packets with id 0. Tests that
// call this with different formats share one id and so stay in one session.
fp::Header header(std::uint16_t format = 2024, std::uint8_t player = 0, std::uint64_t uid = 0xABCDEF0123456789ull) {
  fp::Header h;
  h.format = format;
  h.playerCarIndex = player;
  h.sessionUid = uid;
  return h;
}

// A telemetry packet whose player entry is all zeros: yields the stored frame.
Bytes blank_telemetry(const fp::Header& h) { return fp::car_telemetry_packet(h, {}); }

std::optional<TelemetryFrame> feed(F1Source& src, const std::vector<Bytes>& packets) {
  // Holds the result of the latest packet alone: a telemetry frame is lost if another kind follows
  // it. An empty list gives no frame.
  std::optional<TelemetryFrame> last;
  for (const Bytes& p : packets) {
    EXPECT_TRUE(src.accepts(p));
    last = src.decode(p);
  }
  return last;
}

// Feeds packets, then a blank telemetry packet, and answers that frame.
TelemetryFrame frame_after(F1Source& src, const std::vector<Bytes>& packets, const fp::Header& h = header()) {
  // The result is dropped on purpose; what matters is the state the packets leave in src. The
  // header must carry the session id and format of those packets, or the blank packet would itself
  // start a new session or be read with another layout.
  feed(src, packets);
  auto f = src.decode(blank_telemetry(h));
  EXPECT_TRUE(f.has_value());
  return f.value_or(TelemetryFrame{});
}

template <class T>
std::vector<T> one_car(std::size_t index, const T& car) {
  // Builds just enough entries to reach the index, with the cars before it left at their defaults.
  // A decoder that reads slot 0 instead of the player's slot therefore gets different values.
  std::vector<T> cars(index + 1);
  cars[index] = car;
  return cars;
}

// ---------------------------------------------------------------- accepts

TEST(F1SourceAccepts, LengthAndFormat) {
  struct Case {
    std::size_t length;
    std::uint16_t format;
    bool accepted;
  };
  // A packet needs at least 29 bytes, the header size, and a format from 2024 to 2030. Both sides
  // of each limit are listed, so 28 bytes and formats 2023 and 2031 fail.
  const Case cases[] = {
      {29, 2024, true},  {28, 2024, false},     {1352, 2025, true}, {29, 2030, true},
      {29, 2023, false}, {29, 2031, false},     {0, 0, false},      {311, 0, false},
      {324, 1, false},   {3180, 0x4158, false},  // "XV" of the ACC magic
  };
  F1Source src;
  for (const Case& c : cases) {
    Bytes p(c.length, 0);
    // The format is stored low byte first, so 2024 (0x07E8) becomes E8 07. The guard leaves the
    // zero-length case without a write.
    if (p.size() >= 2) {
      p[0] = static_cast<std::uint8_t>(c.format);
      p[1] = static_cast<std::uint8_t>(c.format >> 8);
    }
    EXPECT_EQ(src.accepts(p), c.accepted) << c.length << " bytes, format " << c.format;
  }
  EXPECT_EQ(src.name(), "EA SPORTS F1 24 / F1 25 (formats 2024-2026)");
}

// ---------------------------------------------------------------- header

TEST(F1SourceHeader, GameAndSessionUidFromHeader) {
  struct Case {
    std::uint16_t format;
    std::uint64_t uid;
    GameId game;
    const char* uidText;
  };
  // Formats from 2025 on all map to F1_25. The session id becomes 16 lower-case hex digits padded
  // with zeros, so 0xFF reads as "00000000000000ff".
  const Case cases[] = {
      {2024, 0xFF, GameId::F1_24, "00000000000000ff"},
      {2025, 0xABCDEF0123456789ull, GameId::F1_25, "abcdef0123456789"},
      {2026, 1, GameId::F1_25, "0000000000000001"},
      {2030, 0xFFFFFFFFFFFFFFFFull, GameId::F1_25, "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    F1Source src;
    const Bytes p = fp::car_telemetry_packet(header(c.format, 0, c.uid), {});
    if (c.format == 2024) {
      EXPECT_EQ(p.size(), 1352u);
    }
    const auto f = src.decode(p);
    ASSERT_TRUE(f) << c.format;
    EXPECT_EQ(f->game, c.game);
    EXPECT_EQ(f->sessionUid, c.uidText);
    EXPECT_TRUE(f->ghosts.empty());
  }
}

TEST(F1SourceHeader, IgnoredPacketsYieldNothingAndChangeNothing) {
  F1Source src;
  fp::TelemetryCar car;
  car.speed = 200;
  // Sets the reference state: a known session and no track, as no session packet has been sent
  // yet.
  const auto before = src.decode(fp::car_telemetry_packet(header(), one_car(0, car)));
  ASSERT_TRUE(before);

  struct Case {
    const char* what;
    Bytes packet;
    bool accepted;
  };
  fp::SessionInfo other_track;
  // Track 5 and speed 333 appear just in packets that must be ignored, so seeing either later
  // would mean that one of them was stored.
  other_track.trackId = 5;
  fp::TelemetryCar fast;
  fast.speed = 333;
  std::vector<Case> cases;
  cases.push_back({"session id 0", fp::session_packet(header(2024, 0, 0), other_track), true});
  cases.push_back({"session id 0, telemetry", fp::car_telemetry_packet(header(2024, 0, 0), one_car(0, fast)), true});
  // Valid indexes run from 0 to 21 with 22 cars and from 0 to 23 with 24, so 22 and 24 are the
  // first values out of range.
  cases.push_back({"player index 22 of 22 cars", fp::car_telemetry_packet(header(2024, 22), one_car(0, fast)), true});
  cases.push_back({"player index 255", fp::session_packet(header(2025, 255), other_track), true});
  cases.push_back({"player index 24 of 24 cars", fp::car_telemetry_packet(header(2026, 24), one_car(0, fast)), true});
  // Packets of this and the next three kinds are accepted, so the source claims them, but they
  // carry nothing that ends up in a frame.
  cases.push_back({"unknown packet id 99", fp::opaque_packet(header(), 99, 1300), true});
  cases.push_back({"final classification (8)", fp::opaque_packet(header(), fp::kFinalClassification, 1000), true});
  cases.push_back({"tyre sets (12)", fp::opaque_packet(header(), fp::kTyreSets, 200), true});
  cases.push_back({"lap positions (15)", fp::opaque_packet(header(), fp::kLapPositions, 1200), true});
  auto f2023 = header(2023);
  cases.push_back({"format 2023", fp::car_telemetry_packet(f2023, one_car(0, fast)), false});
  auto f2031 = header(2031);
  cases.push_back({"format 2031", fp::session_packet(f2031, other_track), false});
  cases.push_back(
      {"new session id but format 2031", fp::car_telemetry_packet(header(2031, 0, 77), one_car(0, fast)), false});

  // decode is called even for packets that accepts turns down, so it has to repeat the format
  // check and not rely on the caller.
  for (const Case& c : cases) {
    EXPECT_EQ(src.accepts(c.packet), c.accepted) << c.what;
    EXPECT_FALSE(src.decode(c.packet)) << c.what;
  }
  const auto after = src.decode(fp::car_telemetry_packet(header(), one_car(0, car)));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->sessionUid, before->sessionUid);
  EXPECT_EQ(after->speedKph, 200.0f);
  // Two of the ignored packets with a claimed format carried a track. It is still absent, which
  // shows that they left no state behind.
  EXPECT_FALSE(after->track);
}

TEST(F1SourceHeader, PlayerIndex23IsValidFrom2026) {
  F1Source src;
  fp::TelemetryCar car;
  car.speed = 123;
  // Slot 23 is the last of the 24 cars in the 2026 layout; the same index would be out of range in
  // the 22-car formats.
  const auto f = src.decode(fp::car_telemetry_packet(header(2026, 23), one_car(23, car)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->speedKph, 123.0f);
}

TEST(F1SourceHeader, NewSessionClearsWhatTheOldOneSet) {
  F1Source src;
  fp::SessionInfo s;
  s.trackId = 13;
  fp::LapDataCar lap;
  lap.lastLapTimeInMS = 91000;
  std::vector<fp::ParticipantCar> people(1);
  people[0].teamId = 1;
  fp::StatusCar st;
  st.fuelInTank = 10.0f;
  st.visualTyreCompound = 16;
  // Fills the stored state from five packet kinds, so that the second session has something to
  // clear.
  const auto first =
      frame_after(src, {fp::session_packet(header(), s), fp::lap_data_packet(header(), one_car(0, lap)),
                        fp::participants_packet(header(), people), fp::car_status_packet(header(), one_car(0, st)),
                        fp::car_setups_packet(header(), one_car(0, fp::example_setup()))});
  EXPECT_EQ(first.track, "Suzuka");
  EXPECT_EQ(first.car, "Ferrari");
  EXPECT_EQ(first.bestLapMs, 91000u);
  EXPECT_TRUE(first.setup);

  const fp::Header next = header(2024, 0, 0x42);
  fp::LapDataCar lap2;
  // With a last lap of 0 there is nothing to derive a best lap from. A best lap of 91000 in the
  // second frame could come only from the old session.
  lap2.lastLapTimeInMS = 0;
  // The new header is passed for the blank packet too. With the default one, the decoder would see
  // the first session's id again and switch back.
  const auto second = frame_after(src, {fp::lap_data_packet(next, one_car(0, lap2))}, next);
  EXPECT_EQ(second.sessionUid, "0000000000000042");
  EXPECT_FALSE(second.track);
  EXPECT_FALSE(second.car);
  EXPECT_FALSE(second.sessionType);
  EXPECT_FALSE(second.fuel);
  EXPECT_FALSE(second.tyreCompound);
  EXPECT_FALSE(second.setup);
  EXPECT_EQ(second.bestLapMs, 0u);
}

// ---------------------------------------------------------------- per packet kind

struct KindCase {
  const char* name;
  std::uint16_t format;
  std::uint8_t player;
  // A function of the header, so each case's packets are built with the format and player slot
  // named in the same row.
  std::function<std::vector<Bytes>(const fp::Header&)> packets;
  std::function<void(const TelemetryFrame&)> expect;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class F1SourceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(F1SourceKinds, ExactFrameValues) {
  const KindCase& c = GetParam();
  const fp::Header h = header(c.format, c.player);
  F1Source src;
  // A kind that yields no frame is seen through the next (blank) telemetry packet.
  auto f = feed(src, c.packets(h));
  // The telemetry case has already produced its frame. A blank packet sent after it would
  // overwrite the speeds and temperatures with zeros, so it is sent just when no frame came back.
  if (!f) f = src.decode(blank_telemetry(h));
  ASSERT_TRUE(f);
  c.expect(*f);
}

fp::MotionCar motion_car() {
  // The values are exact in binary floating point, so the 32-bit formats can be compared with
  // plain equality.
  fp::MotionCar m;
  m.worldPosition = {1.5f, 2.25f, -3.75f};
  m.worldVelocity = {50.0f, 0.0f, 1.0f};
  m.gForceLateral = 1.25f;
  m.gForceLongitudinal = -0.5f;
  m.gForceVertical = 1.0f;
  return m;
}

fp::LapDataCar lap_car() {
  fp::LapDataCar l;
  l.lastLapTimeInMS = 95000;
  l.currentLapTimeInMS = 12345;
  l.set_sector1(62345);  // 1:02.345 as 2345 ms + 1 minute
  l.sector2TimeMSPart = 31000;
  l.lapDistance = 1234.5f;
  l.carPosition = 3;
  l.currentLapNum = 4;
  l.sector = 1;
  l.currentLapInvalid = 1;
  // Driver status 1 outside the pits, with no safety car, is what makes the lap kind "flying" in
  // the case that uses this car.
  l.driverStatus = 1;
  return l;
}

fp::TelemetryCar telemetry_car() {
  fp::TelemetryCar t;
  t.speed = 287;
  t.throttle = 0.75f;
  t.steer = -0.25f;
  t.brake = 0.5f;
  // A percentage in the packet; the frame holds it as a fraction, 0.4.
  t.clutch = 40;
  t.gear = -1;
  t.engineRPM = 11000;
  t.drs = 1;
  t.brakesTemperature = {400, 410, 500, 510};  // RL RR FL FR
  t.tyresSurfaceTemperature = {90, 91, 95, 96};
  return t;
}

// Each row sends one kind of packet and checks the fields it fills. Several rows put the player in
// a slot other than 0, so a wrong entry size or start offset shows up as wrong values.
const KindCase kKindCases[] = {
    {"motion_2024", 2024, 0,
     [](const fp::Header& h) { return std::vector<Bytes>{fp::motion_packet(h, one_car(0, motion_car()))}; },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.position, (std::array<float, 3>{1.5f, 2.25f, -3.75f}));
       EXPECT_EQ(f.gLat, 1.25f);
       EXPECT_EQ(f.gLong, -0.5f);
     }},
    {"motion_2026_sixteen_bit_g_forces", 2026, 23,
     [](const fp::Header& h) { return std::vector<Bytes>{fp::motion_packet(h, one_car(23, motion_car()))}; },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.position, (std::array<float, 3>{1.5f, 2.25f, -3.75f}));
       // The 2026 layout sends g-forces as scaled 16-bit integers, so the result is compared with
       // a small tolerance instead of exactly.
       EXPECT_FLOAT_EQ(f.gLat, 1.25f);
       EXPECT_FLOAT_EQ(f.gLong, -0.5f);
     }},
    {"session", 2024, 0,
     [](const fp::Header& h) {
       fp::SessionInfo s;
       s.trackLength = 5793;
       s.sessionType = 5;
       s.trackId = 13;
       return std::vector<Bytes>{fp::session_packet(h, s)};
     },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.trackLengthM, 5793.0f);
       EXPECT_EQ(f.sessionType, "Qualifying");
       EXPECT_EQ(f.track, "Suzuka");
     }},
    {"lap_data_player_in_slot_5", 2025, 5,
     [](const fp::Header& h) { return std::vector<Bytes>{fp::lap_data_packet(h, one_car(5, lap_car()))}; },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.lastLapMs, 95000u);
       EXPECT_EQ(f.currentLapMs, 12345u);
       EXPECT_EQ(f.sector1Ms, 62345u);
       EXPECT_EQ(f.sector2Ms, 31000u);
       EXPECT_EQ(f.lapDistance, 1234.5f);
       EXPECT_EQ(f.racePosition, 3);
       EXPECT_EQ(f.lapNumber, 4u);
       EXPECT_EQ(f.sector, 1);
       EXPECT_TRUE(f.lapInvalid);
       EXPECT_EQ(f.lapKind, "flying");
       // The best lap is not in the packet. The decoder derives it from the last lap time, here
       // the first one seen.
       EXPECT_EQ(f.bestLapMs, 95000u);
     }},
    {"participants_2024", 2024, 2,
     [](const fp::Header& h) {
       std::vector<fp::ParticipantCar> cars(3);
       cars[2].teamId = 8;
       cars[2].name = "Lando";
       return std::vector<Bytes>{fp::participants_packet(h, cars)};
     },
     [](const TelemetryFrame& f) { EXPECT_EQ(f.car, "McLaren"); }},
    {"participants_2026_wide_team_id", 2026, 0,
     [](const fp::Header& h) {
       std::vector<fp::ParticipantCar> cars(1);
       cars[0].teamId = 155;
       return std::vector<Bytes>{fp::participants_packet(h, cars)};
     },
     [](const TelemetryFrame& f) { EXPECT_EQ(f.car, "Konnersport"); }},
    {"car_setups", 2024, 1,
     [](const fp::Header& h) {
       fp::SetupCar s = fp::example_setup();
       // Setup values are rounded to two decimals: -3.4999 becomes -3.5, 0.125 becomes 0.13 and
       // 23.004 becomes 23.0.
       s.frontCamber = -3.4999f;
       s.rearToe = 0.125f;
       s.frontLeftTyrePressure = 23.004f;
       s.frontRightTyrePressure = 23.1f;
       s.rearLeftTyrePressure = 21.5f;
       s.rearRightTyrePressure = 21.6f;
       s.fuelLoad = std::numeric_limits<float>::quiet_NaN();
       return std::vector<Bytes>{fp::car_setups_packet(h, one_car(1, s))};
     },
     [](const TelemetryFrame& f) {
       // Fatal, because the setup is dereferenced on the next line.
       ASSERT_TRUE(f.setup);
       const CarSetup& s = *f.setup;
       EXPECT_EQ(s.frontWing, 24);
       EXPECT_EQ(s.rearWing, 18);
       EXPECT_EQ(s.diffOnThrottle, 60);
       EXPECT_EQ(s.diffOffThrottle, 52);
       EXPECT_EQ(s.frontCamber, -3.5f);
       EXPECT_EQ(s.rearCamber, -2.0f);
       EXPECT_EQ(s.frontToe, 0.05f);
       EXPECT_EQ(s.rearToe, 0.13f);
       EXPECT_EQ(s.frontSuspension, 30);
       EXPECT_EQ(s.rearSuspension, 8);
       EXPECT_EQ(s.frontAntiRollBar, 10);
       EXPECT_EQ(s.rearAntiRollBar, 5);
       EXPECT_EQ(s.frontRideHeight, 22);
       EXPECT_EQ(s.rearRideHeight, 50);
       EXPECT_EQ(s.brakePressure, 100);
       EXPECT_EQ(s.brakeBias, 56);
       EXPECT_EQ(s.engineBraking, 50);
       EXPECT_EQ(s.tyrePressures, (std::array<float, 4>{23.0f, 23.1f, 21.5f, 21.6f}));
       EXPECT_EQ(s.ballast, 6);
       EXPECT_EQ(s.fuelLoad, 0.0f);  // NaN in the packet
     }},
    {"car_telemetry", 2024, 0,
     [](const fp::Header& h) { return std::vector<Bytes>{fp::car_telemetry_packet(h, one_car(0, telemetry_car()))}; },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.speedKph, 287.0f);
       EXPECT_EQ(f.throttle, 0.75f);
       EXPECT_EQ(f.steer, -0.25f);
       EXPECT_EQ(f.brake, 0.5f);
       EXPECT_EQ(f.clutch, 0.4f);
       EXPECT_EQ(f.gear, -1);
       EXPECT_EQ(f.rpm, 11000.0f);
       EXPECT_TRUE(f.drs);
       // The packet lists the rear wheels first and the frame the front ones, so {400, 410, 500,
       // 510} turns into {500, 510, 400, 410}.
       EXPECT_EQ(f.brakeTemps, (std::array<float, 4>{500, 510, 400, 410}));
       EXPECT_EQ(f.tyreTemps, (std::array<float, 4>{95, 96, 90, 91}));
     }},
    {"car_status", 2024, 0,
     [](const fp::Header& h) {
       fp::StatusCar s;
       s.fuelInTank = 12.5f;
       s.maxRPM = 13000;
       s.visualTyreCompound = 17;
       s.tyresAgeLaps = 5;
       return std::vector<Bytes>{fp::car_status_packet(h, one_car(0, s))};
     },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.fuel, 12.5f);
       EXPECT_EQ(f.maxRpm, 13000.0f);
       EXPECT_EQ(f.tyreCompound, "Medium");
       EXPECT_EQ(f.tyreAgeLaps, 5);
     }},
    {"car_damage_2025", 2025, 3,
     [](const fp::Header& h) {
       fp::DamageCar d;
       d.tyresWear = {10.5f, 11.0f, 12.25f, 13.0f};  // RL RR FL FR
       return std::vector<Bytes>{fp::car_damage_packet(h, one_car(3, d))};
     },
     [](const TelemetryFrame& f) {
       EXPECT_EQ(f.tyreWear, (std::array<float, 4>{12.25f, 13.0f, 10.5f, 11.0f}));
     }},
    {"session_history", 2024, 0,
     [](const fp::Header& h) {
       // Lap 1 has no time and is left out, but the others keep their numbers from the position in
       // the list, 2 and 3. In lap 3 the zero sectors become absent values and the cleared flag
       // makes the lap invalid.
       std::vector<fp::HistoryLap> laps = {
           {0, 0, 0, 0, 0}, {91234, 30000, 61000, 234, 0x01}, {92000, 30500, 0, 0, 0x00}};
       return std::vector<Bytes>{fp::session_history_packet(h, 0, laps)};
     },
     [](const TelemetryFrame& f) {
       // Checked before the entries are indexed.
       ASSERT_EQ(f.officialLaps.size(), 2u);
       const OfficialLap& a = f.officialLaps[0];
       EXPECT_EQ(a.lapNumber, 2u);
       EXPECT_EQ(a.lapTimeMs, 91234u);
       EXPECT_EQ(a.sector1Ms, 30000u);
       EXPECT_EQ(a.sector2Ms, 61000u);  // minutes part 1
       EXPECT_EQ(a.sector3Ms, 234u);
       EXPECT_TRUE(a.valid);
       const OfficialLap& b = f.officialLaps[1];
       EXPECT_EQ(b.lapNumber, 3u);
       EXPECT_EQ(b.sector1Ms, 30500u);
       EXPECT_FALSE(b.sector2Ms);
       EXPECT_FALSE(b.sector3Ms);
       EXPECT_FALSE(b.valid);
     }},
};

INSTANTIATE_TEST_SUITE_P(Packets, F1SourceKinds, ::testing::ValuesIn(kKindCases), test::NameMember());

TEST(F1SourceTelemetry, PlayerValuesReorderedToFrontLeftFirst) {
  for (std::uint16_t format : {2024, 2025, 2026}) {
    F1Source src;
    // The slot lies near the end in the 24-car format and in the middle in the others, so the
    // entry size of each format is exercised.
    const std::uint8_t player = format == 2026 ? 23 : 7;
    const auto f = src.decode(fp::car_telemetry_packet(header(format, player), one_car(player, telemetry_car())));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->speedKph, 287.0f);
    EXPECT_EQ(f->throttle, 0.75f);
    EXPECT_EQ(f->steer, -0.25f);
    EXPECT_EQ(f->brake, 0.5f);
    EXPECT_EQ(f->clutch, 0.4f);
    EXPECT_EQ(f->gear, -1);
    EXPECT_EQ(f->rpm, 11000.0f);
    EXPECT_TRUE(f->drs);
    EXPECT_EQ(f->brakeTemps, (std::array<float, 4>{500, 510, 400, 410}));
    EXPECT_EQ(f->tyreTemps, (std::array<float, 4>{95, 96, 90, 91}));
  }
}

TEST(F1SourceTelemetry, NonFiniteFloatsReadAsZero) {
  F1Source src;
  fp::TelemetryCar t = telemetry_car();
  // NaN and both infinities must not get through to the frame, where they would spoil later
  // arithmetic; each is replaced by 0.
  t.throttle = std::numeric_limits<float>::quiet_NaN();
  t.steer = std::numeric_limits<float>::infinity();
  t.brake = -std::numeric_limits<float>::infinity();
  const auto f = src.decode(fp::car_telemetry_packet(header(), one_car(0, t)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->throttle, 0.0f);
  EXPECT_EQ(f->steer, 0.0f);
  EXPECT_EQ(f->brake, 0.0f);
}

// ---------------------------------------------------------------- tables

TEST(F1SourceSession, TrackAndSessionTypeTables) {
  struct Case {
    std::int8_t track;
    const char* trackName;
    std::uint8_t type;
    const char* typeName;
  };
  // Track ids are signed, so -1 reads as "Track #-1" and not as 255. Unknown ids keep their number
  // in the text, while unknown session types fall back to "Session". The types sit at the edges of
  // their groups: 1 and 4 are Practice, 10 and 14 Sprint Shootout, 15 and 17 Race.
  const Case cases[] = {
      {0, "Melbourne", 0, "Session"},
      {10, "Spa-Francorchamps", 1, "Practice"},
      {32, "Losail", 4, "Practice"},
      {33, "Track #33", 9, "Qualifying"},
      {35, "Track #35", 10, "Sprint Shootout"},
      {-1, "Track #-1", 14, "Sprint Shootout"},
      {39, "Silverstone Reverse", 15, "Race"},
      {40, "Red Bull Ring Reverse", 17, "Race"},
      {41, "Zandvoort Reverse", 18, "Time Trial"},
      {42, "Track #42", 19, "Session"},
      {-128, "Track #-128", 255, "Session"},
  };
  for (const Case& c : cases) {
    F1Source src;
    fp::SessionInfo s;
    s.trackId = c.track;
    s.sessionType = c.type;
    // A track length of 0 means unknown and must come out as no value.
    s.trackLength = 0;
    const auto f = frame_after(src, {fp::session_packet(header(), s)});
    EXPECT_EQ(f.track, c.trackName) << int(c.track);
    EXPECT_EQ(f.sessionType, c.typeName) << int(c.type);
    EXPECT_FALSE(f.trackLengthM);
  }
}

TEST(F1SourceParticipants, TeamTable) {
  struct Case {
    std::uint16_t format;
    std::uint16_t team;
    const char* text;
  };
  // The table depends on the format: team 0 is Mercedes in 2024 but "2026 team #0" from the 2026
  // layout on. There, 484 and 486 give McLaren, and an unlisted id keeps its number in the text.
  const Case cases[] = {
      {2024, 0, "Mercedes"},     {2024, 2, "Red Bull Racing"}, {2025, 6, "Racing Bulls"}, {2025, 9, "Sauber"},
      {2024, 104, "My Team"},    {2025, 255, "My Team"},       {2024, 42, "Team #42"},    {2025, 41, "F1 Generic"},
      {2024, 41, "F1 Generic"},  {2026, 155, "Konnersport"},   {2026, 484, "McLaren"},    {2027, 486, "McLaren"},
      {2026, 8, "2026 team #8"}, {2030, 0, "2026 team #0"},
  };
  for (const Case& c : cases) {
    F1Source src;
    std::vector<fp::ParticipantCar> cars(1);
    cars[0].teamId = c.team;
    const fp::Header h = header(c.format);
    // The case's header is passed on so that the blank packet uses the same layout as the
    // participants packet.
    const auto f = frame_after(src, {fp::participants_packet(h, cars)}, h);
    EXPECT_EQ(f.car, c.text) << c.format << " " << c.team;
  }
}

TEST(F1SourceStatus, CompoundTableAndMaxRpmKeptWhenZero) {
  struct Case {
    std::uint8_t visual;
    std::optional<std::string> text;
  };
  // Each compound follows a stored "Soft". An unknown code such as 19 or 0 must clear it and not
  // leave the old compound standing.
  const Case cases[] = {{7, "Inter"}, {8, "Wet"},         {16, "Soft"},     {17, "Medium"},
                        {18, "Hard"}, {19, std::nullopt}, {0, std::nullopt}};
  for (const Case& c : cases) {
    F1Source src;
    fp::StatusCar s;
    s.maxRPM = 12000;
    s.visualTyreCompound = 16;
    fp::StatusCar next;
    next.maxRPM = 0;
    next.visualTyreCompound = c.visual;
    const auto f = frame_after(
        src, {fp::car_status_packet(header(), one_car(0, s)), fp::car_status_packet(header(), one_car(0, next))});
    EXPECT_EQ(f.tyreCompound, c.text) << int(c.visual);
    // A maximum of 0 rpm is treated as missing, so 12000 from the first packet stays. This is the
    // opposite of how an unknown compound is handled.
    EXPECT_EQ(f.maxRpm, 12000.0f);
  }
}

// ---------------------------------------------------------------- lap rules

TEST(F1SourceLapData, BestLapFollowsTheSmallestCompletedLap) {
  // One source for all four steps, since the best lap is built up from packet to packet: 0 sets
  // nothing, 93000 replaces 95000, and the slower 96000 changes nothing.
  F1Source src;
  const std::uint32_t last[] = {0, 95000, 93000, 96000};
  const std::uint32_t best[] = {0, 95000, 93000, 93000};
  for (std::size_t i = 0; i < 4; ++i) {
    fp::LapDataCar l;
    l.lastLapTimeInMS = last[i];
    const auto f = frame_after(src, {fp::lap_data_packet(header(), one_car(0, l))});
    EXPECT_EQ(f.bestLapMs, best[i]) << i;
  }
}

TEST(F1SourceLapData, LapKindRules) {
  struct Step {
    Bytes event;  // empty: none
    std::uint8_t driverStatus;
    std::uint8_t pitStatus;
    const char* kind;
  };
  const fp::Header h = header();
  // The steps share one source, so the safety car state set by an event lasts into the following
  // steps and their order matters. Driver status 3 and 2 give "out" and "in" first; then comes the
  // pit status, then the safety car, and "flying" is what remains. Types 1 and 2 with event 0
  // switch the safety car on; event 3, "SEND" and "SSTA" switch it off.
  const std::vector<Step> steps = {
      {{}, 3, 1, "out"},
      {{}, 2, 1, "in"},
      {{}, 4, 1, "pit"},
      {{}, 4, 0, "flying"},
      {fp::safety_car_event(h, 1, 0), 4, 0, "sc"},
      {{}, 3, 0, "out"},  // driver status wins over the safety car
      {fp::safety_car_event(h, 1, 3), 4, 0, "flying"},
      {fp::safety_car_event(h, 2, 0), 1, 0, "sc"},  // virtual safety car
      {fp::event_packet(h, "SEND"), 1, 0, "flying"},
      {fp::safety_car_event(h, 1, 0), 1, 0, "sc"},
      {fp::safety_car_event(h, 1, 1), 1, 0, "sc"},  // returning: unchanged
      {fp::event_packet(h, "SSTA"), 1, 0, "flying"},
      {fp::safety_car_event(h, 3, 0), 1, 0, "flying"},  // formation lap
      {fp::event_packet(h, "FTLP"), 1, 0, "flying"},
  };
  F1Source src;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    fp::LapDataCar l;
    l.driverStatus = s.driverStatus;
    l.pitStatus = s.pitStatus;
    std::vector<Bytes> packets;
    // The event goes in before the lap data, so the lap is judged with the new safety car state.
    if (!s.event.empty()) packets.push_back(s.event);
    packets.push_back(fp::lap_data_packet(h, one_car(0, l)));
    const auto f = frame_after(src, packets);
    EXPECT_EQ(f.lapKind, s.kind) << "step " << i;
  }
}

TEST(F1SourceEvent, ShortEventIsIgnored) {
  F1Source src;
  Bytes scar = fp::safety_car_event(header(), 1, 0);
  // The 34 bytes end at offset 33, and the event type would be at 34. Reading it as 0 would mean
  // "deployed" and give "sc", so the whole event has to be dropped.
  scar.resize(34);  // no event type byte
  fp::LapDataCar l;
  const auto f = frame_after(src, {scar, fp::lap_data_packet(header(), one_car(0, l))});
  EXPECT_EQ(f.lapKind, "flying");
}

// ---------------------------------------------------------------- setups

TEST(F1SourceSetups, BothWingsZeroKeepsThePreviousSetup) {
  F1Source src;
  // A setup with both wings at 0 is taken as not sent, so the one received before stays in place.
  fp::SetupCar empty;
  const auto f = frame_after(src, {fp::car_setups_packet(header(), one_car(0, fp::example_setup())),
                                   fp::car_setups_packet(header(), one_car(0, empty))});
  ASSERT_TRUE(f.setup);
  EXPECT_EQ(f.setup->frontWing, 24);
}

TEST(F1SourceSetups, StrideBelowFiftyIsIgnored) {
  F1Source src;
  Bytes p = fp::car_setups_packet(header(), one_car(0, fp::example_setup()));
  // The entry size is worked out from the packet length: 1111 bytes less 29 for the header and 4
  // for the trailer leaves 1078, or 49 for each of 22 cars. That is one byte short of an entry.
  p.resize(29 + 22 * 49 + 4);
  const auto f = frame_after(src, {p});
  EXPECT_FALSE(f.setup);
}

// ---------------------------------------------------------------- history

TEST(F1SourceHistory, OtherCarChangesNothingShortOrEmptyClears) {
  F1Source src;
  const std::vector<fp::HistoryLap> laps = {{90000, 30000, 30000, 30000, 1}};
  auto f = frame_after(src, {fp::session_history_packet(header(), 0, laps)});
  ASSERT_EQ(f.officialLaps.size(), 1u);
  EXPECT_EQ(f.officialLaps[0].lapNumber, 1u);

  // Car 4 is not the player, who is in slot 0. Its empty history must not wipe the player's laps.
  f = frame_after(src, {fp::session_history_packet(header(), 4, {})});
  EXPECT_EQ(f.officialLaps.size(), 1u) << "another car's history";

  Bytes shortp = fp::session_history_packet(header(), 0, laps);
  // Too short to hold the history's own header. For the player's car this clears the stored laps
  // and does not keep them.
  shortp.resize(30);
  f = frame_after(src, {shortp});
  EXPECT_TRUE(f.officialLaps.empty()) << "shorter than 31 bytes";

  // Fills the list again first, so that the next packet has something to clear.
  f = frame_after(src, {fp::session_history_packet(header(), 0, laps)});
  ASSERT_EQ(f.officialLaps.size(), 1u);
  // The last argument overrides the lap count: the entry is in the packet, but the count says 0,
  // and the count wins.
  f = frame_after(src, {fp::session_history_packet(header(), 0, laps, 0)});
  EXPECT_TRUE(f.officialLaps.empty()) << "0 laps";
}

TEST(F1SourceHistory, LapCountCappedAndEntriesInsideThePacketOnly) {
  F1Source src;
  std::vector<fp::HistoryLap> laps(100, fp::HistoryLap{80000, 1, 1, 1, 1});
  // The count claims 250 laps although 100 entries are sent, so the decoder must not trust it
  // beyond the 100 that a packet can hold.
  Bytes p = fp::session_history_packet(header(), 0, laps, 250);
  auto f = frame_after(src, {p});
  EXPECT_EQ(f.officialLaps.size(), 100u);
  EXPECT_EQ(f.officialLaps.back().lapNumber, 100u);

  // Entries of 14 bytes start at offset 36, so the fourth begins at 78 and its 4-byte lap time
  // ends at 82, the new length.
  p.resize(36 + 14 * 3 + 4);  // lap time of the 4th entry just inside, its sectors outside
  f = frame_after(src, {p});
  ASSERT_EQ(f.officialLaps.size(), 4u);
  EXPECT_EQ(f.officialLaps[3].lapTimeMs, 80000u);
  EXPECT_FALSE(f.officialLaps[3].sector1Ms);
  // The flag byte lies past the end and counts as not set, so the lap is kept but is not valid.
  EXPECT_FALSE(f.officialLaps[3].valid);
}

// ---------------------------------------------------------------- ghosts

struct GhostSetup {
  fp::Header h;
  std::vector<Bytes> packets;
};

// Time trial packet, participants with names, lap data naming the ghosts and
// the per-car entries of the ghosts.
std::vector<Bytes> time_trial_packets(const fp::Header& h, std::uint8_t pb, std::uint8_t rival, std::uint8_t pb_set_car,
                                      std::uint8_t rival_set_car) {
  fp::TimeTrialSet pb_set;
  // The data set names its own car, which may differ from the ghost index in the lap data. The
  // tests use that to check when its times apply.
  pb_set.carIdx = pb_set_car;
  pb_set.lapTimeInMS = 88000;
  pb_set.sector1TimeInMS = 29000;
  // Zero stands for a missing sector and must come out as no value.
  pb_set.sector2TimeInMS = 0;
  pb_set.sector3TimeInMS = 30000;
  fp::TimeTrialSet rival_set;
  rival_set.carIdx = rival_set_car;
  rival_set.lapTimeInMS = 87000;
  rival_set.sector1TimeInMS = 28000;
  rival_set.sector2TimeInMS = 29000;
  rival_set.sector3TimeInMS = 30000;

  const std::size_t n = fp::car_count(h.format);
  std::vector<fp::ParticipantCar> people(n);
  std::vector<fp::LapDataCar> laps(n);
  std::vector<fp::MotionCar> motion(n);
  std::vector<fp::TelemetryCar> tele(n);
  // Each car's values are derived from its slot, so car 3 has speed 103, distance 300 and last lap
  // 90003. Data taken from a wrong slot is then visible.
  for (std::size_t i = 0; i < n; ++i) {
    people[i].name = "Driver " + std::to_string(i);
    people[i].teamId = static_cast<std::uint16_t>(i % 10);
    laps[i].lastLapTimeInMS = static_cast<std::uint32_t>(90000 + i);
    laps[i].currentLapTimeInMS = static_cast<std::uint32_t>(1000 * i);
    laps[i].lapDistance = 100.0f * static_cast<float>(i);
    motion[i].worldPosition = {static_cast<float>(i), 0.5f, -static_cast<float>(i)};
    tele[i].speed = static_cast<std::uint16_t>(100 + i);
    tele[i].throttle = 0.5f;
    tele[i].brake = 0.25f;
    tele[i].steer = -0.125f;
    tele[i].gear = 5;
    tele[i].engineRPM = static_cast<std::uint16_t>(9000 + i);
  }
  // An index of 255 means that there is no such ghost, so the name is changed only if the slot
  // exists. The padding checks trimming, and a name of white space alone must count as no name.
  if (pb < n) people[pb].name = "  Ghosty  ";
  if (rival < n) people[rival].name = " \t ";
  // Telemetry comes last because it is the packet that yields a frame; by then the names, lap data
  // and positions of the ghosts are stored.
  return {fp::time_trial_packet(h, {}, pb_set, rival_set), fp::participants_packet(h, people),
          fp::lap_data_packet(h, laps, pb, rival), fp::motion_packet(h, motion), fp::car_telemetry_packet(h, tele)};
}

TEST(F1SourceGhosts, PersonalBestOnlyWithTheDataSetTimes) {
  F1Source src;
  const fp::Header h = header();
  // The rival index is 255, so one ghost is expected even though the rival data set names car 9.
  const auto f = feed(src, time_trial_packets(h, 3, 255, 3, 9));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->ghosts.size(), 1u);
  const GhostCar& g = f->ghosts[0];
  EXPECT_EQ(g.role, GhostRole::PbGhost);
  EXPECT_EQ(g.name, "Ghosty");
  EXPECT_EQ(g.car, "Williams");
  // The time comes from the data set, because its car matches the ghost. The lap data of slot 3
  // would have given 90003.
  EXPECT_EQ(g.lapTimeMs, 88000u);
  EXPECT_EQ(g.sectorMs[0], 29000u);
  EXPECT_FALSE(g.sectorMs[1]);
  EXPECT_EQ(g.sectorMs[2], 30000u);
  EXPECT_EQ(g.lapDistance, 300.0f);
  EXPECT_EQ(g.currentLapMs, 3000u);
  EXPECT_EQ(g.speedKph, 103.0f);
  EXPECT_EQ(g.throttle, 0.5f);
  EXPECT_EQ(g.brake, 0.25f);
  EXPECT_EQ(g.steer, -0.125f);
  EXPECT_EQ(g.gear, 5);
  EXPECT_EQ(g.rpm, 9003.0f);
  EXPECT_EQ(g.position, (std::array<float, 3>{3.0f, 0.5f, -3.0f}));
}

TEST(F1SourceGhosts, RivalWithoutMatchingDataSetUsesItsLapDataTime) {
  F1Source src;
  const fp::Header h = header(2025);
  // The rival is car 2 but its data set names car 7. The set is therefore not used: the lap time
  // falls back to 90000 + 2 from the lap data, and no sectors are known.
  const auto f = feed(src, time_trial_packets(h, 1, 2, 1, 7));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->ghosts.size(), 2u);
  EXPECT_EQ(f->ghosts[0].role, GhostRole::PbGhost);
  const GhostCar& r = f->ghosts[1];
  EXPECT_EQ(r.role, GhostRole::Rival);
  EXPECT_FALSE(r.name) << "a name of only white space is no name";
  EXPECT_EQ(r.car, "Red Bull Racing");
  EXPECT_EQ(r.lapTimeMs, 90002u);
  EXPECT_EQ(r.sectorMs, (std::array<std::optional<std::uint32_t>, 3>{}));
}

TEST(F1SourceGhosts, Format2026ShiftedTimeTrialFields) {
  F1Source src;
  const fp::Header h = header(2026, 0);
  // Both ghosts sit in the last two of the 24 slots. Slot 23 has team 23 % 10 = 3, and slot 22 has
  // speed 100 + 22 = 122.
  const auto f = feed(src, time_trial_packets(h, 23, 22, 23, 22));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->ghosts.size(), 2u);
  EXPECT_EQ(f->ghosts[0].lapTimeMs, 88000u);
  EXPECT_EQ(f->ghosts[0].car, "2026 team #3");
  EXPECT_EQ(f->ghosts[1].lapTimeMs, 87000u);
  EXPECT_EQ(f->ghosts[1].sectorMs[1], 29000u);
  EXPECT_EQ(f->ghosts[1].speedKph, 122.0f);
}

// A format change from 24 to 22 cars under one session id shrinks the car
// tables; a ghost index that pointed past the new end must be dropped.
TEST(F1SourceGhosts, IndexesRecheckedWhenTheCarTablesShrink) {
  F1Source src;
  const auto f24 = feed(src, time_trial_packets(header(2026), 23, 22, 23, 22));
  ASSERT_TRUE(f24);
  ASSERT_EQ(f24->ghosts.size(), 2u);

  // The session id is the same as before, so the new-session reset does not run and the stored
  // ghost indexes 23 and 22 survive until they are checked against 22 cars.
  const fp::Header h22 = header(2025);
  fp::TelemetryCar t;
  t.speed = 10;
  const auto f22 = src.decode(fp::car_telemetry_packet(h22, one_car(0, t)));
  ASSERT_TRUE(f22);
  EXPECT_TRUE(f22->ghosts.empty());
  EXPECT_EQ(f22->speedKph, 10.0f);
  // Motion and lap data of the smaller format after the change stay inside the tables too.
  EXPECT_FALSE(src.decode(fp::motion_packet(h22, {})));
  EXPECT_FALSE(src.decode(fp::lap_data_packet(h22, {}, 255, 255)));
}

TEST(F1SourceGhosts, NameCutAtTheEntryEndAndDecodedLossily) {
  F1Source src;
  const fp::Header h = header(2025);  // 32-byte name field
  std::vector<fp::ParticipantCar> people(2);
  people[1].name = std::string(40, 'A');  // fills the field: no zero byte in it
  // The valid two-byte character must stay, while the lone 0xFF becomes the replacement character,
  // EF BF BD in UTF-8. The literal is split so that the escape does not run on into further text.
  people[0].name =
      "Jos\xC3\xA9 \xFF"
      "x";
  // Cars 0 and 1 are named as the personal best and the rival, since names appear in a frame only
  // through ghosts.
  const std::vector<Bytes> packets = {fp::participants_packet(h, people), fp::lap_data_packet(h, {}, 0, 1)};
  feed(src, packets);
  const auto f = src.decode(fp::car_telemetry_packet(h, {}));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->ghosts.size(), 2u);
  EXPECT_EQ(f->ghosts[0].name, "Jos\xC3\xA9 \xEF\xBF\xBDx");
  // 32 name bytes, then the next entry fields that are not zero; cut at the entry's end.
  ASSERT_TRUE(f->ghosts[1].name);
  EXPECT_EQ(f->ghosts[1].name->substr(0, 32), std::string(32, 'A'));
  EXPECT_LE(f->ghosts[1].name->size(), 48u);
}

// ---------------------------------------------------------------- short packets

// A session packet too short to hold the track leaves the stored track alone
// (it must not turn into track 0, "Melbourne").
TEST(F1SourceShortPackets, SessionTooShortForTheTrackKeepsIt) {
  F1Source src;
  fp::SessionInfo s;
  s.trackId = 7;
  s.sessionType = 18;
  s.trackLength = 5891;
  auto f = frame_after(src, {fp::session_packet(header(), s)});
  ASSERT_EQ(f.track, "Silverstone");

  // The track byte is at offset 36, so a packet of 36 bytes still ends just before it. Each length
  // stops short of the track but holds a different share of the fields ahead of it.
  for (std::size_t length : {29u, 33u, 34u, 35u, 36u}) {
    Bytes p = fp::session_packet(header(), s);
    p.resize(length);
    // Clears all payload bytes that are left. A decoder that reads them gets 0, which is a real
    // track number, so a wrong read would be noticed.
    std::fill(p.begin() + 29, p.end(), 0);
    f = frame_after(src, {p});
    EXPECT_EQ(f.track, "Silverstone") << length;
  }
  // The frame is from the last round, whose 36 bytes include the type at offset 35, now 0.
  EXPECT_EQ(f.sessionType, "Session") << "36 bytes hold the session type";
  Bytes p = fp::session_packet(header(), s);
  p.resize(35);  // holds the track length only
  std::fill(p.begin() + 29, p.end(), 0);
  // The full packet goes first to restore the type and the length that the loop has overwritten.
  f = frame_after(src, {fp::session_packet(header(), s), p});
  EXPECT_EQ(f.sessionType, "Time Trial");
  EXPECT_FALSE(f.trackLengthM) << "a zero track length that is in the packet still clears it";
}

TEST(F1SourceShortPackets, NoCarRoomReadsZeroNotTheTrailer) {
  F1Source src;
  fp::LapDataCar l = lap_car();
  const auto full = frame_after(src, {fp::lap_data_packet(header(), one_car(0, l), 255, 255)});
  EXPECT_EQ(full.lapNumber, 4u);
  // 29-byte header + 2 trailer + 10 bytes: room for less than one byte per car.
  Bytes p = fp::lap_data_packet(header(), one_car(0, l), 255, 255);
  // Ten bytes for 22 cars give an entry size of 0 in whole numbers. The fields must then read as 0
  // and not pick up the ghost indexes in the trailer.
  p.resize(41);
  const auto f = frame_after(src, {p});
  EXPECT_EQ(f.lapNumber, 0u);
  EXPECT_EQ(f.lastLapMs, 0u);
  // The best lap is kept from the full packet, because a last lap of 0 does not count as a
  // completed lap.
  EXPECT_EQ(f.bestLapMs, 95000u);
}

TEST(F1SourceShortPackets, EveryKindAtEveryLengthNeverReadsOutside) {
  // 21 and 23 are the last slots of the two layouts, so the player's entry has the highest offsets
  // and is the first to be lost when a packet is cut.
  const fp::Header h = header(2024, 21);
  const fp::Header wide = header(2026, 23);
  std::vector<Bytes> full;
  for (const fp::Header& hh : {h, wide}) {
    const auto tt = time_trial_packets(hh, 1, 2, 1, 2);
    full.insert(full.end(), tt.begin(), tt.end());
    fp::SessionInfo s;
    full.push_back(fp::session_packet(hh, s));
    full.push_back(fp::car_setups_packet(hh, std::vector<fp::SetupCar>(24, fp::example_setup())));
    full.push_back(fp::car_status_packet(hh, std::vector<fp::StatusCar>(24)));
    full.push_back(fp::car_damage_packet(hh, std::vector<fp::DamageCar>(24)));
    full.push_back(
        fp::session_history_packet(hh, hh.playerCarIndex, std::vector<fp::HistoryLap>(100, {9, 9, 9, 9, 1})));
    full.push_back(fp::safety_car_event(hh, 1, 0));
  }
  // One source takes all the cut packets in turn, so each is also decoded on top of whatever state
  // the earlier ones left.
  F1Source src;
  std::size_t frames = 0;
  for (const Bytes& p : full) {
    for (std::size_t len = 0; len <= p.size(); ++len) {
      // A copy of exactly this length, so that a read past the end leaves the vector's data and
      // does not land in the rest of the full packet. Memory checkers can then report it.
      const Bytes cut(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(len));
      if (src.decode(cut)) ++frames;
    }
  }
  // Guards against a run in which everything was turned down; the uncut telemetry packets at least
  // have to yield frames.
  EXPECT_GT(frames, 0u);
}

}  // namespace
}  // namespace velomark
