// Trace sampling, rounding in single precision, applying frames to the lap, lap kinds and lap times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "recorder/lap_in_progress.h"

namespace velomark {
namespace {

// Tests the parts of lap recording that need no database: adding samples to a trace, starting and
// updating a lap in progress, and the text and ranking helpers. start_lap_in_progress only opens
// the lap; update_lap_in_progress must then be given the frames, the first one included, to
// collect samples and values. The trace keeps one vector per channel, and these must stay equally
// long.
TraceSample at(float d, std::uint32_t t = 0) { return TraceSample{.d = d, .t = t}; }

// A sample is kept when it is at least 1 m past the last one kept: 0.5 is too near 0, and 1.04 too
// near 1.
TEST(TraceSampling, KeepsOneSamplePerMetre) {
  LapTrace tr;
  for (float d : {0.0f, 0.5f, 1.0f, 1.04f}) push_trace_sample(tr, at(d));
  EXPECT_EQ(tr.d, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(tr.sample_count(), 2u);
  EXPECT_TRUE(tr.columns_equal_length());
}

TEST(TraceSampling, IgnoresSamplesBehindTheLineAndNonFiniteDistances) {
  LapTrace tr;
  push_trace_sample(tr, at(-0.1f));
  push_trace_sample(tr, at(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(tr.empty());
  push_trace_sample(tr, at(5.0f));
  push_trace_sample(tr, at(std::numeric_limits<float>::infinity()));
  push_trace_sample(tr, at(std::numeric_limits<float>::quiet_NaN()));
  // The list must hold just 5 and 7: an infinite or NaN distance kept as the last one would spoil
  // the comparison for later samples.
  push_trace_sample(tr, at(7.0f));
  EXPECT_EQ(tr.d, (std::vector<float>{5.0f, 7.0f}));
}

// The last sample is at 60 m. Going back to 35 is 25 m, so samples from 35 m on are removed and
// the new one is added; going back to 40 is exactly 20 m and changes nothing, while 39.9 already
// cuts.
TEST(TraceSampling, CutsBackWhenTheCarGoesBackMoreThan20Metres) {
  const struct {
    float back;
    std::vector<float> expected;
  } cases[] = {
      {35.0f, {0.0f, 10.0f, 20.0f, 30.0f, 35.0f}},                // 25 m back
      {40.0f, {0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f}},  // exactly 20 m back: ignored
      {39.9f, {0.0f, 10.0f, 20.0f, 30.0f, 39.9f}},
      {30.0f, {0.0f, 10.0f, 20.0f, 30.0f}},  // the cut removes the sample at the new distance too
      {0.0f, {0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.back);
    LapTrace tr;
    for (int i = 0; i <= 6; ++i) push_trace_sample(tr, at(10.0f * static_cast<float>(i), 100u * i));
    push_trace_sample(tr, at(c.back, 999));
    EXPECT_EQ(tr.d, c.expected);
    // A cut that missed one column would pair distances with values of other samples.
    EXPECT_TRUE(tr.columns_equal_length());
  }
}

// Distance, speed and position are rounded to steps of 0.1, throttle, brake and steer to 0.001,
// and rpm to whole numbers. The pedals are also limited to 0..1 and steer to -1..1.
TEST(TraceSampling, RoundsInSinglePrecision) {
  LapTrace tr;
  push_trace_sample(tr, TraceSample{.d = 35.04f,
                                    .t = 123456,
                                    .speed = 312.46f,
                                    .throttle = 1.2f,
                                    .brake = -0.2f,
                                    .steer = -1.5f,
                                    .gear = -1,
                                    .rpm = 11500.5f,
                                    .x = -50.25f,
                                    .z = 12.34f});
  push_trace_sample(tr, TraceSample{.d = 36.05f,
                                    .speed = 99.94f,
                                    .throttle = 0.12345f,
                                    .brake = 0.0005f,
                                    .steer = -0.01f,
                                    .gear = 7,
                                    .rpm = -0.4f,
                                    .x = 0.05f,
                                    .z = -0.05f});
  ASSERT_EQ(tr.sample_count(), 2u);
  EXPECT_EQ(tr.d[0], std::round(35.04f / 0.1f) * 0.1f);
  EXPECT_EQ(format_f32(tr.d[0]), "35.0");
  EXPECT_EQ(tr.t[0], 123456u);
  EXPECT_EQ(format_f32(tr.speed[0]), "312.5");
  EXPECT_EQ(tr.throttle[0], 1.0f);
  EXPECT_EQ(tr.brake[0], 0.0f);
  EXPECT_EQ(tr.steer[0], -1.0f);
  EXPECT_EQ(tr.rpm[0], 11501.0f);  // halves away from zero
  EXPECT_EQ(format_f32(tr.x[0]), "-50.3");
  EXPECT_EQ(format_f32(tr.z[0]), "12.3");
  EXPECT_EQ(tr.gear[0], -1);

  EXPECT_EQ(format_f32(tr.d[1]), "36.100002");  // 361 x 0.1f, as single precision gives it
  EXPECT_EQ(format_f32(tr.speed[1]), "99.9");
  EXPECT_EQ(tr.throttle[1], 123.0f * 0.001f);
  EXPECT_EQ(format_f32(tr.throttle[1]), "0.123");
  // 0.0005 is half a step and rounds up to 0.001.
  EXPECT_EQ(format_f32(tr.brake[1]), "0.001");
  EXPECT_EQ(format_f32(tr.steer[1]), "-0.010000001");
  // -0.4 rounds to zero but keeps its sign, so the text is -0.0.
  EXPECT_EQ(format_f32(tr.rpm[1]), "-0.0");
  EXPECT_EQ(format_f32(tr.x[1]), "0.1");
  EXPECT_EQ(format_f32(tr.z[1]), "-0.1");
}

// Minutes are not carried into hours: 3600000 ms is 60:00.000. The largest 32-bit value is 71582
// whole minutes and 47295 ms.
TEST(LapTimeText, Format) {
  const struct {
    std::uint32_t ms;
    const char* text;
  } cases[] = {
      {83456, "1:23.456"},
      {9500, "0:09.500"},
      {0, "0:00.000"},
      {9999, "0:09.999"},
      {60000, "1:00.000"},
      {3600000, "60:00.000"},
      {4294967295u, "71582:47.295"},
      {61005, "1:01.005"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_lap_time(c.ms), c.text);
}

// A lap keeps the kind with the highest rank. A word that is not ranked counts as 0, like flying,
// so it cannot displace a ranked kind.
TEST(LapKinds, Ranking) {
  EXPECT_EQ(lap_kind_rank("out"), 4);
  EXPECT_EQ(lap_kind_rank("in"), 3);
  EXPECT_EQ(lap_kind_rank("pit"), 2);
  EXPECT_EQ(lap_kind_rank("sc"), 1);
  EXPECT_EQ(lap_kind_rank("flying"), 0);
  EXPECT_EQ(lap_kind_rank("estimated"), 0);
  EXPECT_EQ(lap_kind_rank(""), 0);
}

TelemetryFrame frame(float d, std::uint32_t ms) {
  TelemetryFrame f;
  f.game = GameId::F1_25;
  f.sessionUid = std::string("s");  // g++ 12 misreads assign("s") here as an overlapping copy (-Wrestrict)
  f.lapNumber = 4;
  f.lapDistance = d;
  f.currentLapMs = ms;
  return f;
}

TEST(LapInProgressStart, SeenFromItsStartBelow5Seconds) {
  EXPECT_TRUE(start_lap_in_progress(frame(0, 4999), false).seenFromStart);
  EXPECT_FALSE(start_lap_in_progress(frame(0, 5000), false).seenFromStart);
  // With true as the second argument the lap counts as seen from its start, whatever its time
  // says.
  EXPECT_TRUE(start_lap_in_progress(frame(0, 60000), true).seenFromStart);
  TelemetryFrame f = frame(0, 0);
  f.setup = CarSetup{.frontWing = 3};
  f.fuel = 5.0f;
  const LapInProgress lap = start_lap_in_progress(f, false);
  EXPECT_EQ(lap.lapNumber, 4u);
  EXPECT_EQ(lap.kind, "flying");
  ASSERT_TRUE(lap.setup);
  EXPECT_EQ(lap.setup->frontWing, 3);
  EXPECT_FALSE(lap.fuelStart);  // tyre and fuel values come with the frames applied
  EXPECT_TRUE(lap.trace.empty());
}

TEST(LapInProgressUpdate, KeepsFirstAndLastValuesAsTheyShould) {
  LapInProgress lap = start_lap_in_progress(frame(0, 0), false);

  TelemetryFrame f = frame(0, 0);
  f.speedKph = 100.0f;
  update_lap_in_progress(lap, f);  // no tyre age yet
  EXPECT_FALSE(lap.tyreAge);

  f = frame(10, 500);
  // NaN must not become the top speed; 100 from the first frame stays. The sample at 10 m is still
  // kept.
  f.speedKph = std::numeric_limits<float>::quiet_NaN();
  f.fuel = 20.0f;
  f.tyreAgeLaps = 3;
  f.tyreCompound = "Medium";
  f.tyreWear = std::array<float, 4>{1, 2, 3, 4};
  f.lapInvalid = true;
  f.sector1Ms = 25000;
  f.setup = CarSetup{.frontWing = 5};
  update_lap_in_progress(lap, f);

  f = frame(20, 1000);
  f.speedKph = 90.0f;
  f.fuel = 19.5f;
  f.tyreAgeLaps = 4;
  f.tyreCompound = "Hard";
  f.tyreWear = std::nullopt;  // absent: the last value stays
  // The earlier true stays: a lap once invalid remains so.
  f.lapInvalid = false;
  // Zero means not known and leaves 25000 in place.
  f.sector1Ms = 0;
  f.sector2Ms = 30000;
  f.setup = CarSetup{.frontWing = 6};
  update_lap_in_progress(lap, f);

  EXPECT_EQ(lap.topSpeedKph, 100.0f);
  // The first frame had no fuel, so the start value comes from the second frame.
  EXPECT_EQ(lap.fuelStart, 20.0f);
  EXPECT_EQ(lap.fuelEnd, 19.5f);
  EXPECT_EQ(lap.tyreAge, 3);
  EXPECT_EQ(lap.tyreCompound, "Hard");
  EXPECT_EQ(lap.tyreWear, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_TRUE(lap.invalid);
  EXPECT_EQ(lap.sector1Ms, 25000u);
  EXPECT_EQ(lap.sector2Ms, 30000u);
  ASSERT_TRUE(lap.setup);
  EXPECT_EQ(lap.setup->frontWing, 6);
  EXPECT_EQ(lap.trace.d, (std::vector<float>{0.0f, 10.0f, 20.0f}));
}

TEST(LapInProgressUpdate, ForzaSampleTakenBeforeTheLineIsDropped) {
  const struct {
    GameId game;
    std::size_t kept;
  } cases[] = {{GameId::ForzaHorizon, 0}, {GameId::ForzaMotorsport, 0}, {GameId::F1_25, 1}, {GameId::Acc, 1}};
  for (const auto& c : cases) {
    LapInProgress lap = start_lap_in_progress(frame(3, 0), false);
    TelemetryFrame f = frame(3, 0);
    f.game = c.game;
    update_lap_in_progress(lap, f);
    // From 3 m to -2 m is too short a step back for the 20 m cut, so that rule would leave the
    // sample. For the two Forza games a distance behind the line clears it instead.
    f.lapDistance = -2.0f;
    update_lap_in_progress(lap, f);
    EXPECT_EQ(lap.trace.sample_count(), c.kept) << game_id_word(c.game);
  }
}

}  // namespace
}  // namespace velomark
