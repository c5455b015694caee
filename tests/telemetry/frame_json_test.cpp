/*
 * Pins the JSON that telemetry frames, ghost cars and car setups are written as: member names and
 * order, the spelling of floats, and when a value is null or its member left out. Some tests
 * compare the exact text; others parse it back with nlohmann's ordered_json, which keeps members
 * in written order, and check single values. The tests that need a filled frame start from one
 * shared sample, built anew on each call so that a test can change its copy freely. The last test
 * covers the words, labels and numeric values of the game ids.
 */
#include "telemetry/frame_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/sample_records.h"
#include "telemetry/source.h"

namespace velomark {
namespace {

using nlohmann::ordered_json;

// JSON has no spelling for NaN or infinity, so these two stand for the floats that must come out
// as null.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using test::sample_setup;

// ExactTextOfAFullFrame spells out these values literally, so a change here must be repeated in
// its text. tyreWear stays unset and ghosts stays empty, which lets that test show a null member
// next to an omitted one.
TelemetryFrame sample_frame() {
  TelemetryFrame f;
  f.game = GameId::F1_25;
  f.sessionUid = "00000000deadbeef";
  f.track = "Silverstone";
  f.car = "McLaren";
  f.sessionType = "Time Trial";
  f.speedKph = 250.0f;
  f.rpm = 11000.5f;
  f.maxRpm = 13000.0f;
  f.gear = -1;
  f.throttle = 0.3f;
  f.brake = 0.0f;
  f.clutch = 0.0f;
  // Negative zero equals 0.0f in a comparison, so only the written text, "-0.0", can show that the
  // sign is kept.
  f.steer = -0.0f;
  f.drs = true;
  f.lapNumber = 3;
  f.lapDistance = 1234.5f;
  f.currentLapMs = 45000;
  f.lastLapMs = 88123;
  f.bestLapMs = 87000;
  f.sector = 1;
  f.sector1Ms = 29000;
  f.sector2Ms = 0;
  f.lapInvalid = false;
  f.racePosition = 4;
  f.position = {100.25f, 5.0f, -250.75f};
  f.gLat = 1.5f;
  f.gLong = -0.25f;
  f.tyreTemps = {90.0f, 91.0f, 88.5f, 89.0f};
  f.brakeTemps = std::array<float, 4>{500.0f, 510.0f, 400.0f, 405.0f};
  f.tyreCompound = "Soft";
  f.tyreAgeLaps = 2;
  f.fuel = 10.5f;
  f.setup = sample_setup();
  f.trackLengthM = 5891.0f;
  f.lapKind = "flying";
  f.gameClockMs = 999;                      // never written
  f.officialLaps.push_back(OfficialLap{});  // never written
  return f;
}

// Comparing the whole text catches what a parsed comparison would hide: whole floats keep their
// ".0" (250.0) while integers have none, and 0.3f is written as 0.3, not with the digits of its
// widened double. A sector2Ms of 0 stays 0 and does not turn into null.
TEST(FrameJson, ExactTextOfAFullFrame) {
  EXPECT_EQ(frame_to_json(sample_frame()),
            R"({"game":"f1_25","sessionUid":"00000000deadbeef","track":"Silverstone","car":"McLaren",)"
            R"("sessionType":"Time Trial","speedKph":250.0,"rpm":11000.5,"maxRpm":13000.0,"gear":-1,)"
            R"("throttle":0.3,"brake":0.0,"clutch":0.0,"steer":-0.0,"drs":true,"lapNumber":3,)"
            R"("lapDistance":1234.5,"currentLapMs":45000,"lastLapMs":88123,"bestLapMs":87000,"sector":1,)"
            R"("sector1Ms":29000,"sector2Ms":0,"lapInvalid":false,"racePosition":4,)"
            R"("position":[100.25,5.0,-250.75],"gLat":1.5,"gLong":-0.25,"tyreTemps":[90.0,91.0,88.5,89.0],)"
            R"("brakeTemps":[500.0,510.0,400.0,405.0],"tyreWear":null,"tyreCompound":"Soft","tyreAgeLaps":2,)"
            R"("fuel":10.5,"setup":{"frontWing":5,"rearWing":7,"diffOnThrottle":60,"diffOffThrottle":55,)"
            R"("frontCamber":-3.5,"rearCamber":-2.0,"frontToe":0.05,"rearToe":0.2,"frontSuspension":11,)"
            R"("rearSuspension":3,"frontAntiRollBar":10,"rearAntiRollBar":4,"frontRideHeight":3,)"
            R"("rearRideHeight":6,"brakePressure":100,"brakeBias":56,"engineBraking":50,)"
            R"("tyrePressures":[23.5,23.4,21.7,21.6],"ballast":6,"fuelLoad":12.34},"trackLengthM":5891.0,)"
            R"("lapKind":"flying"})");
}

TEST(FrameJson, EmptyFrameWritesNullsNotOmissions) {
  // Plain nlohmann::json sorts its keys; ordered_json keeps the written order, so the last entry
  // really is the last member written.
  const ordered_json j = ordered_json::parse(frame_to_json(TelemetryFrame{}));
  ASSERT_EQ(j.size(), 36u);
  EXPECT_EQ(std::prev(j.end()).key(), "lapKind");
  for (const char* member : {"track", "car", "sessionType", "brakeTemps", "tyreWear", "tyreCompound", "tyreAgeLaps",
                             "fuel", "setup", "trackLengthM", "lapKind"}) {
    EXPECT_TRUE(j.contains(member)) << member;
    EXPECT_TRUE(j[member].is_null()) << member;
  }
  // An empty ghost list drops its member altogether, unlike the unset values above, which stay as
  // null. That makes 36 members here and 37 once there is a ghost.
  EXPECT_FALSE(j.contains("ghosts"));
  EXPECT_FALSE(j.contains("gameClockMs"));
  EXPECT_FALSE(j.contains("officialLaps"));
  EXPECT_EQ(j["game"], "f1_24");
}

TEST(FrameJson, MemberOrderFollowsTheRecord) {
  TelemetryFrame f = sample_frame();
  // One default ghost is enough to make the optional last member appear.
  f.ghosts.push_back(GhostCar{});
  const ordered_json j = ordered_json::parse(frame_to_json(f));
  const char* order[] = {"game",         "sessionUid",  "track",     "car",         "sessionType",  "speedKph",
                         "rpm",          "maxRpm",      "gear",      "throttle",    "brake",        "clutch",
                         "steer",        "drs",         "lapNumber", "lapDistance", "currentLapMs", "lastLapMs",
                         "bestLapMs",    "sector",      "sector1Ms", "sector2Ms",   "lapInvalid",   "racePosition",
                         "position",     "gLat",        "gLong",     "tyreTemps",   "brakeTemps",   "tyreWear",
                         "tyreCompound", "tyreAgeLaps", "fuel",      "setup",       "trackLengthM", "lapKind",
                         "ghosts"};
  // This must stop the test on a mismatch: the loop below indexes order, which has 37 entries,
  // once for each parsed member.
  ASSERT_EQ(j.size(), 37u);
  std::size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++i) EXPECT_EQ(it.key(), order[i]);
}

// A bad element becomes null in its own place, so the array keeps its four corners. An array that
// is set but holds bad elements thus differs from an unset one, which is null as a whole.
TEST(FrameJson, NonFiniteFloatsAreNullElementByElement) {
  TelemetryFrame f;
  f.speedKph = kNaN;
  f.tyreTemps = {80.0f, kInf, 81.0f, 82.0f};
  f.tyreWear = std::array<float, 4>{1.0f, -kInf, kNaN, 2.5f};
  f.fuel = kNaN;
  f.trackLengthM = kInf;
  const ordered_json j = ordered_json::parse(frame_to_json(f));
  EXPECT_TRUE(j["speedKph"].is_null());
  EXPECT_EQ(j["tyreTemps"].dump(), "[80.0,null,81.0,82.0]");
  EXPECT_EQ(j["tyreWear"].dump(), "[1.0,null,null,2.5]");
  EXPECT_TRUE(j["fuel"].is_null());
  EXPECT_TRUE(j["trackLengthM"].is_null());
}

TEST(FrameJson, GhostCars) {
  TelemetryFrame f;
  GhostCar pb;
  pb.role = GhostRole::PbGhost;
  pb.name = "Me";
  pb.lapTimeMs = 80000;
  // Each of the three sectors is unset on its own, so the text has [null,null,null] and not a
  // single null.
  pb.sectorMs = {std::nullopt, std::nullopt, std::nullopt};
  pb.gear = 7;
  pb.speedKph = 300.5f;
  GhostCar unset;  // never given a role
  f.ghosts = {pb, unset};
  // Serializing one ghost straight into a string gives its exact text without the frame around it;
  // the frame is parsed separately below.
  std::string out;
  JsonWriter w(out);
  serialize_ghost_car(pb, w);
  EXPECT_EQ(out, R"({"role":"pb_ghost","name":"Me","car":null,"lapTimeMs":80000,"sectorMs":[null,null,null],)"
                 R"("lapDistance":0.0,"currentLapMs":0,"speedKph":300.5,"throttle":0.0,"brake":0.0,"steer":0.0,)"
                 R"("gear":7,"rpm":0.0,"position":[0.0,0.0,0.0]})");
  const ordered_json j = ordered_json::parse(frame_to_json(f));
  ASSERT_EQ(j["ghosts"].size(), 2u);
  // A ghost without a role is still written with all 14 members, only its role being null.
  EXPECT_TRUE(j["ghosts"][1]["role"].is_null());
  EXPECT_EQ(j["ghosts"][1].size(), 14u);
}

TEST(FrameJson, StringEscapes) {
  TelemetryFrame f;
  f.sessionUid = std::string("q\"b\\s/\x01\x1f\b\t\n\f\r\xc3\xa9", 15);
  const std::string text = frame_to_json(f);
  EXPECT_NE(text.find(R"("sessionUid":"q\"b\\s/\u0001\u001f\b\t\n\f\r)"
                      "\xc3\xa9\""),
            std::string::npos)
      << text;
  EXPECT_EQ(ordered_json::parse(text)["sessionUid"], f.sessionUid);
}

// Every float written reads back as the same 32-bit value, and every other member as itself.
TEST(FrameJson, RoundTripThroughAJsonReader) {
  TelemetryFrame f = sample_frame();
  f.speedKph = 312.48f;
  // One third has no finite decimal form, so this checks that enough digits are written to recover
  // the exact float.
  f.throttle = 1.0f / 3.0f;
  f.lapDistance = -0.0001f;
  f.gLat = 1e-7f;
  // 2^24 + 1 does not fit a float's 24-bit significand; the literal itself rounds to 16777216, and
  // that is the value that must come back.
  f.rpm = 16777217.0f;
  GhostCar rival;
  rival.role = GhostRole::Rival;
  rival.name = "Rival";
  rival.car = "Ferrari";
  rival.sectorMs = {31000u, std::nullopt, 29000u};
  rival.position = {0.1f, 0.2f, 0.3f};
  f.ghosts.push_back(rival);
  const ordered_json j = ordered_json::parse(frame_to_json(f));
  // The parser holds numbers as doubles, so they are narrowed to float before comparing. The text
  // 0.3, for example, gives the double 0.3, which differs from 0.3f until it is cast.
  auto f32 = [](const ordered_json& v) { return static_cast<float>(std::stod(v.dump())); };
  EXPECT_EQ(f32(j["speedKph"]), f.speedKph);
  EXPECT_EQ(f32(j["throttle"]), f.throttle);
  EXPECT_EQ(f32(j["lapDistance"]), f.lapDistance);
  EXPECT_EQ(f32(j["gLat"]), f.gLat);
  EXPECT_EQ(f32(j["rpm"]), f.rpm);
  EXPECT_EQ(f32(j["setup"]["fuelLoad"]), f.setup->fuelLoad);
  EXPECT_EQ(f32(j["setup"]["frontToe"]), f.setup->frontToe);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f32(j["position"][i]), f.position[i]);
  EXPECT_EQ(j["ghosts"][0]["role"], "rival");
  EXPECT_EQ(j["ghosts"][0]["car"], "Ferrari");
  EXPECT_EQ(j["ghosts"][0]["sectorMs"].dump(), "[31000,null,29000]");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f32(j["ghosts"][0]["position"][i]), rival.position[i]);
  EXPECT_EQ(j["sessionUid"], f.sessionUid);
  EXPECT_EQ(j["lastLapMs"], f.lastLapMs);
  EXPECT_EQ(j["gear"], -1);
}

// The setup is also written on its own, outside a frame; one unusable float there must cost
// neither its member nor the other 19.
TEST(CarSetupJson, NaNFuelLoadIsNullOthersKept) {
  CarSetup s = sample_setup();
  s.fuelLoad = kNaN;
  const ordered_json j = ordered_json::parse(car_setup_to_json(s));
  ASSERT_EQ(j.size(), 20u);
  EXPECT_TRUE(j["fuelLoad"].is_null());
  EXPECT_EQ(j["frontWing"], 5);
  EXPECT_EQ(j["tyrePressures"].dump(), "[23.5,23.4,21.7,21.6]");
}

TEST(GameIds, WordsLabelsAndOrder) {
  const struct {
    GameId id;
    const char* word;
    const char* label;
  } cases[] = {
      {GameId::F1_24, "f1_24", "F1 24"},
      {GameId::F1_25, "f1_25", "F1 25"},
      {GameId::ForzaHorizon, "forza_horizon", "Forza Horizon"},
      {GameId::ForzaMotorsport, "forza_motorsport", "Forza Motorsport"},
      {GameId::Acc, "acc", "Assetto Corsa Competizione"},
  };
  // The table lists the games in enum order, and the counter rises by one per row, which fixes
  // their numeric values at 0 to 4. Inserting or reordering a game fails here.
  int expected_value = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.id), expected_value++);
    EXPECT_EQ(game_id_word(c.id), c.word);
    EXPECT_EQ(game_id_label(c.id), c.label);
    EXPECT_EQ(game_id_from_word(c.word), c.id);
  }
  // Words are matched case-sensitively, and an unknown or empty word gives nullopt rather than a
  // default game.
  EXPECT_EQ(game_id_from_word("F1_24"), std::nullopt);
  EXPECT_EQ(game_id_from_word(""), std::nullopt);
}

}  // namespace
}  // namespace velomark
