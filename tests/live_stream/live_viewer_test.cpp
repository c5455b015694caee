/*
 * Runs live_viewer_thread against a FakeRelay and checks which events reach the app and when the
 * thread opens connections. Relay messages become kEventLiveFrame and kEventLiveSource events,
 * which the fixture reads back from app_. The shared live_watch_generation controls the thread's
 * life: watch() raises it and hands the new value to the thread, and raising it again ends that
 * thread. Settings must be stored with link_to before watch(), and relay answers scripted before
 * it too, because the thread starts connecting straight away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/live_values.h"
#include "fake_cloud/server/fake_relay.h"
#include "live_stream/live_viewer.h"
#include "support/cloud_test.h"
#include "support/nested_json.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using fake::FakeRelay;
using fake::RelayAnswer;

// The timing bounds in the tests are worked out from these values, so changing one means changing
// the bounds. Doubling from 300 ms gives 600 and then 1200 ms, where max_pause stops it.
LiveViewerSchedule test_schedule() {
  LiveViewerSchedule s;
  s.pause = 300ms;
  s.max_pause = 1200ms;
  s.min_gap = 200ms;
  s.steady = 2s;
  s.timeouts.open = 800ms;
  return s;
}

class LiveViewerTest : public test::CloudTest {
 protected:
  // Raising the generation before the join is what lets the thread finish; a join alone would
  // hang. After unwatch() the thread is already joined, and the joinable check skips it.
  void TearDown() override {
    shared_->live.live_watch_generation.fetch_add(1);
    if (thread_.joinable()) thread_.join();
  }
  void link_to(const std::string& url) {
    store(kSettingCloudUrl, url);
    store(kSettingCloudToken, "tok");
    store(kSettingCloudUserId, "u1");
  }
  // Call unwatch() before a second watch(): assigning to a std::thread that is still joinable
  // terminates the program.
  void watch() {
    const uint64_t gen = shared_->live.live_watch_generation.fetch_add(1) + 1;
    thread_ = std::thread(
        [this, gen] { live_viewer_thread(app_, db_, shared_->live, "https://unused.invalid", gen, test_schedule()); });
  }
  void unwatch() {
    shared_->live.live_watch_generation.fetch_add(1);
    thread_.join();
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : app_->events())
      if (e.name == event) out.push_back(e.payload);
    return out;
  }
  bool wait_events(std::string_view event, size_t n, std::chrono::milliseconds t = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + t;
    while (payloads(event).size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Wakes on an event of any name, so the loop counts the matching ones again. The 50 ms limit
      // also covers an event that lands between the count and the wait.
      app_->wait_for(app_->count() + 1, 50ms);
    }
    return true;
  }

  std::thread thread_;
};

// Without link_to there is no account to connect with. The thread still reports "false" after
// every pause, and 550 ms is the two 300 ms pauses less some slack.
TEST_F(LiveViewerTest, SignedOutReportsOfflineEveryPause) {
  FakeRelay relay;
  const auto start = std::chrono::steady_clock::now();
  watch();
  ASSERT_TRUE(wait_events(kEventLiveSource, 3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);  // two pauses between three events
  for (const auto& p : payloads(kEventLiveSource)) EXPECT_EQ(p, "false");
  EXPECT_TRUE(relay.handshakes().empty());
}

TEST_F(LiveViewerTest, RelaysFramesSortedAndSourceState) {
  FakeRelay relay;
  relay.require_token("tok");
  link_to(relay.url());
  watch();
  ASSERT_TRUE(relay.wait_until([&] { return relay.open_connections("viewer") == 1; }, 10s));
  EXPECT_EQ(relay.handshakes().at(0).target, "/api/live/u1?role=viewer");
  // This message is malformed and the next has an unknown type. Neither may produce an event or
  // end the connection, which is why a single "true" is expected below.
  relay.push_to_viewers(R"({"type":"source","online":"yes"})");
  relay.push_to_viewers(R"({"type":"Source","online":true})");
  relay.push_to_viewers(R"({"type":"frame","frame":{"b":1,"a":2}})");
  relay.push_to_viewers(R"({"online":true,"type":"source"})");
  relay.push_to_viewers(R"({"type":"frame","frame":null})");
  // The null frame was pushed last, so once it has arrived the messages before it have been
  // handled as well.
  ASSERT_TRUE(wait_events(kEventLiveFrame, 2));
  ASSERT_TRUE(wait_events(kEventLiveSource, 1));
  EXPECT_EQ(payloads(kEventLiveFrame), (std::vector<std::string>{R"({"a":2,"b":1})", "null"}));
  EXPECT_EQ(payloads(kEventLiveSource), (std::vector<std::string>{"true"}));

  // The relay ends the connection: offline, and at once a new opening.
  relay.close_viewers();
  ASSERT_TRUE(wait_events(kEventLiveSource, 2));
  EXPECT_EQ(payloads(kEventLiveSource).back(), "false");
  ASSERT_TRUE(relay.wait_until([&] { return relay.handshakes().size() == 2; }, 10s));

  // Watching ends: a close frame, offline, and no further opening.
  ASSERT_TRUE(relay.wait_until([&] { return relay.open_connections("viewer") == 1; }, 10s));
  // Counted while the second connection is open, so that exactly one more "false" can be expected.
  // unwatch() joins the thread, so that event is already recorded when it returns.
  const size_t source_events = payloads(kEventLiveSource).size();
  unwatch();
  ASSERT_TRUE(relay.wait_until([&] { return relay.ends().size() == 2; }, 10s));
  EXPECT_EQ(relay.ends().back(), fake::RelayEnd::CloseFrame);
  EXPECT_EQ(payloads(kEventLiveSource).size(), source_events + 1);
  EXPECT_EQ(payloads(kEventLiveSource).back(), "false");
  // Longer than the 200 ms min_gap, so a reconnect that was wrongly still due would show up as a
  // third handshake.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.handshakes().size(), 2u);
}

TEST_F(LiveViewerTest, AFrameNestedTooDeepIsSkippedWithALineAndTheViewerStays) {
  FakeRelay relay;
  link_to(relay.url());
  watch();
  ASSERT_TRUE(relay.wait_until([&] { return relay.open_connections("viewer") == 1; }, 10s));
  testing::internal::CaptureStderr();
  relay.push_to_viewers(R"({"type":"frame","frame":)" + test::nested_json(150'000, "[", "]") + "}");
  relay.push_to_viewers(R"({"type":"frame","frame":{"speed":1}})");
  // Kept in a variable so that the capture of standard error ends before ASSERT_TRUE can leave the
  // test.
  const bool heard = wait_events(kEventLiveFrame, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(heard);
  EXPECT_EQ(payloads(kEventLiveFrame), (std::vector<std::string>{R"({"speed":1})"}));
  EXPECT_NE(err.find("live viewer: skipped a relay message nested more than 64 levels deep"), std::string::npos) << err;
  // One handshake and one open connection show that the message was skipped without a reconnect.
  EXPECT_EQ(relay.handshakes().size(), 1u);
  EXPECT_EQ(relay.open_connections("viewer"), 1u);
}

TEST_F(LiveViewerTest, SilentRelayTimesOutThenRetries) {
  FakeRelay relay;
  // Just the first opening meets silence; the second is accepted, which ends the wait below.
  relay.script({RelayAnswer::Kind::Silence});
  link_to(relay.url());
  const auto start = std::chrono::steady_clock::now();
  watch();
  ASSERT_TRUE(relay.wait_until([&] { return relay.open_connections("viewer") == 1; }, 10s));
  EXPECT_EQ(relay.handshakes().size(), 2u);
  // The open bound (0.8 s) and one pause (0.3 s) lie between the two openings.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(LiveViewerTest, RelayThatClosesAtOnceIsRetriedWithBackOff) {
  FakeRelay relay;
  relay.script({RelayAnswer::Kind::AcceptThenClose}, 4);
  link_to(relay.url());
  watch();
  // An exact 4 can be seen by polling because the next opening is a 1.2 s pause away.
  ASSERT_TRUE(relay.wait_until([&] { return relay.handshakes().size() == 4; }, 20s));
  auto hs = relay.handshakes();
  // Waits of about 0.3, 0.6 and 1.2 s: never a tight loop, growing, capped.
  EXPECT_GE(hs[1].at_ms - hs[0].at_ms, 250);
  // Each bound sits a little under its nominal pause, 550 for 600 ms here, to allow for timer and
  // delivery jitter.
  EXPECT_GE(hs[2].at_ms - hs[1].at_ms, 550);
  EXPECT_GE(hs[3].at_ms - hs[2].at_ms, 1100);
}

TEST_F(LiveViewerTest, ARelayThatSendsAFrameAndClosesIsNotHammered) {
  FakeRelay relay;
  // Five scripted answers and then an accepted sixth opening give the five gaps measured below.
  // The connections end well short of the 2 s steady time, so a delivered frame must not reset the
  // pauses.
  relay.script_send_close(R"({"type":"frame","frame":{"speedKph":200}})", 5);
  link_to(relay.url());
  watch();
  ASSERT_TRUE(relay.wait_until([&] { return relay.handshakes().size() == 6; }, 20s));
  // Every connection's frame reached the page.
  ASSERT_TRUE(wait_events(kEventLiveFrame, 5));
  auto hs = relay.handshakes();
  // One quick reconnect (openings 0.2 s apart at least), then pauses of 0.3, 0.6 and 1.2 s, capped;
  // each counted from the end of the opening before, so they hold between arrivals at the relay too.
  // Lower bounds only: a loaded machine makes the waits longer, never shorter.
  const int64_t least[] = {190, 290, 590, 1190, 1190};
  for (size_t i = 0; i < std::size(least); ++i) EXPECT_GE(hs[i + 1].at_ms - hs[i].at_ms, least[i]) << "gap " << i;
}

}  // namespace
}  // namespace velomark
