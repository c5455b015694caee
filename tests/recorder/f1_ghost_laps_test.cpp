// Personal-best ghost and rival laps recorded from the frame's ghosts.

#include <gtest/gtest.h>

#include "recorder/ghost_laps.h"
#include "recorder_scenario.h"

namespace velomark::test {
namespace {

// Coverage is measured against this length: a ghost seen up to 4980 m has covered 99.6 %, one up
// to 4800 m only 96 %.
constexpr float kTrack = 5000.0f;

// The defaults describe a personal-best ghost of 1:28.000. Tests reset or replace single fields to
// get a rival, a nameless driver or a missing official time.
struct GhostSpec {
  GhostRole role = GhostRole::PbGhost;
  std::optional<std::string> name = "Lewis";
  std::optional<std::string> car = "Mercedes";
  std::optional<std::uint32_t> lapTimeMs = 88000;
};

// `t` is the ghost's running time and separate from the official lapTimeMs of the spec. Speed
// grows with distance, 150 + d / 100, so the top speed of a lap follows from its last sample:
// 199.8 at 4980 m.
GhostCar ghost_at(const GhostSpec& spec, float d, std::uint32_t t) {
  GhostCar g;
  g.role = spec.role;
  g.name = spec.name;
  g.car = spec.car;
  g.lapTimeMs = spec.lapTimeMs;
  g.sectorMs = {29000, 30000, 29000};
  g.lapDistance = d;
  g.currentLapMs = t;
  g.speedKph = 150.0f + d / 100.0f;
  g.throttle = 1.0f;
  g.gear = 6;
  g.rpm = 11000.0f;
  g.position = {d, 0.0f, -d};
  return g;
}

// The tick counter lives in the fixture, so the player's frames keep moving forward when a test
// drives several ghost laps in a row.
class GhostLaps : public RecorderScenario {
 protected:
  void SetUp() override {
    RecorderScenario::SetUp();
    // Set after the base SetUp, and needed by the coverage check: without a track length no ghost
    // lap is saved.
    base_.trackLengthM = kTrack;
  }

  // One frame of the player (standing in lap 1) with the given ghosts.
  std::vector<LapRecord> show(std::vector<GhostCar> ghosts, int tick) {
    // The player creeps 1 cm and 1 ms per tick and stays in lap 1, so the ghosts are what moves in
    // these frames.
    TelemetryFrame f = at(1, 10.0f + static_cast<float>(tick) * 0.01f, 100 + static_cast<std::uint32_t>(tick));
    f.ghosts = std::move(ghosts);
    return feed(f);
  }

  // `count` frames of one ghost from (d0, t0) to (d1, t1); then the frame that wraps it to 150 m.
  std::vector<LapRecord> ghost_lap(const GhostSpec& spec, float d0, float d1, std::uint32_t t0, std::uint32_t t1,
                                   int count, bool wrap = true) {
    for (int i = 0; i < count; ++i) {
      // Runs from 0 to 1 with both ends included, so the last frame lies exactly on (d1, t1). A
      // single frame would divide by zero and takes the start point.
      const double k = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
      show({ghost_at(spec, static_cast<float>(d0 + (d1 - d0) * k),
                     static_cast<std::uint32_t>(t0 + (static_cast<double>(t1) - t0) * k))},
           tick_++);
    }
    if (!wrap) return {};
    // The jump back to 150 m ends the lap, and its records come out of this frame. The same frame
    // is already the first sample of the next lap, which is why laps that follow start at 150 m
    // and 2600 ms.
    return show({ghost_at(spec, 150.0f, 2600)}, tick_++);
  }

  int tick_ = 0;
};

TEST_F(GhostLaps, PersonalBestLapIsStoredOnceWithTheOfficialTime) {
  const auto out = ghost_lap(GhostSpec{}, 0.0f, 4980.0f, 0, 87800, 120);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source, "pb_ghost");
  // The last sample was at 87800 ms; what is stored is the time the game gives for the ghost.
  EXPECT_EQ(out[0].lapTimeMs, 88000);
  EXPECT_EQ(out[0].lapNumber, 0);
  EXPECT_EQ(out[0].kind, "flying");
  EXPECT_TRUE(out[0].valid);
  EXPECT_EQ(out[0].driver, "Lewis \xC2\xB7 Mercedes");
  EXPECT_EQ(out[0].sector1Ms, 29000);
  EXPECT_EQ(out[0].sector2Ms, 30000);
  EXPECT_EQ(out[0].sector3Ms, 29000);
  EXPECT_EQ(out[0].lengthM, 5000.0);  // closed at the line
  EXPECT_FLOAT_EQ(static_cast<float>(out[0].topSpeedKph), 199.8f);
  // Tyres and fuel stay absent for a ghost lap, as does the setup further down.
  EXPECT_FALSE(out[0].tyreCompound);
  EXPECT_FALSE(out[0].fuelStart);
  EXPECT_EQ(messages().back(), "PB ghost lap saved: 1:28.000");

  const auto rows = lap_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].setup);
  EXPECT_NE(rows[0].trace.find("88000]"), std::string::npos) << "the closing sample carries the game's time";

  // The ghost drives the same lap again: the duplicate is not stored.
  EXPECT_TRUE(ghost_lap(GhostSpec{}, 150.0f, 4980.0f, 2600, 87800, 120).empty());
  EXPECT_EQ(lap_rows().size(), 1u);
}

TEST_F(GhostLaps, RivalLabelsAndDriverTexts) {
  GhostSpec max{GhostRole::Rival, "Max", "Red Bull Racing", 87000};
  auto out = ghost_lap(max, 0.0f, 4990.0f, 0, 86900, 80);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source, "rival");
  EXPECT_EQ(out[0].driver, "Max \xC2\xB7 Red Bull Racing");
  EXPECT_EQ(messages().back(), "Rival Max lap saved: 1:27.000");

  // With neither name nor car the record has no driver at all; the "?" appears only in the
  // message.
  GhostSpec nobody{GhostRole::Rival, std::nullopt, std::nullopt, 86000};
  out = ghost_lap(nobody, 150.0f, 4990.0f, 2600, 85900, 80);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].driver);
  EXPECT_EQ(messages().back(), "Rival ? lap saved: 1:26.000");

  // The separator is used only between two texts; one alone stands as it is.
  EXPECT_EQ(ghost_driver_text(std::nullopt, std::string("Haas")), "Haas");
  EXPECT_EQ(ghost_driver_text(std::string("Kevin"), std::nullopt), "Kevin");
}

TEST_F(GhostLaps, PartialLapsAreRefusedWithOrWithoutALine) {
  // 4800 of 5000 m is 96 %, too little for a lap, and this refusal is told to the user.
  ghost_lap(GhostSpec{}, 0.0f, 4800.0f, 0, 85000, 60);
  EXPECT_EQ(messages().back(), "PB ghost lap not saved: only saw 96% of it");

  const std::size_t lines = messages().size();
  // The distance would do here, but 49 samples are too few, and that is refused silently.
  ghost_lap(GhostSpec{}, 150.0f, 4990.0f, 2600, 87800, 48);  // 49 samples with the wrap frame's one
  EXPECT_EQ(messages().size(), lines);

  base_.trackLengthM.reset();
  // Distance and sample count are both fine now; only the track length is missing, so coverage
  // cannot be worked out and the lap is dropped without a line.
  ghost_lap(GhostSpec{}, 150.0f, 4990.0f, 2600, 87800, 100);
  EXPECT_EQ(messages().size(), lines);
  EXPECT_TRUE(lap_rows().empty());
}

// The official time may lie from 500 ms below to 9999 ms above the last sample: with 87800 that is
// 87300 to 97799, and one millisecond outside on either side is refused. A time outside is treated
// like a missing one and gives the same message.
TEST_F(GhostLaps, OfficialTimeWindowAroundTheLastSample) {
  struct Case {
    std::uint32_t official;
    bool saved;
  };
  // Last sample at 87800 ms.
  const Case cases[] = {{87300, true}, {87299, false}, {97799, true}, {97800, false}};
  // Only the first lap starts at the line; after it the wrap frame has already put the ghost at
  // 150 m and 2600 ms.
  std::uint32_t start = 0;
  float d0 = 0.0f;
  for (const Case& c : cases) {
    GhostSpec spec;
    spec.name = "G" + std::to_string(c.official);  // distinct drivers: no duplicates
    spec.lapTimeMs = c.official;
    const auto out = ghost_lap(spec, d0, 4980.0f, start, 87800, 100);
    EXPECT_EQ(out.size(), c.saved ? 1u : 0u) << c.official;
    if (!c.saved) {
      EXPECT_EQ(messages().back(), "PB ghost lap not saved: no official lap time");
    }
    start = 2600;
    d0 = 150.0f;
  }
  GhostSpec none;
  none.lapTimeMs.reset();
  ghost_lap(none, 150.0f, 4980.0f, 2600, 87800, 100);
  EXPECT_EQ(messages().back(), "PB ghost lap not saved: no official lap time");
}

TEST_F(GhostLaps, PersonalBestEqualToAPlayerLapIsNotStored) {
  // A player lap of 1:28.000 on this game and track.
  drive(2, 0.0f, 4990.0f, 0, 87900, 100);
  feed(line(3, 88000));
  ASSERT_EQ(lap_rows().size(), 1u);
  // The ghost's official 88000 equals the player's stored lap, so it is taken for the same lap and
  // not stored twice.
  const auto out = ghost_lap(GhostSpec{}, 0.0f, 4980.0f, 0, 87800, 100);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(lap_rows().size(), 1u);
  // A rival with that time is stored all the same.
  GhostSpec rival{GhostRole::Rival, "Max", std::nullopt, 88000};
  EXPECT_EQ(ghost_lap(rival, 0.0f, 4980.0f, 0, 87800, 100).size(), 1u);
}

TEST_F(GhostLaps, SmallFallBackCutsTheTraceAndGhostlessFrameForgetsIt) {
  ghost_lap(GhostSpec{}, 0.0f, 300.0f, 0, 6000, 30, false);
  // Without the wrap frame the lap stays unfinished, and its trace waits in state_ under the
  // ghost's role.
  ASSERT_EQ(state_.ghostTraces.count(GhostRole::PbGhost), 1u);
  show({ghost_at(GhostSpec{}, 150.0f, 6100)}, tick_++);
  // Refers into ghostTraces; the ghostless frame at the end removes the entry, so this must not be
  // read after it.
  const LapTrace& trace = state_.ghostTraces.at(GhostRole::PbGhost).trace;
  ASSERT_FALSE(trace.d.empty());
  EXPECT_EQ(trace.d.back(), 150.0f);
  // Falling from 300 to 150 m does not end a lap. Samples lay about 10.3 m apart, so those from
  // 155 m on must be gone; distances stay rising, with the new sample at the end.
  for (std::size_t i = 0; i + 1 < trace.d.size(); ++i) EXPECT_LT(trace.d[i], 150.0f);
  EXPECT_TRUE(lap_rows().empty());

  // Time going back stops sampling for that frame.
  const std::size_t n = trace.sample_count();
  // The distance goes on to 170 m, but the time falls from 6100 to 10 ms, so no sample is added.
  show({ghost_at(GhostSpec{}, 170.0f, 10)}, tick_++);
  EXPECT_EQ(state_.ghostTraces.at(GhostRole::PbGhost).trace.sample_count(), n);

  show({}, tick_++);
  EXPECT_TRUE(state_.ghostTraces.empty());
}

TEST_F(GhostLaps, BothGhostsInOneFrameAreSavedInTheOrderTheyFinish) {
  GhostSpec pb;
  GhostSpec rival{GhostRole::Rival, "Max", "Red Bull Racing", 87000};
  for (int i = 0; i < 100; ++i) {
    const float d = 4980.0f * static_cast<float>(i) / 99.0f;
    show({ghost_at(pb, d, static_cast<std::uint32_t>(87800.0 * i / 99)),
          ghost_at(rival, d, static_cast<std::uint32_t>(86900.0 * i / 99))},
         tick_++);
  }
  // Both ghosts wrap in this one frame, and one call returns both records, the personal best
  // first.
  const auto out = show({ghost_at(pb, 100.0f, 1500), ghost_at(rival, 120.0f, 1600)}, tick_++);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].source, "pb_ghost");
  EXPECT_EQ(out[1].source, "rival");
}

}  // namespace
}  // namespace velomark::test
