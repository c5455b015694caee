// The Forza Horizon hooks inside the general recorder: frames of other games around them, and
// what they keep between frames.

#include <string>
#include <vector>

#include "recorder/horizon/horizon_hooks.h"
#include "recorder/recorder_scenario.h"

namespace velomark::test {
namespace {

using Strings = std::vector<std::string>;

// F1 frames by default, as in the general recorder's scenarios, with the Horizon hooks attached.
class HorizonHooks : public RecorderScenario {
 protected:
  void SetUp() override {
    RecorderScenario::SetUp();
    attach_horizon(state_);
  }
};

TEST_F(HorizonHooks, HorizonFrameOutsideAnEventLeavesAnotherGamesSessionAlone) {
  drive(1, 0.0f, 500.0f, 0, 9000, 11);
  TelemetryFrame roam = at(1, 0.0f, 0);
  roam.game = GameId::ForzaHorizon;
  roam.sessionUid = "fh";
  roam.racePosition = 0;
  EXPECT_TRUE(feed(roam).empty());
  EXPECT_EQ(state_.session->key, "f1_25:s1");
  EXPECT_EQ(recorder_current_lap_samples(state_), 11u);
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(HorizonHooks, HorizonEventKeepsThePreviousFrame) {
  base_.game = GameId::ForzaHorizon;
  base_.track = std::nullopt;
  TelemetryFrame f = at(1, 3.0f, 40);
  f.racePosition = 2;
  feed(f);
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session"}));
  ASSERT_TRUE(state_.previousFrame);
  EXPECT_EQ(state_.previousFrame->lapDistance, 3.0f);
  f.lapDistance = 10.0f;
  feed(f);
  EXPECT_EQ(state_.previousFrame->lapDistance, 10.0f);
}

TEST_F(HorizonHooks, FrameOfAnotherGamesNewSessionWritesOutPendingFreeRoam) {
  feed(at(1, 3.0f, 40));
  state_.freeRoam.hasPrevious = true;
  state_.freeRoam.movingMs = 1234;
  base_.sessionUid = "s2";
  feed(at(1, 4.0f, 50));
  EXPECT_FALSE(state_.freeRoam.hasPrevious);
  EXPECT_EQ(state_.freeRoam.movingMs, 0u);
  auto g = db_->lock();
  ASSERT_TRUE(g.ok());
  auto st = g->conn().prepare("SELECT moving_ms FROM horizon_free_roam");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), 1234);
}

}  // namespace
}  // namespace velomark::test
