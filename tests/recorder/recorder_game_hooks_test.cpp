// A game's hooks in the per-frame step: which run for which frames, and in what order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_scenario.h"

namespace velomark::test {
namespace {

using Strings = std::vector<std::string>;

// What the hooks below saw, as "<hook> <lap distance>".
Strings calls;

void seen(const char* hook, const TelemetryFrame& f) {
  calls.push_back(std::string(hook) + " " + std::to_string(static_cast<int>(f.lapDistance)));
}

// Frames of lap 9 belong to no session; a frame at 77 m ends the current one with a made-up lap.
constexpr GameHooks kAccHooks{
    .game = GameId::Acc,
    .everyFrame = [](RecorderState&, const TelemetryFrame& f) { seen("every", f); },
    .outsideSession =
        [](RecorderState&, const TelemetryFrame& f, std::vector<LapRecord>& answer) {
          seen("outside", f);
          if (f.lapDistance == 77.0f) answer.push_back(LapRecord{});
          return f.lapNumber == 9;
        },
    .beforeLapStep = [](RecorderState& s, const TelemetryFrame& f) { seen(s.lap ? "before" : "before-first", f); },
    .afterLapStep = [](RecorderState&, const TelemetryFrame& f,
                       const std::optional<LapRecord>& saved) { seen(saved ? "after-saved" : "after", f); },
    .idle = [](RecorderState&) { calls.emplace_back("idle"); },
};

class RecorderGameHooks : public RecorderScenario {
 protected:
  void SetUp() override {
    RecorderScenario::SetUp();
    calls.clear();
    state_.gameHooks.push_back(&kAccHooks);
  }
};

TEST_F(RecorderGameHooks, RunAroundTheLapStepsOfTheirOwnGameOnly) {
  feed(at(1, 10.0f, 100));  // F1: only the every-frame hook
  base_.game = GameId::Acc;
  feed(at(1, 20.0f, 200));
  feed(at(1, 30.0f, 300));
  EXPECT_EQ(calls, (Strings{"every 10", "every 20", "outside 20", "before-first 20", "after 20", "every 30",
                            "outside 30", "before 30", "after 30"}));
  EXPECT_EQ(state_.session->key, "acc:s1");
  EXPECT_EQ(recorder_current_lap_samples(state_), 2u);
}

TEST_F(RecorderGameHooks, FrameOutsideASessionSkipsTheSessionAndLapSteps) {
  base_.game = GameId::Acc;
  feed(at(1, 20.0f, 200));
  calls.clear();
  EXPECT_TRUE(feed(at(9, 30.0f, 300)).empty());
  EXPECT_EQ(feed(at(9, 77.0f, 400)).size(), 1u);
  EXPECT_EQ(calls, (Strings{"every 30", "outside 30", "every 77", "outside 77"}));
  EXPECT_EQ(state_.session->key, "acc:s1");
  EXPECT_EQ(recorder_current_lap_samples(state_), 1u);
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(RecorderGameHooks, AfterLapStepSeesTheSavedLap) {
  base_.game = GameId::Acc;
  drive(1, 0.0f, 4950.0f, 0, 89500, 100);
  calls.clear();
  feed(line(2, 90000));
  EXPECT_EQ(calls, (Strings{"every 0", "outside 0", "before 0", "after-saved 0"}));
  ASSERT_EQ(returned_.size(), 1u);
}

TEST_F(RecorderGameHooks, IdleReachesEveryAttachedGame) {
  recorder_idle(state_);
  EXPECT_EQ(calls, (Strings{"idle"}));
}

}  // namespace
}  // namespace velomark::test
