#include "commands/setup_commands.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "commands/local_data_harness.h"

namespace velomark {
namespace {

using test::LocalDataHarness;

std::string group(const std::string& head, std::string_view setup, const std::string& tail) {
  return "{" + head + R"(,"setup":)" + std::string(setup) + "," + tail + "}";
}

// "[a,b,...]"
std::string list_of(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  return out + "]";
}

TEST(SetupCommands, ListSetupsGroupsEveryLapWithASetupByGameTrackAndSetup) {
  LocalDataHarness h;
  const CommandAnswer a = h.run("list_setups");
  ASSERT_TRUE(a.ok) << a.text;
  // Most recently used first. Setup A at Monza: laps 1, 2, 3 (invalid), 5 and 13 (another car,
  // same group: the car of the oldest lap stays); the unreadable setup of lap 14 is left out.
  const std::string expected = list_of({
      group(R"("game":"f1_24","track":"Monza","car":"Ferrari")", test::kSetupA,
            R"("laps":5,"bestLapMs":80500,"bestLapId":13,"firstUsed":1710030700000,"lastUsed":1710412400000)"),
      group(R"("game":"f1_24","track":"Monza","car":"McLaren")", test::kSetupC,
            R"("laps":1,"bestLapMs":81000,"bestLapId":12,"firstUsed":1710412300000,"lastUsed":1710412300000)"),
      group(R"("game":"f1_24","track":null,"car":null)", test::kSetupA,
            R"("laps":1,"bestLapMs":90000,"bestLapId":7,"firstUsed":1710117100000,"lastUsed":1710117100000)"),
      // The rival's lap carries a setup too; it differs from A only in brake bias.
      group(R"("game":"f1_24","track":"Monza","car":"Ferrari")", test::kSetupB,
            R"("laps":1,"bestLapMs":79000,"bestLapId":4,"firstUsed":1710030900001,"lastUsed":1710030900001)"),
  });
  EXPECT_EQ(a.text, expected);
}

TEST(SetupCommands, EmptyDatabaseAnswersAnEmptyList) {
  LocalDataHarness h(/*seeded=*/false);
  EXPECT_EQ(h.run("list_setups").text, "[]");
}

// Laps inserted straight into an empty database: (created_at, valid, time, setup).
class SetupGroupingTest : public ::testing::Test {
 protected:
  SetupGroupingTest() : h_(/*seeded=*/false) {
    auto conn = h_.db->lock();
    conn->conn().exec(
        "INSERT INTO sessions (id, game, session_key, track, car, started_at, updated_at, uuid) VALUES "
        "(1, 'f1_25', 'k1', 'Suzuka', 'Williams', 0, 0, 'a'), (2, 'f1_25', 'k2', 'Suzuka', 'Alpine', 0, 0, 'b')");
  }
  void lap(int session, std::int64_t created, int valid, std::int64_t time, std::string_view setup) {
    auto conn = h_.db->lock();
    conn->conn()
        .prepare(
            "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, "
            "trace, setup, uuid) VALUES (?1, 1, ?2, ?3, 0, 0, ?4, '{}', ?5, lower(hex(randomblob(16))))")
        .bind(1, session)
        .bind(2, time)
        .bind(3, valid)
        .bind(4, created)
        .bind(5, setup)
        .run();
  }
  std::vector<SetupGroup> groups() {
    auto conn = h_.db->lock();
    return query_setup_groups(conn->conn());
  }
  LocalDataHarness h_;
};

TEST_F(SetupGroupingTest, EqualTimesKeepTheEarlierBestAndOnlyValidOneCounts) {
  lap(1, 10, 1, 90000, test::kSetupA);
  lap(2, 20, 1, 90000, test::kSetupA);  // same time later: not the best
  lap(1, 30, 2, 80000, test::kSetupA);  // valid must be exactly 1
  const auto g = groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].laps, 3);
  EXPECT_EQ(g[0].bestLapMs, 90000);
  EXPECT_EQ(g[0].bestLapId, 1);
  EXPECT_EQ(g[0].car, "Williams");
  EXPECT_EQ(g[0].firstUsed, 10);
  EXPECT_EQ(g[0].lastUsed, 30);
}

TEST_F(SetupGroupingTest, AllInvalidGroupHasNoBestAndTiesOnLastUseKeepCreationOrder) {
  lap(1, 10, 0, 90000, test::kSetupA);
  lap(1, 20, 1, 91000, test::kSetupB);
  lap(1, 40, 0, 92000, test::kSetupA);
  lap(1, 40, 1, 93000, test::kSetupB);
  const auto g = groups();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].setup.brakeBias, 56);  // A was created first
  EXPECT_EQ(g[0].bestLapMs, std::nullopt);
  EXPECT_EQ(g[0].bestLapId, std::nullopt);
  EXPECT_EQ(g[0].laps, 2);
  EXPECT_EQ(g[1].setup.brakeBias, 54);
  EXPECT_EQ(g[1].bestLapMs, 91000);
}

TEST_F(SetupGroupingTest, NegativeZeroEqualsZero) {
  std::string zero(test::kSetupA), minus(test::kSetupA);
  zero.replace(zero.find(R"("frontCamber":-3.5)"), 18, R"("frontCamber":0.0)");
  minus.replace(minus.find(R"("frontCamber":-3.5)"), 18, R"("frontCamber":-0.0)");
  lap(1, 10, 1, 90000, zero);
  lap(1, 20, 1, 89000, minus);
  const auto g = groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].laps, 2);
}

// The same text on other tracks (an absent one too) opens groups of their own, however often it
// repeats; an unreadable text is left out each time.
TEST_F(SetupGroupingTest, RepeatedTextsStayWithTheirTrack) {
  {
    auto conn = h_.db->lock();
    conn->conn().exec(
        "INSERT INTO sessions (id, game, session_key, track, car, started_at, updated_at, uuid) VALUES "
        "(3, 'f1_25', 'k3', 'Monza', 'Williams', 0, 0, 'c'), (4, 'f1_25', 'k4', NULL, NULL, 0, 0, 'd'), "
        "(5, 'f1_24', 'k5', 'Suzuka', NULL, 0, 0, 'e')");
  }
  for (int round = 0; round < 3; ++round) {
    for (int session = 1; session <= 5; ++session) lap(session, 10 * round + session, 1, 90000, test::kSetupA);
    lap(1, 10 * round + 6, 1, 90000, "{not a setup");
  }
  const auto g = groups();
  ASSERT_EQ(g.size(), 4u);
  std::vector<std::tuple<std::string, std::optional<std::string>, std::int64_t>> got;
  for (const auto& x : g) got.emplace_back(x.game, x.track, x.laps);
  // Most recent first: sessions 5, 4, 3 and 1 + 2 (Suzuka in f1_25) last used in the last round.
  EXPECT_EQ(got,
            (decltype(got){
                {"f1_24", "Suzuka", 3}, {"f1_25", std::nullopt, 3}, {"f1_25", "Monza", 3}, {"f1_25", "Suzuka", 6}}));
}

}  // namespace
}  // namespace velomark
