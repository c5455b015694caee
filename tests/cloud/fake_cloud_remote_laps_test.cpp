// The fake cloud's laps of other drivers: the browser tests open them as reference laps, shared
// laps and public laps, and read the community setups of a circuit.
#include <gtest/gtest.h>

#include "fake_cloud/server/remote_laps.h"

using velomark::fake::RemoteLaps;

namespace {

const nlohmann::json kState = R"({
  "laps": [{"id": 7, "lap": {"lap": {"id": 7, "lapTimeMs": 64000}, "game": "acc", "track": "Monza"},
            "driver": {"handle": "ann", "displayName": "Ann Apex"}}],
  "shared": {"a b": 7},
  "setups": [{"id": "s1", "game": "acc", "track": "Monza"}, {"id": "s2", "game": "acc", "track": "Spa"}]
})"_json;

}  // namespace

TEST(FakeCloudRemoteLaps, ASeededLapAnswersOnEveryRouteThatReadsIt) {
  RemoteLaps r;
  ASSERT_EQ(r.seed(kState).status, 200);
  for (const char* target :
       {"/api/public/laps/7", "/api/friends/laps/7", "/api/leagues/3/laps/7", "/api/public/shared/a%20b"}) {
    auto a = r.answer("GET", target);
    ASSERT_TRUE(a.has_value()) << target;
    EXPECT_EQ(a->status, 200) << target;
    EXPECT_EQ(a->body["lap"]["lap"]["lapTimeMs"], 64000) << target;
    EXPECT_EQ(a->body["driver"]["displayName"], "Ann Apex") << target;
  }
  // Unknown laps are left to the community routes; an unknown slug is refused here.
  EXPECT_FALSE(r.answer("GET", "/api/public/laps/8").has_value());
  EXPECT_FALSE(r.answer("POST", "/api/public/laps/7").has_value());
  EXPECT_EQ(r.answer("GET", "/api/public/shared/gone")->status, 404);
}

TEST(FakeCloudRemoteLaps, SetupsAreFilteredByGameAndTrack) {
  RemoteLaps r;
  ASSERT_EQ(r.seed(kState).status, 200);
  EXPECT_EQ(r.answer("GET", "/api/public/setups?game=acc&track=Monza")->body.size(), 1u);
  EXPECT_EQ(r.answer("GET", "/api/public/setups?game=acc")->body.size(), 2u);
  EXPECT_TRUE(r.answer("GET", "/api/public/setups?game=f1_25&track=Monza")->body.empty());
}

TEST(FakeCloudRemoteLaps, AWrongSeedChangesNothing) {
  RemoteLaps r;
  ASSERT_EQ(r.seed(kState).status, 200);
  for (const char* bad : {R"([])", R"({"laps": [{"id": 1}]})", R"({"shared": {"x": 99}})", R"({"setups": {}})"})
    EXPECT_EQ(r.seed(nlohmann::json::parse(bad)).status, 400) << bad;
  EXPECT_TRUE(r.answer("GET", "/api/public/laps/7").has_value());
}
