#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloud/cloud_status.h"
#include "core/live_values.h"
#include "fake_cloud/server/fake_relay.h"
#include "live_stream/live_source.h"
#include "support/cloud_test.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using fake::FakeRelay;

uint64_t unix_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Waits scaled down; the 100 ms send interval stays real.
LiveSourceSchedule test_schedule() {
  LiveSourceSchedule s;
  s.idle_after = 1500ms;
  s.retry_after = 1000ms;
  s.idle_sleep = 50ms;
  s.wait_sleep = 25ms;
  s.timeouts.open = 2000ms;
  return s;
}

class LiveSourceTest : public test::CloudTest {
 protected:
  void TearDown() override {
    stop_frames();
    stop_ = true;
    live_.stamp_frame_event(unix_now());  // ends an idle wait at once
    if (thread_.joinable()) thread_.join();
  }

  void link_to(const std::string& url, const std::string& token = "tok") {
    store(kSettingCloudUrl, url);
    store(kSettingCloudToken, token);
    store(kSettingCloudUserId, "u1");
  }
  void start(LiveSourceSchedule schedule = test_schedule()) {
    thread_ =
        std::thread([this, schedule] { live_source_thread(db_, live_, "https://unused.invalid", schedule, &stop_); });
  }
  // Behaves as the packet processor: stamps every frame, fills the mailbox only while watched.
  void start_frames() {
    feeding_ = true;
    feeder_ = std::thread([this] {
      for (int i = 0; feeding_; ++i) {
        live_.stamp_frame_event(unix_now());
        if (live_.live_has_viewers.load()) live_.latest_live_frame.put(R"({"n":)" + std::to_string(i) + "}");
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void stop_frames() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

  // The values the processor and the live-stream thread share, this test's own.
  LiveValues& live_ = shared_->live;
  std::atomic<bool> stop_{false};
  std::atomic<bool> feeding_{false};
  std::thread thread_, feeder_;
};

TEST_F(LiveSourceTest, NoFramesMeansNoConnection) {
  FakeRelay relay;
  link_to(relay.url());
  start();
  // Forty idle periods of the scaled schedule.
  std::this_thread::sleep_for(2000ms);
  EXPECT_TRUE(relay.handshakes().empty());
  EXPECT_EQ(live_.live_viewer_count.load(), 0u);
}

// Idle, the thread waits for the next frame rather than for its next look: frames that start
// during a long idle wait are streamed at once.
TEST_F(LiveSourceTest, FramesEndAnIdleWaitAtOnce) {
  FakeRelay relay;
  link_to(relay.url());
  LiveSourceSchedule schedule = test_schedule();
  schedule.idle_sleep = 60s;
  start(schedule);
  std::this_thread::sleep_for(300ms);  // idle and waiting
  start_frames();
  EXPECT_TRUE(test::wait_until([&] { return !relay.handshakes().empty(); }, 10s));
}

TEST_F(LiveSourceTest, StreamsWhileWatchedAndClosesWhenFramesStop) {
  FakeRelay relay;
  relay.require_token("tok");
  relay.set_viewers(2);
  link_to(relay.url());
  start_frames();
  const auto started = std::chrono::steady_clock::now();
  start();

  ASSERT_TRUE(relay.wait_until([&] { return relay.messages().size() >= 6; }, 20s));
  const auto streamed = std::chrono::steady_clock::now() - started;
  auto hs = relay.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/api/live/u1?role=source");
  EXPECT_EQ(hs[0].authorization, "Bearer tok");
  EXPECT_EQ(live_.live_viewer_count.load(), 2u);
  EXPECT_EQ(cloud_status_snapshot(*cloud_).live_viewers, 2u);

  auto msgs = relay.messages();
  const std::string prefix = R"({"type":"frame","frame":{"n":)";
  for (const auto& m : msgs) {
    EXPECT_EQ(m.text.rfind(prefix, 0), 0u) << m.text;
    EXPECT_EQ(m.text.substr(m.text.size() - 2), "}}") << m.text;
  }
  // Sent at least 100 ms apart, so no more than one per 100 ms since the start. Counted over the
  // whole run: the relay's arrival times bunch up when a loaded machine delays delivery.
  const auto most = static_cast<size_t>(streamed / 100ms) + 1;
  EXPECT_LE(msgs.size(), most) << "frames fed every 20 ms were sent at their own pace";

  // Nobody watching: no frames, the connection stays.
  relay.set_viewers(0);
  ASSERT_TRUE(relay.wait_until([&] { return live_.live_viewer_count.load() == 0; }, 10s));
  const size_t sent = relay.messages().size();
  std::this_thread::sleep_for(600ms);
  EXPECT_LE(relay.messages().size(), sent + 1);  // one may have been on its way
  EXPECT_TRUE(relay.ends().empty());
  EXPECT_EQ(relay.handshakes().size(), 1u);

  // Frames stop: a close frame once the idle time has passed.
  relay.set_viewers(1);
  ASSERT_TRUE(relay.wait_until([&] { return live_.live_viewer_count.load() == 1; }, 10s));
  stop_frames();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(relay.wait_until([&] { return !relay.ends().empty(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 1200ms);
  EXPECT_EQ(relay.ends()[0], fake::RelayEnd::CloseFrame);
  ASSERT_TRUE(relay.wait_until([&] { return live_.live_viewer_count.load() == 0; }, 5s));
  EXPECT_FALSE(live_.live_has_viewers.load());
}

TEST_F(LiveSourceTest, RelayDownIsLoggedAndRetriedAfterThePause) {
  // A port that nobody listens on: the relay's own, after it is gone.
  std::string url;
  {
    FakeRelay gone;
    url = gone.url();
  }
  link_to(url);
  // Standard error into a file read while the thread runs: wait for the second attempt rather
  // than for a fixed time.
  const test::TempDir dir;
  const std::string log = dir.file("stderr.txt");
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  ::close(fd);
  const auto read_log = [&] {
    std::ostringstream s;
    s << std::ifstream(log).rdbuf();
    return s.str();
  };
  const auto attempts = [](const std::string& err) {
    size_t n = 0;
    for (size_t at = err.find("live stream: "); at != std::string::npos; at = err.find("live stream: ", at + 1)) ++n;
    return n;
  };

  const auto started = std::chrono::steady_clock::now();
  start_frames();
  start();
  const auto until = started + 30s;
  while (attempts(read_log()) < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  stop_ = true;
  thread_.join();
  const auto ran = std::chrono::steady_clock::now() - started;
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);

  const std::string err = read_log();
  EXPECT_GE(attempts(err), 2u) << err;
  // One attempt at the start, then one per second-long pause at most.
  EXPECT_LE(attempts(err), static_cast<size_t>(ran / 1000ms) + 1) << err;
}

TEST_F(LiveSourceTest, TokenWithLineBreakNeverReachesTheRelay) {
  FakeRelay relay;
  link_to(relay.url(), "to\nk");
  testing::internal::CaptureStderr();
  start_frames();
  start();
  std::this_thread::sleep_for(500ms);
  stop_ = true;
  thread_.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("live stream: invalid token\n"), std::string::npos) << err;
  EXPECT_TRUE(relay.handshakes().empty());
}

TEST_F(LiveSourceTest, RefusedOpeningKeepsTheStoredToken) {
  FakeRelay relay;
  relay.require_token("right");
  link_to(relay.url(), "wrong");
  testing::internal::CaptureStderr();
  start_frames();
  start();
  ASSERT_TRUE(relay.wait_until([&] { return relay.handshakes().size() >= 1; }, 10s));
  stop_ = true;
  thread_.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("401"), std::string::npos) << err;
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "wrong");
}

}  // namespace
}  // namespace velomark
