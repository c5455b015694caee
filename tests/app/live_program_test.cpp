// Live end to end: one running program publishes its F1 telemetry to the relay, a second one,
// watching the same account, receives those frames as velomark://live-frame events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "fake_cloud/server/fake_relay.h"
#include "packets/f1_session.h"
#include "packets/udp_sender.h"
#include "program_harness.h"
#include "support/udp.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
namespace fp = f1_packets;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> live_env(const test::TempDir& dir) {
  // No sync noise against the relay-only server.
  return test::program_env(dir, {{"VELOMARK_SYNC_FIRST_DELAY_MS", "600000"}, {"VELOMARK_SYNC_INTERVAL_MS", "600000"}});
}

void link_account(const std::string& db_path, const std::string& url) {
  auto db = open_database(db_path);
  if (!db.ok()) throw std::runtime_error(db.error());
  db->exec("INSERT INTO settings (key, value, updated_at) VALUES ('cloud_url', '" + url +
           "', 1), ('cloud_token', 'tok', 1), ('cloud_user_id', 'u1', 1)");
}

TEST(LiveProgram, AWatchingInstanceReceivesTheDriversFrames) {
  fake::FakeRelay relay;
  relay.require_token("tok");
  relay.set_relay_mode(true);

  test::TempDir driver_dir, viewer_dir;
  const std::uint16_t udp_port = test::free_udp_port();
  link_account(test::create_program_db(driver_dir, std::to_string(udp_port)), relay.url());
  link_account(test::create_program_db(viewer_dir, "0"), relay.url());
  test::ChildProcess driver(test::kProgram, {}, live_env(driver_dir));
  test::ChildProcess viewer(test::kProgram, {}, live_env(viewer_dir));
  test::ProgramUi driver_ui, viewer_ui;
  ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(driver, driver_ui));
  ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(viewer, viewer_ui));

  test::WsClient ws(viewer_ui.port, viewer_ui.bridge_target(), viewer_ui.origin());
  ASSERT_TRUE(ws.accepted());
  ASSERT_EQ(test::bridge_command(ws, 1, "cloud_watch_live", 50, R"({"watch":true})"), R"({"id":1,"ok":null})");

  struct Frame {
    Clock::time_point at;
    std::string payload;
  };
  std::mutex mu;
  std::vector<Frame> frames;
  // A jthread: a failed assertion that leaves the test early still stops and joins it.
  std::jthread reader([&](const std::stop_token& stop) {
    try {
      while (!stop.stop_requested()) {
        auto msg = nlohmann::json::parse(ws.receive());
        if (msg.value("event", "") == "velomark://live-frame") {
          std::lock_guard lk(mu);
          frames.push_back({Clock::now(), msg["payload"].dump()});
        }
      }
    } catch (const std::exception&) {}
  });
  ASSERT_TRUE(relay.wait_until([&] { return relay.open_connections("viewer") == 1; }, 30s)) << viewer.err();

  // About six seconds of an F1 24 session at the game's 60 Hz.
  fp::SessionPlan plan;
  plan.trackId = 13;
  plan.trackLengthM = 1300;
  plan.sessionType = 15;
  plan.laps = fp::timed_laps({6000}, 2000, 2000);
  packets::UdpSender udp(udp_port);
  ASSERT_TRUE(udp.ok());
  fp::send_at_pace(plan, udp);
  ASSERT_TRUE(relay.wait_until(
      [&] {
        std::lock_guard lk(mu);
        return frames.size() >= 20;
      },
      30s))
      << driver.err() << viewer.err();
  reader.request_stop();
  ws.send(R"({"id":2,"cmd":"cloud_watch_live","args":{"watch":false}})");
  reader.join();

  // What the driver sent, in order; the viewer got the same frames in the same order.
  std::vector<nlohmann::json> sent;
  for (const auto& m : relay.messages()) {
    if (m.role != "source") continue;
    auto j = nlohmann::json::parse(m.text);
    ASSERT_EQ(j["type"], "frame");
    sent.push_back(j["frame"]);
  }
  std::lock_guard lk(mu);
  ASSERT_LE(frames.size(), sent.size());
  size_t at = 0;
  for (const auto& f : frames) {
    const auto got = nlohmann::json::parse(f.payload);
    // Nothing but the frame itself.
    ASSERT_TRUE(got.is_object()) << f.payload;
    EXPECT_FALSE(got.contains("type")) << f.payload;
    while (at < sent.size() && sent[at] != got) ++at;
    ASSERT_LT(at, sent.size()) << "out of order or unknown: " << f.payload;
    ++at;
  }
  // At most ten a second, over the whole run: two hops of delivery on a loaded machine bunch single
  // arrivals together, so the slack covers one late first frame, not a faster pace (twenty frames
  // at twice the rate would span a second less).
  ASSERT_GE(frames.size(), 20u);
  EXPECT_GE(frames.back().at - frames.front().at, (frames.size() - 1) * 100ms - 250ms);
}

}  // namespace
}  // namespace velomark
