/*
 * Checks how the listener's status record becomes JSON and tray text, and how bind results and
 * failed lock holders change the shared cell that holds it. The JSON tests compare whole strings,
 * so member order, null handling and number format are all fixed here. The bind tests go through
 * report_bind_result and then read the record under the cell's lock. A guard has to leave its
 * scope before the next call that needs the same cell.
 */
#include "listener/listener_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velomark {
namespace {

// Unset optionals are written as null, counts as 0 and lists as [], so a default record still
// carries its full set of members.
constexpr const char* kEmptyStatusJson =
    R"j({"ports":[],"bound":[],"errors":[],"game":null,"adapter":null,"packetsPerSec":0,"lastPacketAt":null,)j"
    R"j("sessionId":null,"lapsRecorded":0,"currentLapSamples":0,"framesPerSec":0,"unrecognizedPerSec":0,)j"
    R"j("lastUnrecognized":null,"probe":null,"recorderLog":[],"capturePath":null,"capturePackets":0})j";

TEST(ListenerStatusJson, EmptyRecordHasAllSeventeenMembersInOrder) {
  EXPECT_EQ(status_to_json(ListenerStatus{}), kEmptyStatusJson);
}

TEST(ListenerStatusJson, FilledRecordWritesEveryKind) {
  ListenerStatus s;
  s.ports = {20777, 5300};
  s.bound = {5300};
  s.errors = {"Port 20777: Address already in use (os error 98) (retrying)"};
  s.game = GameId::ForzaHorizon;
  // The quotes inside the value must come out escaped as \" or the JSON would end the string
  // early.
  s.adapter = "Forza \"X\"";
  s.packetsPerSec = 60;
  s.lastPacketAt = 1700000000123;
  s.sessionId = 7;
  s.lapsRecorded = 2;
  s.currentLapSamples = 345;
  s.framesPerSec = 59;
  s.unrecognizedPerSec = 1;
  s.lastUnrecognized = "0 bytes, starts ";
  StatusProbe p;
  p.game = GameId::F1_25;
  p.sessionUid = "00ff";
  p.lapNumber = 3;
  // JSON has no NaN, so the expected text has null here, just as for the track that stays unset.
  p.lapDistance = std::numeric_limits<float>::quiet_NaN();
  p.currentLapMs = 1000;
  p.lastLapMs = 90000;
  p.speedKph = 250.0f;
  p.gear = -1;
  s.probe = p;
  s.recorderLog = {"1700000000|hello"};
  s.capturePath = "/tmp/c.xvcap";
  s.capturePackets = 9;
  // The j delimiter is needed: the error text contains a closing parenthesis followed by a quote,
  // which would end a plain raw string in the middle.
  EXPECT_EQ(
      status_to_json(s),
      R"j({"ports":[20777,5300],"bound":[5300],"errors":["Port 20777: Address already in use (os error 98) (retrying)"],)j"
      R"j("game":"forza_horizon","adapter":"Forza \"X\"","packetsPerSec":60,"lastPacketAt":1700000000123,)j"
      R"j("sessionId":7,"lapsRecorded":2,"currentLapSamples":345,"framesPerSec":59,"unrecognizedPerSec":1,)j"
      R"j("lastUnrecognized":"0 bytes, starts ","probe":{"game":"f1_25","sessionUid":"00ff","track":null,)j"
      R"j("lapNumber":3,"lapDistance":null,"currentLapMs":1000,"lastLapMs":90000,"speedKph":250.0,"gear":-1},)j"
      R"j("recorderLog":["1700000000|hello"],"capturePath":"/tmp/c.xvcap","capturePackets":9})j");
}

TEST(ListenerStatusJson, ProbeTakesItsNineValuesFromTheFrame) {
  TelemetryFrame f;
  f.game = GameId::Acc;
  f.sessionUid = "acc-1-1";
  f.track = "Spa";
  f.lapNumber = 4;
  // Must print as 0.1. Widening the float to double first would give 0.10000000149011612.
  f.lapDistance = 0.1f;
  f.currentLapMs = 5;
  f.lastLapMs = 6;
  f.speedKph = 123.5f;
  f.gear = 3;
  f.rpm = 9000.0f;  // not part of the probe
  std::string out;
  // serialize_status_probe writes the "probe" key together with its value, so the writer needs an
  // open object around the call.
  JsonWriter w(out);
  w.begin_object();
  serialize_status_probe(probe_from_frame(f), w);
  w.end_object();
  EXPECT_EQ(out, R"j({"probe":{"game":"acc","sessionUid":"acc-1-1","track":"Spa","lapNumber":4,"lapDistance":0.1,)j"
                 R"j("currentLapMs":5,"lastLapMs":6,"speedKph":123.5,"gear":3}})j");
}

TEST(DescribeUnrecognized, LengthAndUpToEightLeadingBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  std::vector<std::uint8_t> twenty{0x01, 0x2A, 0xFF, 0x00, 0x10, 0x20, 0x30, 0x40};
  // Adds twelve 0x99 bytes after the eight listed ones. They count towards the length of 20 but
  // must not show in the text.
  twenty.resize(20, 0x99);
  const std::vector<Case> cases = {
      {twenty, "20 bytes, starts 01 2a ff 00 10 20 30 40"},
      {{}, "0 bytes, starts "},
      {{0xab, 0x0c}, "2 bytes, starts ab 0c"},
      {{0, 1, 2, 3, 4, 5, 6, 7}, "8 bytes, starts 00 01 02 03 04 05 06 07"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_unrecognized(c.bytes), c.text);
}

TEST(ReportBindResult, KeepsOneEntryPerPortAndBoundAscending) {
  StatusCell cell;
  // 20777 is reported twice and must end up with one entry. 2077 is chosen because its digits
  // begin 20777, so matching on digits alone would confuse the two ports.
  report_bind_result(cell, 20777, std::string("Address already in use (os error 98)"));
  report_bind_result(cell, 2077, std::string("Permission denied (os error 13)"));
  report_bind_result(cell, 20777, std::string("Address already in use (os error 98)"));
  {
    // The inner scope releases this guard before the cell is used again below.
    auto s = cell.lock();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->errors, (std::vector<std::string>{"Port 2077: Permission denied (os error 13) (retrying)",
                                                      "Port 20777: Address already in use (os error 98) (retrying)"}));
  }
  // 2077's success must not touch 20777's entry: the prefix ends with ":".
  report_bind_result(cell, 2077, std::nullopt);
  // The second success for 5300 must not add it to the bound list again.
  report_bind_result(cell, 5300, std::nullopt);
  report_bind_result(cell, 5300, std::nullopt);
  auto s = cell.lock();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->errors, (std::vector<std::string>{"Port 20777: Address already in use (os error 98) (retrying)"}));
  EXPECT_EQ((*s)->bound, (std::vector<std::uint16_t>{2077, 5300}));
}

TEST(ReportBindResult, BrokenStatusLockChangesNothingAndDoesNotThrow) {
  StatusCell cell;
  cell.poison();
  EXPECT_NO_THROW(report_bind_result(cell, 20777, std::nullopt));
  EXPECT_FALSE(cell.lock());
}

TEST(LockedCell, HolderThatThrowsLeavesThePoisonedText) {
  StatusCell cell;
  try {
    // The throw destroys this guard during unwinding, which poisons the cell. The lock is
    // therefore free again by the next call, which answers an error instead of waiting.
    auto g = cell.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {}
  auto again = cell.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(TrayTooltip, WaitingOrRecordingWithLapCount) {
  ListenerStatus s;
  EXPECT_EQ(tray_tooltip_text(s), "Velomark \u00b7 waiting for telemetry");
  s.game = GameId::Acc;
  // The text has no singular form: one lap reads "1 laps".
  s.lapsRecorded = 1;
  EXPECT_EQ(tray_tooltip_text(s), "Velomark \u00b7 recording Assetto Corsa Competizione \u00b7 1 laps this run");
  s.game = GameId::F1_24;
  s.lapsRecorded = 12;
  EXPECT_EQ(tray_tooltip_text(s), "Velomark \u00b7 recording F1 24 \u00b7 12 laps this run");
}

}  // namespace
}  // namespace velomark
