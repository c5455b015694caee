#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "cloud/device_link.h"
#include "cloud/sign_out.h"
#include "cloud/sync_worker.h"
#include "support/cloud_test.h"
#include "support/wait.h"

namespace velomark {
namespace {

using fake::ScriptedAnswer;

// A pass whose account moves under it: another account is linked, the user signs out or picks
// another server while a trace upload of the pass is still waiting for its answer.
class SyncAccountMoves : public test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ::setenv(kEnvLinkSecondMs, "20", 1);
    server_.add_account("tok-a", "user-a", "a@example.com");
    server_.add_account("tok-b", "user-b", "b@example.com");
    link(server_.url(), "tok-a");
    store(kSettingCloudUserId, "user-a");
    add_session(1);
    for (int n = 1; n <= 10; ++n) add_lap(n, 1, R"({"d":[)" + std::to_string(n) + R"(.0],"t":[0]})");
  }
  void TearDown() override {
    server_.release_held();
    if (attempt_.joinable()) attempt_.join();
    cloud_->link_generation.raise();  // retires a poll thread still waiting
    ::unsetenv(kEnvLinkSecondMs);
  }

  // Starts a worker attempt and waits until it is held at lap 3's trace.
  void start_held_attempt() {
    ScriptedAnswer held;
    held.builtin = true;
    held.hold = true;
    server_.script("PUT /api/laps/" + lap_uuid(3) + "/trace", held);
    attempt_ = std::thread([this] { cloud_sync_attempt(*cloud_); });
    ASSERT_TRUE(test::wait_until([&] { return !server_.requests("PUT", "/api/laps/" + lap_uuid(3)).empty(); }));
  }
  void finish_attempt() {
    server_.release_held();
    attempt_.join();
  }
  // Requests that carried `token` from request number `from` on, on `server`.
  static size_t carrying(const fake::FakeCloud& server, size_t from, const std::string& token) {
    auto reqs = server.requests();
    size_t n = 0;
    for (size_t i = from; i < reqs.size(); ++i) n += reqs[i].header("Authorization") == "Bearer " + token;
    return n;
  }
  nlohmann::json last_event() { return nlohmann::json::parse(app_->events().back().payload); }

  fake::FakeCloud server_;
  std::thread attempt_;
};

TEST_F(SyncAccountMoves, LinkingAnotherAccountSendsTheRestToTheNewOne) {
  start_held_attempt();

  ScriptedAnswer token;
  token.body = R"({"access_token":"tok-b"})";
  server_.script("POST /api/auth/device/token", token);
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(test::wait_until([&] { return get_setting_locked(*db_, kSettingCloudToken) == "tok-b"; }));
  const size_t relinked_at = server_.request_count();
  finish_attempt();

  // The next pass, for the new account (the link's wake brings it in the program).
  cloud_sync_attempt(*cloud_);
  EXPECT_EQ(carrying(server_, relinked_at, "tok-a"), 0u);
  auto laps = server_.laps("tok-b");
  auto traces = server_.traces("tok-b");
  EXPECT_EQ(laps.size(), 10u);
  for (int n = 1; n <= 10; ++n) {
    EXPECT_TRUE(laps.count(lap_uuid(n))) << n;
    ASSERT_TRUE(traces.count(lap_uuid(n))) << n;
    EXPECT_EQ(traces[lap_uuid(n)].text, R"({"d":[)" + std::to_string(n) + R"(.0],"t":[0]})");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE synced_at IS NULL OR synced_at < updated_at"), 0);
  EXPECT_TRUE(last_event()["error"].is_null());
}

TEST_F(SyncAccountMoves, NoRequestGoesOutWithATokenNoLongerStored) {
  fake::FakeCloud elsewhere;
  struct Case {
    const char* name;
    std::function<void()> move;
  };
  const Case cases[] = {
      {"sign-out", [&] { ASSERT_TRUE(cloud_sign_out(*cloud_).ok()); }},
      {"another server", [&] { ASSERT_TRUE(run_set_cloud_url(*cloud_, elsewhere.url()).ok()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link(server_.url(), "tok-a");
    exec("UPDATE laps SET synced_at = NULL");
    server_.clear_requests();
    start_held_attempt();

    c.move();  // answered: from here on nothing may carry the old token
    const size_t moved_at = server_.request_count();
    finish_attempt();

    EXPECT_EQ(server_.request_count(), moved_at);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    // Lap 3's trace was accepted after the move: it is not marked for the next account.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE synced_at >= updated_at"), 2);
    EXPECT_EQ(last_event()["syncing"], false);
    EXPECT_TRUE(last_event()["error"].is_null());
  }
}

}  // namespace
}  // namespace velomark
