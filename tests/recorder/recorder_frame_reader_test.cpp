// Reading frames back from JSON, as the replay tool does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "telemetry/frame_json.h"
#include "telemetry/frame_reader.h"

namespace velomark {
namespace {

// Checks that frames survive the trip to JSON text and back, and that faulty text is refused with
// a useful message. One test writes a well-filled frame, reads it and writes it again; the others
// hand literal JSON to read_frame_json. Its result holds either a frame or an error text, so the
// tests ask ok() before they look inside.
TelemetryFrame full_frame() {
  TelemetryFrame f;
  f.game = GameId::Acc;
  f.sessionUid = "acc-17";
  f.track = "Spa";
  // The quotes must be escaped on writing and unescaped on reading.
  f.car = "Porsche \"992\"";
  f.sessionType = "Race";
  f.speedKph = 250.0f;
  f.rpm = 8123.5f;
  f.maxRpm = 9000.0f;
  f.gear = -1;
  f.throttle = 0.1f;
  f.brake = 0.25f;
  f.clutch = 0.0f;
  f.steer = -0.333f;
  f.drs = true;
  // The largest 32-bit unsigned value, which a signed 32-bit integer or a float on the way would
  // not carry exactly.
  f.lapNumber = 4294967295u;
  f.lapDistance = -1.5f;
  f.currentLapMs = 12345;
  f.lastLapMs = 83456;
  f.bestLapMs = 83000;
  f.sector = 2;
  f.sector1Ms = 30000;
  f.sector2Ms = 31000;
  f.lapInvalid = true;
  f.racePosition = 3;
  f.position = {1.5f, -2.0f, 1e-7f};
  f.gLat = 1.25f;
  f.gLong = -0.5f;
  f.tyreTemps = {80, 81, 82, 83};
  f.brakeTemps = std::array<float, 4>{300, 301, 302, 303};
  f.tyreWear = std::array<float, 4>{1.5f, 2, 3, 4};
  f.tyreCompound = "dry";
  f.tyreAgeLaps = 7;
  f.fuel = 42.5f;
  f.setup =
      CarSetup{.frontWing = 255, .frontCamber = -3.5f, .tyrePressures = {23.1f, 23.2f, 22.9f, 23.0f}, .fuelLoad = 20};
  f.trackLengthM = 7004.0f;
  f.lapKind = "out";
  GhostCar g;
  g.role = GhostRole::Rival;
  g.name = "Max";
  g.lapTimeMs = 90000;
  g.sectorMs = {30000, std::nullopt, 29000};
  g.lapDistance = 120.5f;
  g.gear = 5;
  g.position = {1, 2, 3};
  f.ghosts.push_back(g);
  // A ghost with nothing set shows that an absent role comes back absent instead of as some
  // default role.
  f.ghosts.push_back(GhostCar{});
  return f;
}

TEST(FrameReader, ReadsBackWhatTheFrameWriterWrites) {
  const TelemetryFrame f = full_frame();
  const std::string text = frame_to_json(f);
  auto back = read_frame_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Comparing the two texts covers every member that the writer puts out, without a field-by-field
  // list. A member the writer left out would go unnoticed here.
  EXPECT_EQ(frame_to_json(*back), text);
  EXPECT_EQ(back->lapNumber, 4294967295u);
  ASSERT_EQ(back->ghosts.size(), 2u);
  EXPECT_EQ(back->ghosts[0].role, GhostRole::Rival);
  EXPECT_FALSE(back->ghosts[1].role);
}

TEST(FrameReader, RecorderOnlyMembersAndDefaults) {
  auto f = read_frame_json(R"({"game":"forza_horizon","sessionUid":"fh","gameTimeMs":5000,
        "officialLaps":[{"lapNumber":2,"lapTimeMs":84001,"sector1Ms":30000,"sector2Ms":null,"valid":false}],
        "unknownMember":{"a":[1,2]}})");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->game, GameId::ForzaHorizon);
  // The text says gameTimeMs, yet the value lands in gameClockMs; the second input below shows
  // that the reader takes that name as well.
  EXPECT_EQ(f->gameClockMs, 5000u);
  ASSERT_EQ(f->officialLaps.size(), 1u);
  EXPECT_EQ(f->officialLaps[0].lapNumber, 2u);
  EXPECT_EQ(f->officialLaps[0].lapTimeMs, 84001u);
  EXPECT_EQ(f->officialLaps[0].sector1Ms, 30000u);
  EXPECT_FALSE(f->officialLaps[0].sector2Ms);
  EXPECT_FALSE(f->officialLaps[0].sector3Ms);
  EXPECT_FALSE(f->officialLaps[0].valid);
  EXPECT_EQ(f->lapNumber, 0u);
  EXPECT_FALSE(f->track);
  EXPECT_TRUE(f->ghosts.empty());

  auto clock = read_frame_json(R"({"game":"acc","gameClockMs":7})");
  ASSERT_TRUE(clock.ok());
  EXPECT_EQ(clock->gameClockMs, 7u);
}

TEST(FrameReader, NullFloatReadsAsNaN) {
  auto f = read_frame_json(R"({"game":"f1_24","speedKph":null,"fuel":null})");
  ASSERT_TRUE(f.ok()) << f.error();
  // A plain float has no absent state, so null becomes NaN, while the optional fuel becomes empty.
  EXPECT_TRUE(std::isnan(f->speedKph));
  EXPECT_FALSE(f->fuel);
}

TEST(FrameReader, BadInputNamesTheProblem) {
  // 4294967296, 128 and 256 are each one above the largest value accepted. For nested members the
  // fragment holds the path, with array positions counted from 0, as in ghosts.0.role.
  const struct {
    const char* text;
    const char* fragment;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"game\":\"f1_24\"", "not valid JSON"},
      {"[1,2]", "a frame must be a JSON object"},
      {"{}", "member 'game' is missing"},
      {R"({"game":"gt7"})", "member 'game' must be one of"},
      {R"({"game":"f1_24","lapNumber":-1})", "member 'lapNumber' must be an integer from 0 to 4294967295"},
      {R"({"game":"f1_24","lapNumber":4294967296})", "member 'lapNumber'"},
      {R"({"game":"f1_24","lapNumber":1.5})", "member 'lapNumber'"},
      {R"({"game":"f1_24","gear":128})", "member 'gear' must be an integer from -128 to 127"},
      {R"({"game":"f1_24","speedKph":"fast"})", "member 'speedKph' must be a number or null"},
      {R"({"game":"f1_24","position":[1,2]})", "member 'position' must be an array of 3 numbers"},
      {R"({"game":"f1_24","lapKind":"warmup"})", "member 'lapKind'"},
      {R"({"game":"f1_24","ghosts":[{"role":"leader"}]})", "member 'ghosts.0.role'"},
      {R"({"game":"f1_24","setup":{"frontWing":256}})", "member 'setup.frontWing'"},
      {R"({"game":"f1_24","officialLaps":[{"valid":1}]})", "member 'officialLaps.0.valid' must be true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = read_frame_json(c.text);
    // A text wrongly accepted ends the whole test here, before error() is asked for; later cases
    // then do not run.
    ASSERT_FALSE(f.ok());
    EXPECT_NE(f.error().find(c.fragment), std::string::npos) << f.error();
  }
}

}  // namespace
}  // namespace velomark
