// The fake cloud's friends and leagues: the browser tests of the community pages rely on them.
#include <gtest/gtest.h>

#include "fake_cloud/server/community.h"

using velomark::fake::Community;

namespace {

// Asks the community routes directly, without a socket, and checks the status on the way. Both
// checks are EXPECTs, so a failure is recorded and the test goes on: an unclaimed route yields
// JSON null, a wrong status still yields the body.
nlohmann::json call(Community& c, const std::string& method, const std::string& target, int want_status,
                    const std::string& body = "") {
  auto a = c.answer(method, target, body);
  EXPECT_TRUE(a.has_value()) << method << " " << target;
  if (!a) return nullptr;
  EXPECT_EQ(a->status, want_status) << method << " " << target << ": " << a->body.dump();
  return a->body;
}

}  // namespace

TEST(FakeCloudCommunity, FriendRequestsAcceptAndRemove) {
  Community c;
  // Speedy has not asked first, so the request only waits under "outgoing"; the seeded test covers
  // the case where it is accepted at once.
  EXPECT_EQ(call(c, "POST", "/api/friends", 200, R"({"handle":"speedy"})")["status"], "pending");
  auto f = call(c, "GET", "/api/friends", 200);
  ASSERT_EQ(f["outgoing"].size(), 1u);
  EXPECT_EQ(f["outgoing"][0]["handle"], "speedy");
  EXPECT_EQ(call(c, "POST", "/api/friends", 404, R"({"handle":"nobody"})")["error"], "No driver with that handle");
  call(c, "POST", "/api/friends", 400, "not json");
  // Ids arrive URL-encoded.
  call(c, "DELETE", "/api/friends/u%2Dspeedy", 200);
  // "%2D" decodes to "-", so the path above named the id "u-speedy".
  EXPECT_TRUE(call(c, "GET", "/api/friends", 200)["outgoing"].empty());
  // The same id in plain form is now unknown, which shows that the encoded delete really removed
  // it.
  call(c, "DELETE", "/api/friends/u-speedy", 404);
  // With no rows to show, the board still answers 200 with an empty list, not 404.
  EXPECT_EQ(call(c, "GET", "/api/friends/board?game=f1_25&track=Monza", 200)["entries"].size(), 0u);
}

TEST(FakeCloudCommunity, LeaguesCreateJoinAdministerAndLeave) {
  Community c;
  // The id is kept as a number because later paths are built from it and later answers are
  // compared with it.
  const auto id = call(c, "POST", "/api/leagues", 200, R"({"name":"Thursday Night F1"})")["id"].get<int64_t>();
  call(c, "POST", "/api/leagues", 400, R"({"name":""})");
  auto l = call(c, "GET", "/api/leagues/" + std::to_string(id), 200);
  EXPECT_EQ(l["name"], "Thursday Night F1");
  EXPECT_TRUE(l["owner"].get<bool>());
  const std::string code = l["inviteCode"];
  // Joining with the own league's code lands on it; a new link retires the old code.
  EXPECT_EQ(call(c, "POST", "/api/invites/" + code, 200)["id"], id);
  call(c, "PATCH", "/api/leagues/" + std::to_string(id), 200, R"({"newInvite":true})");
  EXPECT_NE(call(c, "GET", "/api/leagues/" + std::to_string(id), 200)["inviteCode"], code);

  // Someone else's league: a member may not administer it, and leaves it with DELETE.
  const auto other = call(c, "POST", "/api/invites/abc", 200)["id"].get<int64_t>();
  // The code "abc" belongs to no league made in this test, yet joining answers 200 and gives a
  // league owned by somebody else.
  auto o = call(c, "GET", "/api/leagues/" + std::to_string(other), 200);
  EXPECT_FALSE(o["owner"].get<bool>());
  // Members see a null invite code; only the owner's view carries one.
  EXPECT_TRUE(o["inviteCode"].is_null());
  EXPECT_EQ(call(c, "PATCH", "/api/leagues/" + std::to_string(other), 403, R"({"newInvite":true})")["error"],
            "Only the owner can do that");
  // One created plus one joined. Using the own league's code earlier added no second entry.
  EXPECT_EQ(call(c, "GET", "/api/leagues", 200).size(), 2u);
  call(c, "DELETE", "/api/leagues/" + std::to_string(other), 200);
  EXPECT_EQ(call(c, "GET", "/api/leagues", 200).size(), 1u);
  // "12x" is not a number and gives 400, while 999 is well formed but unknown and gives 404.
  call(c, "GET", "/api/leagues/12x", 400);
  call(c, "GET", "/api/leagues/999", 404);
  EXPECT_EQ(call(c, "GET", "/api/leagues/" + std::to_string(id) + "/board?game=f1_25", 200)["league"]["name"],
            "Thursday Night F1");
}

TEST(FakeCloudCommunity, PublicBoardsStartEmpty) {
  Community c;
  EXPECT_TRUE(call(c, "GET", "/api/public/boards", 200).empty());
  EXPECT_TRUE(call(c, "GET", "/api/public/board?game=f1_25", 200)["entries"].empty());
  EXPECT_EQ(call(c, "GET", "/api/public/drivers/ann", 404)["error"], "No such driver");
  // An empty optional means the path is not a community route at all, unlike the unknown driver
  // above, which is claimed and answered with 404.
  EXPECT_FALSE(c.answer("GET", "/api/sync", "").has_value());
}

TEST(FakeCloudCommunity, SeededStateIsWhatTheRoutesAnswer) {
  Community c;
  // The first league has no "owner" key and ends up owned by "me"; the second says false, so its
  // other member, Olga, owns it. One userId is a number on purpose.
  const auto seeded = c.seed(nlohmann::json::parse(R"({
    "friends": [{"userId": "u1", "name": "Ann", "handle": "ann"}],
    "incoming": [{"userId": 7, "name": "Speedy", "handle": "speedy"}],
    "boards": [{"game": "f1_25", "track": "Monza", "drivers": 2, "record": {"name": "Ann", "lapTimeMs": 80100}}],
    "friendBoard": [{"rank": 1, "lapId": 5, "lapTimeMs": 80100, "name": "Ann"}],
    "leagues": [{"name": "Thursday", "members": [{"userId": "me", "name": "Driver"}, {"userId": "u1", "name": "Ann"}],
                 "board": [{"rank": 1, "lapId": 6, "lapTimeMs": 81000, "name": "Ann"}]},
                {"name": "Theirs", "owner": false, "members": [{"userId": "me", "name": "Driver"}, {"userId": "o", "name": "Olga"}]}]
  })"));
  // The league paths below are built from the returned ids, so the test stops here if seeding
  // fails.
  ASSERT_EQ(seeded.status, 200) << seeded.body.dump();
  const auto ids = seeded.body["ids"];
  ASSERT_EQ(ids.size(), 2u);
  // The ids come back in the order the leagues were seeded. Dumping an integer gives bare digits,
  // so id 12 would become "/api/leagues/12".
  const std::string own = "/api/leagues/" + ids[0].dump(), theirs = "/api/leagues/" + ids[1].dump();

  auto f = call(c, "GET", "/api/friends", 200);
  EXPECT_EQ(f["friends"][0]["handle"], "ann");
  EXPECT_EQ(f["boards"][0]["track"], "Monza");
  // A number id is kept as its text, so the page's encoded path finds it again.
  EXPECT_EQ(f["incoming"][0]["userId"], "7");
  // Adding someone who already asked makes friends at once.
  EXPECT_EQ(call(c, "POST", "/api/friends", 200, R"({"handle":"speedy"})")["status"], "accepted");
  EXPECT_EQ(call(c, "GET", "/api/friends/board?game=f1_25&track=Monza", 200)["entries"][0]["lapId"], 5);

  auto l = call(c, "GET", own, 200);
  EXPECT_TRUE(l["owner"].get<bool>());
  EXPECT_TRUE(l["memberList"][0]["owner"].get<bool>());
  EXPECT_FALSE(l["inviteCode"].is_null());
  // Lap 6 is from this league's own board and lap 5 from the friends' board, so mixing the two up
  // would show.
  EXPECT_EQ(call(c, "GET", own + "/board?game=f1_25", 200)["entries"][0]["lapId"], 6);
  auto o = call(c, "GET", theirs, 200);
  EXPECT_TRUE(o["memberList"][1]["owner"].get<bool>());
  EXPECT_TRUE(o["inviteCode"].is_null());
  // New leagues never reuse a seeded id.
  EXPECT_GT(call(c, "POST", "/api/leagues", 200, R"({"name":"New"})")["id"].get<int64_t>(), ids[1].get<int64_t>());

  // A wrong shape changes nothing.
  EXPECT_EQ(c.seed(nlohmann::json::parse(R"({"friends": [{"name": "no id"}]})")).status, 400);
  EXPECT_EQ(c.seed(nlohmann::json::parse(R"({"leagues": [{"members": []}]})")).status, 400);
  // Two seeded leagues plus "New" make three; Ann plus the accepted Speedy make two friends.
  // Neither refused seed reset or added to them.
  EXPECT_EQ(call(c, "GET", "/api/leagues", 200).size(), 3u);
  EXPECT_EQ(call(c, "GET", "/api/friends", 200)["friends"].size(), 2u);
}
