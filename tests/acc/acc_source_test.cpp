/*
 * Checks the ACC source by writing single fields into prepared pages, packing them into one packet
 * and comparing the decoded frame. A source remembers its session and sector times between
 * packets, so independent cases each get a new one, while the session and sector tests feed one
 * source a sequence on purpose. The text helpers for ids and UTF-16 fields are tested directly as
 * well.
 */
#include "telemetry/acc/acc_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "acc_shm/acc_pages.h"

namespace velomark {
namespace {

using acc::AccPages;
namespace gfx = acc::graphics;
namespace phy = acc::physics;

// Keeps the order the source asks for, accepts() before decode(). The check is an EXPECT, so a
// refused packet is reported and decoding still goes on.
std::optional<TelemetryFrame> decode(AccSource& src, const AccPages& pages) {
  const auto bytes = pages.packet();
  EXPECT_TRUE(src.accepts(bytes));
  return src.decode(bytes);
}

TEST(AccSource, AcceptsOnlyMagicAndExactSize) {
  AccSource src;
  auto bytes = AccPages::live().packet();
  EXPECT_TRUE(src.accepts(bytes));
  // One byte too many is refused although the start of the packet is intact. The pop_back below
  // restores the size, so that the changed first byte alone causes the next refusal.
  bytes.push_back(0);
  EXPECT_FALSE(src.accepts(bytes));
  bytes.pop_back();
  bytes[0] = 'Y';
  EXPECT_FALSE(src.accepts(bytes));
  EXPECT_FALSE(src.accepts(std::vector<uint8_t>(8, 0)));
}

TEST(AccSource, NoFrameWhenNotLiveOrWithoutTrack) {
  AccSource src;
  auto pages = AccPages::live();
  AccPages::put<int32_t>(pages.graphics, gfx::kStatus, 1);
  EXPECT_FALSE(decode(src, pages));
  // New live pages undo the status written above, so from here on only the track name can hold the
  // frame back. A name of nothing but spaces counts as empty.
  pages = AccPages::live("");
  EXPECT_FALSE(decode(src, pages));
  pages = AccPages::live("   ");
  EXPECT_FALSE(decode(src, pages));
}

TEST(AccSource, FillsFrameFromPages) {
  AccSource src;
  // The odd capitals show that the track lookup ignores case: "MoNzA" still finds the name "Monza"
  // and its length of 5793 m.
  auto pg = AccPages::live("MoNzA", "bmw_m4_gt3");
  AccPages::put<float>(pg.physics, phy::kSpeedKmh, 212.5f);
  AccPages::put<int32_t>(pg.physics, phy::kRpm, 7450);
  AccPages::put<int32_t>(pg.physics, phy::kGear, 5);
  // Pedals are limited to 0..1, so 1.4 comes out as 1 and -0.2 as 0. The steering value below is
  // NaN and must arrive as 0.
  AccPages::put<float>(pg.physics, phy::kThrottle, 1.4f);
  AccPages::put<float>(pg.physics, phy::kBrake, -0.2f);
  AccPages::put<float>(pg.physics, phy::kSteer, std::numeric_limits<float>::quiet_NaN());
  AccPages::put<float>(pg.physics, phy::kFuel, 42.5f);
  AccPages::put<float>(pg.physics, phy::kAccX, 1.25f);
  AccPages::put<float>(pg.physics, phy::kAccZ, -0.5f);
  // Offsets are in bytes and each wheel takes a 4-byte float: +4 is wheel index 1, and +12 in the
  // next line is index 3.
  AccPages::put<float>(pg.physics, phy::kTyreCoreTemp + 4, 85.0f);
  AccPages::put<float>(pg.physics, phy::kBrakeTemp + 12, 400.0f);
  AccPages::put<int32_t>(pg.graphics, gfx::kCompletedLaps, 3);
  // The frame's race position stops at 255, so 300 is cut to that instead of wrapping round to 44.
  AccPages::put<int32_t>(pg.graphics, gfx::kPosition, 300);
  AccPages::put<int32_t>(pg.graphics, gfx::kCurrentTimeMs, 6000);
  AccPages::put<int32_t>(pg.graphics, gfx::kLastTimeMs, 108123);
  AccPages::put<int32_t>(pg.graphics, gfx::kBestTimeMs, 3599999);
  AccPages::put<int32_t>(pg.graphics, gfx::kSessionType, 2);
  AccPages::put<float>(pg.graphics, gfx::kNormalizedCarPosition, 0.02f);
  AccPages::put_text(pg.graphics, gfx::kTyreCompound, u"dry_compound");

  const auto f = decode(src, pg);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->game, GameId::Acc);
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test.
  EXPECT_EQ(f->sessionUid.rfind("acc-", 0), 0u);
  EXPECT_EQ(f->sessionUid.substr(f->sessionUid.size() - 2), "-1");
  EXPECT_EQ(f->track, "Monza");
  EXPECT_EQ(f->trackLengthM, 5793.0f);
  EXPECT_EQ(f->car, "BMW M4 GT3");
  EXPECT_EQ(f->sessionType, "Race");
  EXPECT_FLOAT_EQ(f->speedKph, 212.5f);
  EXPECT_EQ(f->rpm, 7450.0f);
  EXPECT_EQ(f->maxRpm, 9250.0f);
  // The raw gear is one higher than the frame's: 5 on the page is fourth gear.
  EXPECT_EQ(f->gear, 4);
  EXPECT_EQ(f->throttle, 1.0f);
  EXPECT_EQ(f->brake, 0.0f);
  EXPECT_EQ(f->steer, 0.0f);
  // The page counts completed laps, the frame names the one being driven: 3 + 1 = 4.
  EXPECT_EQ(f->lapNumber, 4u);
  // 0.02 of the 5793 m lap is 115.86 m.
  EXPECT_NEAR(f->lapDistance, 115.86f, 0.01f);
  EXPECT_EQ(f->currentLapMs, 6000u);
  EXPECT_EQ(f->lastLapMs, 108123u);
  EXPECT_EQ(f->bestLapMs, 3599999u);
  EXPECT_EQ(f->racePosition, 255);
  EXPECT_EQ(f->gLat, 1.25f);
  EXPECT_EQ(f->gLong, -0.5f);
  EXPECT_EQ(f->tyreTemps[1], 85.0f);
  ASSERT_TRUE(f->brakeTemps);
  EXPECT_EQ((*f->brakeTemps)[3], 400.0f);
  EXPECT_EQ(f->tyreCompound, "dry_compound");
  EXPECT_EQ(f->fuel, 42.5f);
  EXPECT_EQ(f->lapKind, "flying");
  EXPECT_FALSE(f->lapInvalid);
  // Values this source does not fill stay empty optionals, so that a reader can tell them from a
  // measured 0.
  EXPECT_FALSE(f->tyreWear);
  EXPECT_FALSE(f->tyreAgeLaps);
  EXPECT_FALSE(f->setup);
  EXPECT_FALSE(f->gameClockMs);
}

TEST(AccSource, LapDistanceNearTheLine) {
  // Just after the lap clock restarts, the position may still be that of the old lap's end. Below
  // 5000 ms a position near 1 therefore counts as before the line: 0.98 at 1200 ms gives 5793 *
  // (0.98 - 1) = -115.86 m. At 5000 ms the rule no longer applies, so 0.95 gives 5503.35 m,
  // against -289.65 m one millisecond earlier. A position of 0.5 is left alone even early in the
  // lap, and 1.7, outside the valid range, gives 0.
  const struct {
    int32_t lap_ms;
    float pos;
    float expected;
  } cases[] = {{1200, 0.98f, 5793.0f * (0.98f - 1.0f)}, {6000, 0.02f, 115.86f},         {1200, 0.5f, 2896.5f},
               {4999, 0.95f, 5793.0f * (0.95f - 1.0f)}, {5000, 0.95f, 5793.0f * 0.95f}, {100, 1.7f, 0.0f}};
  for (const auto& c : cases) {
    AccSource src;
    auto pg = AccPages::live();
    AccPages::put<int32_t>(pg.graphics, gfx::kCurrentTimeMs, c.lap_ms);
    AccPages::put<float>(pg.graphics, gfx::kNormalizedCarPosition, c.pos);
    const auto f = decode(src, pg);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->lapDistance, c.expected, 0.05f) << c.lap_ms << " " << c.pos;
  }
}

TEST(AccSource, UnknownTrackIsMadeReadableWithoutLength) {
  AccSource src;
  auto pg = AccPages::live("abc_def_circuit");
  // Half a lap would give a distance if the length were known; without one the frame must answer 0
  // and not a guess.
  AccPages::put<float>(pg.graphics, gfx::kNormalizedCarPosition, 0.5f);
  const auto f = decode(src, pg);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->track, "Abc Def Circuit");
  EXPECT_FALSE(f->trackLengthM);
  EXPECT_EQ(f->lapDistance, 0.0f);
}

TEST(AccSource, ReadableIds) {
  // Words with a digit and certain short ones such as "bmw" or "evo" become capitals; others get
  // only their first letter raised, as "abc" does. Empty parts from leading, doubled or trailing
  // underscores vanish. The non-ASCII literals are split because a hex escape would otherwise
  // swallow the following "b" as another digit.
  const std::pair<const char*, const char*> cases[] = {
      {"abc_v8_def_gt3", "Abc V8 Def GT3"},
      {"bmw_x_evo", "BMW X EVO"},
      {"abc__991ii_r", "Abc 991II R"},
      {"_lms_", "LMS"},
      {"Gt_amg", "Gt AMG"},
      {"\xC3\xBC"
       "ber_x",
       "\xC3\x9C"
       "ber X"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(acc_readable_id(in), out) << in;
}

TEST(AccSource, Utf16TextsWithInvalidUnitsAndTrimming) {
  auto pg = AccPages::live();
  // Both surrogates stand alone: 0xD800 is followed by a plain letter and 0xDC00 follows one. Each
  // becomes U+FFFD, three bytes in UTF-8, and the outer spaces are trimmed.
  const char16_t bad[] = {u' ', u'a', 0xD800, u'b', 0xDC00, u' ', 0};
  AccPages::put_text(pg.statics, acc::statics::kCarModel, bad);
  const auto bytes = pg.packet();
  EXPECT_EQ(acc_utf16_text(bytes, acc::kStaticOffset + acc::statics::kCarModel, acc::kTextUnits),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // 33 units without a terminator stop after the 33rd.
  AccPages::put_ascii(pg.statics, acc::statics::kCarModel, std::string(40, 'x'));
  const auto bytes2 = pg.packet();
  EXPECT_EQ(acc_utf16_text(bytes2, acc::kStaticOffset + acc::statics::kCarModel, acc::kTextUnits),
            std::string(33, 'x'));
}

TEST(AccSource, SectorsAndLapEnd) {
  AccSource src;
  auto pg = AccPages::live();
  // Writes one moment of a lap and decodes it with the same source, since sector times arise only
  // from the change between two packets.
  const auto step = [&](int32_t laps, int32_t sector, int32_t ms) {
    AccPages::put<int32_t>(pg.graphics, gfx::kCompletedLaps, laps);
    AccPages::put<int32_t>(pg.graphics, gfx::kCurrentSectorIndex, sector);
    AccPages::put<int32_t>(pg.graphics, gfx::kCurrentTimeMs, ms);
    return *decode(src, pg);
  };
  EXPECT_EQ(step(0, 0, 1000).sector1Ms, 0u);
  // The lap clock at the change to sector index 1 is the first sector's time.
  auto f = step(0, 1, 30000);
  EXPECT_EQ(f.sector1Ms, 30000u);
  EXPECT_EQ(f.sector2Ms, 0u);
  // The second sector is the clock at this change less the first sector: 65000 - 30000 = 35000.
  f = step(0, 2, 65000);
  EXPECT_EQ(f.sector, 2);
  EXPECT_EQ(f.sector1Ms, 30000u);
  EXPECT_EQ(f.sector2Ms, 35000u);
  const auto uid = f.sessionUid;
  // A rising lap count clears the sector times but stays within the session.
  f = step(1, 0, 200);
  EXPECT_EQ(f.sector1Ms, 0u);
  EXPECT_EQ(f.sector2Ms, 0u);
  EXPECT_EQ(f.lapNumber, 2u);
  EXPECT_EQ(f.sessionUid, uid);
}

TEST(AccSource, NewSessionWhenLapsDropOrIdentityChanges) {
  AccSource src;
  auto pg = AccPages::live();
  AccPages::put<int32_t>(pg.graphics, gfx::kCompletedLaps, 5);
  const auto first = decode(src, pg)->sessionUid;
  EXPECT_EQ(decode(src, pg)->sessionUid, first);
  // Completed laps falling from 5 to 0 mean a restart, although track, car and session index are
  // unchanged.
  AccPages::put<int32_t>(pg.graphics, gfx::kCompletedLaps, 0);
  const auto second = decode(src, pg)->sessionUid;
  EXPECT_NE(second, first);
  EXPECT_EQ(second.substr(second.size() - 2), "-2");
  AccPages::put<int32_t>(pg.graphics, gfx::kSessionIndex, 1);
  EXPECT_NE(decode(src, pg)->sessionUid, second);
  AccPages::put_ascii(pg.statics, acc::statics::kCarModel, "other_car");
  const auto third = decode(src, pg)->sessionUid;
  // The number counts sessions of this source: laps dropping made 2, the session index 3 and the
  // car 4. Ending in 4 shows that no change was counted twice.
  EXPECT_EQ(third.substr(third.size() - 2), "-4");
}

TEST(AccSource, GearBestLapAndPitKinds) {
  const struct {
    int32_t gear;
    int8_t expected;
  } gears[] = {{0, -1}, {1, 0}, {2, 1}, {14, 9}, {-5, -1}};
  for (const auto& g : gears) {
    AccSource src;
    auto pg = AccPages::live();
    AccPages::put<int32_t>(pg.physics, phy::kGear, g.gear);
    EXPECT_EQ(decode(src, pg)->gear, g.expected) << g.gear;
  }
  // Either pit flag marks the lap, and the position decides which kind: above 0.5 it is "in", up
  // to and including 0.5 it is "out". Without a flag even 0.7 stays "flying".
  const struct {
    int32_t in_pit, in_lane;
    float pos;
    const char* kind;
  } kinds[] = {
      {0, 1, 0.7f, "in"}, {0, 1, 0.2f, "out"}, {1, 0, 0.5f, "out"}, {1, 0, 0.51f, "in"}, {0, 0, 0.7f, "flying"}};
  for (const auto& k : kinds) {
    AccSource src;
    auto pg = AccPages::live();
    AccPages::put<int32_t>(pg.graphics, gfx::kIsInPit, k.in_pit);
    AccPages::put<int32_t>(pg.graphics, gfx::kIsInPitLane, k.in_lane);
    AccPages::put<float>(pg.graphics, gfx::kNormalizedCarPosition, k.pos);
    EXPECT_EQ(decode(src, pg)->lapKind, k.kind);
  }
  AccSource src;
  auto pg = AccPages::live();
  AccPages::put<int32_t>(pg.graphics, gfx::kBestTimeMs, 0);
  EXPECT_EQ(decode(src, pg)->bestLapMs, 0u);
  // "No lap yet": neither a 596-hour last lap nor a best lap.
  AccPages::put<int32_t>(pg.graphics, gfx::kLastTimeMs, 2147483647);
  // The largest 32-bit value stands for a missing time, so both times must come out as 0.
  AccPages::put<int32_t>(pg.graphics, gfx::kBestTimeMs, 2147483647);
  EXPECT_EQ(decode(src, pg)->lastLapMs, 0u);
  EXPECT_EQ(decode(src, pg)->bestLapMs, 0u);
  AccPages::put<int32_t>(pg.physics, phy::kCurrentMaxRpm, 8800);
  EXPECT_EQ(decode(src, pg)->maxRpm, 8800.0f);
}

TEST(AccSource, PositionFromPlayerSlotElseSlotZero) {
  AccSource src;
  auto pg = AccPages::live();
  AccPages::put<int32_t>(pg.graphics, gfx::kActiveCars, 3);
  for (int slot = 0; slot < 3; ++slot) {
    AccPages::put<int32_t>(pg.graphics, gfx::kCarId + 4 * slot, 10 + slot);
    // Each slot holds three floats, 12 bytes. Slot 2 has x = 100 * 2 + 1 = 201 and, 8 bytes
    // further on, z = -10.
    AccPages::put<float>(pg.graphics, gfx::kCarCoordinates + 12 * slot, 100.0f * slot + 1);
    AccPages::put<float>(pg.graphics, gfx::kCarCoordinates + 12 * slot + 8, -5.0f * slot);
  }
  AccPages::put<int32_t>(pg.graphics, gfx::kPlayerCarId, 12);
  auto f = decode(src, pg);
  EXPECT_EQ(f->position[0], 201.0f);
  EXPECT_EQ(f->position[2], -10.0f);
  // No slot carries id 99, so the position falls back to slot 0, where x is 1.
  AccPages::put<int32_t>(pg.graphics, gfx::kPlayerCarId, 99);
  f = decode(src, pg);
  EXPECT_EQ(f->position[0], 1.0f);
  // A car id beyond the active slots does not count.
  AccPages::put<int32_t>(pg.graphics, gfx::kActiveCars, 2);
  AccPages::put<int32_t>(pg.graphics, gfx::kPlayerCarId, 12);
  EXPECT_EQ(decode(src, pg)->position[0], 1.0f);
}

}  // namespace
}  // namespace velomark
