/*
 * Runs the sync worker on a thread, or a single attempt directly, and judges it by the events the
 * app receives. An attempt with a stored token sends one event with syncing true, runs a pass and
 * sends a second with syncing false and the result; without a token it sends neither event nor
 * request. Event numbers therefore come in pairs, and event(3) is the end of the second attempt.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cloud/cloud_status.h"
#include "cloud/sync_worker.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using fake::ScriptedAnswer;

class SyncWorkerTest : public test::CloudTest {
 protected:
  nlohmann::json event(size_t i) { return nlohmann::json::parse(app_->events().at(i).payload); }
  fake::FakeCloud server_;
};

TEST_F(SyncWorkerTest, TenWakesInASecondGiveOneAttempt) {
  link(server_.url());
  add_session(1);
  add_lap(1, 1);
  auto [sender, receiver] = make_channel<SyncWake>();
  // The two one-hour times keep the timer out of the test, so only a wake can start an attempt.
  // The ten wakes are sent within about 0.9 s, inside the 2 s wait, and have to merge into one.
  SyncSchedule schedule{std::chrono::hours(1), std::chrono::hours(1), 2s};
  const auto start = std::chrono::steady_clock::now();
  std::thread worker(cloud_sync_worker, cloud_, std::move(receiver), schedule);
  for (int i = 0; i < 10; ++i) {
    sender.send(SyncWake{});
    std::this_thread::sleep_for(90ms);
  }
  // Without a sender the worker ends once it has taken every queued wake.
  { auto gone = std::move(sender); }
  worker.join();
  // Closing the channel must not cut the 2 s wait short.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(server_.requests("POST", "/api/sync").size(), 1u);
  ASSERT_EQ(app_->count(), 2u);
  EXPECT_EQ(event(0)["syncing"], true);
  EXPECT_EQ(event(1)["syncing"], false);
}

TEST_F(SyncWorkerTest, TheFirstAttemptComesWithoutAWake) {
  link(server_.url());
  auto [sender, receiver] = make_channel<SyncWake>();
  // The first attempt is due after 50 ms and the next an hour later, so no second one can add
  // events before the worker ends.
  std::thread worker(cloud_sync_worker, cloud_, std::move(receiver), SyncSchedule{50ms, std::chrono::hours(1), 0ms});
  // Both events have to be in before the sender goes, or the worker could end without its attempt.
  ASSERT_TRUE(app_->wait_for(2));
  { auto gone = std::move(sender); }
  worker.join();
  // Nothing pending: still two events, no request, and the success stamped.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(app_->count(), 2u);
  EXPECT_TRUE(event(1)["lastSyncAt"].is_number());
  EXPECT_TRUE(event(1)["error"].is_null());
}

TEST_F(SyncWorkerTest, WithoutATokenNothingHappens) {
  // Stores the address without calling link(), so the server is known but there is no token.
  store(kSettingCloudUrl, server_.url());
  add_session(1);
  add_lap(1, 1);
  cloud_sync_attempt(*cloud_);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(SyncWorkerTest, UnauthorizedSignsOutWithTwoEvents) {
  link(server_.url(), "tok");
  add_session(1);
  add_lap(1, 1);
  server_.require_token("another");
  cloud_sync_attempt(*cloud_);
  ASSERT_EQ(app_->count(), 2u);
  EXPECT_EQ(event(0)["syncing"], true);
  EXPECT_EQ(event(0)["connected"], true);
  EXPECT_EQ(event(1)["syncing"], false);
  EXPECT_EQ(event(1)["connected"], false);
  EXPECT_EQ(event(1)["error"], "signed out, link your account again");
  // A refused attempt is not a sync, so no time is stamped.
  EXPECT_TRUE(event(1)["lastSyncAt"].is_null());
  EXPECT_EQ(raw_setting(kSettingCloudToken), "");
  EXPECT_EQ(server_.requests("PUT", "").size(), 0u);

  // Later attempts are skipped until a new link.
  cloud_sync_attempt(*cloud_);
  EXPECT_EQ(app_->count(), 2u);
}

TEST_F(SyncWorkerTest, ANewerTokenSurvivesTheRefusalOfTheOldOne) {
  link(server_.url(), "old-tok");
  add_session(1);
  add_lap(1, 1);
  ScriptedAnswer refused;
  refused.status = 401;
  // Leaves time to store another token between the arrival of the request and its 401.
  refused.delay = 300ms;
  server_.script("POST /api/sync", refused);
  std::thread attempt([&] { cloud_sync_attempt(*cloud_); });
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  store(kSettingCloudToken, "new-tok");  // a link finished while the refusal was on its way
  attempt.join();
  // A refusal signs out only while the stored token is the one that was sent. Here old-tok was
  // refused and new-tok is stored, so it stays.
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "new-tok");
  EXPECT_EQ(event(1)["connected"], true);
  // The refusal was about the old token: the new link is not reported as signed out.
  EXPECT_TRUE(event(1)["error"].is_null());
}

TEST_F(SyncWorkerTest, ASuccessAfterAFailureClearsTheError) {
  link(server_.url(), "tok");
  add_session(1);
  add_lap(1, 1);
  ScriptedAnswer broken;
  broken.status = 500;
  broken.body = "<html>oops</html>";
  server_.script("POST /api/sync", broken);
  cloud_sync_attempt(*cloud_);
  EXPECT_EQ(event(1)["error"], "cloud answered 500: <html>oops</html>");
  EXPECT_TRUE(event(1)["lastSyncAt"].is_null());
  // Counts the lap but not its session, which is unsynced as well.
  EXPECT_EQ(event(1)["pending"], 1);
  // The scripted 500 is used up, so this attempt reaches the normal answer.
  cloud_sync_attempt(*cloud_);
  ASSERT_EQ(app_->count(), 4u);
  EXPECT_TRUE(event(3)["error"].is_null());
  EXPECT_TRUE(event(3)["lastSyncAt"].is_number());
  EXPECT_EQ(event(3)["pending"], 0);
}

}  // namespace
}  // namespace velomark
