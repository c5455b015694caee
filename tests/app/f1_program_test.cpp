// F1 end to end: the running program receives three laps of F1 24 packets over
// real UDP at the game's 60 Hz, saves the two completed flying laps with the
// game's own times, announces them and its frames to the window, and names the
// game and the F1 adapter in get_status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "f1_program_plan.h"
#include "packets/f1_session.h"
#include "packets/udp_sender.h"
#include "program_harness.h"
#include "support/udp.h"
#include "support/wait.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
namespace fp = f1_packets;
using Clock = std::chrono::steady_clock;

struct Message {
  Clock::time_point at;
  nlohmann::json json;
};

TEST(F1Program, ThreeLapsOverUdpBecomeTwoSavedLapsEventsAndStatus) {
  test::UdpProgram prog;
  ASSERT_NO_FATAL_FAILURE(test::open_bridge(prog));

  // Everything the program sends to the window, with its arrival time.
  std::mutex mu;
  std::vector<Message> messages;
  // A jthread: a failed assertion that leaves the test early still stops and joins it.
  std::jthread reader([&](const std::stop_token& stop) {
    try {
      while (!stop.stop_requested()) {
        std::string text = prog.ws->receive();
        std::lock_guard lk(mu);
        messages.push_back({Clock::now(), nlohmann::json::parse(text)});
      }
    } catch (const std::exception&) {}
  });
  const auto events = [&](const std::string& name) {
    std::lock_guard lk(mu);
    std::vector<Message> out;
    for (const auto& msg : messages)
      if (msg.json.value("event", "") == name) out.push_back(msg);
    return out;
  };

  // The reader thread binds the port a moment after start: wait for the first status that says so.
  ASSERT_TRUE([&] {
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      for (const auto& s : events("velomark://status")) {
        for (const auto& p : s.json["payload"]["bound"])
          if (p == prog.udp_port) return true;
      }
    }
    return false;
  }()) << prog.program.err();

  const fp::SessionPlan plan = test::suzuka_three_laps();
  packets::UdpSender udp(prog.udp_port);
  ASSERT_TRUE(udp.ok());
  const auto start = Clock::now();
  fp::send_at_pace(plan, udp);
  const auto sent_until = Clock::now();

  // The game keeps sending while it runs: blank telemetry of the same session, 60 per second.
  std::atomic<bool> keep_sending{true};
  std::thread idle([&] {
    fp::Header h;
    h.sessionUid = plan.sessionUid;
    const auto packet = fp::car_telemetry_packet(h, {});
    while (keep_sending) {
      udp.send(packet);
      std::this_thread::sleep_for(16ms);
    }
  });
  struct StopIdle {
    std::atomic<bool>& flag;
    std::thread& t;
    ~StopIdle() {
      flag = false;
      if (t.joinable()) t.join();
    }
  } stop_idle{keep_sending, idle};

  const auto wait_for = [](const std::function<bool()>& cond) { return test::wait_until(cond, 30s, 50ms); };
  ASSERT_TRUE(wait_for([&] { return events("velomark://lap").size() >= 2; })) << prog.program.err();
  // A status period with F1 packets in it names the game and the adapter.
  ASSERT_TRUE(wait_for([&] {
    const auto s = events("velomark://status");
    return !s.empty() && s.back().at > sent_until && s.back().json["payload"]["game"] == "f1_24";
  }));
  reader.request_stop();
  reader.join();

  // Saved laps: the game's lastLapTimeInMS to the millisecond, sectors, setup.
  {
    Connection db = Connection::open(prog.db_path, SQLITE_OPEN_READONLY);
    db.exec("PRAGMA busy_timeout = 5000");
    auto st = db.prepare(
        "SELECT l.lap_number, l.lap_time_ms, l.sector1_ms, l.sector2_ms, l.sector3_ms, l.kind, l.source, l.valid, "
        "l.setup, s.game, s.track, s.car FROM laps l JOIN sessions s ON s.id = l.session_id ORDER BY l.id");
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.column_int64(0), i + 1);
      EXPECT_EQ(st.column_int64(1), plan.laps[static_cast<std::size_t>(i)].lapTimeMs);
      EXPECT_EQ(st.column_int64(2), 3500);
      EXPECT_EQ(st.column_int64(3), 3600);
      EXPECT_EQ(st.column_int64(4), plan.laps[static_cast<std::size_t>(i)].lapTimeMs - 7100);
      EXPECT_EQ(st.column_text(5), "flying");
      EXPECT_EQ(st.column_text(6), "player");
      EXPECT_EQ(st.column_int64(7), 1);
      ASSERT_FALSE(st.is_null(8));
      EXPECT_EQ(nlohmann::json::parse(st.column_text(8))["rearWing"], 18);
      EXPECT_EQ(st.column_text(9), "f1_24");
      EXPECT_EQ(st.column_text(10), "Suzuka");
      EXPECT_EQ(st.column_text(11), "McLaren");
    }
    EXPECT_FALSE(st.step()) << "the third lap is still in progress";
  }

  const auto laps = events("velomark://lap");
  ASSERT_EQ(laps.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(laps[i].json["payload"]["lapNumber"], i + 1);
    EXPECT_EQ(laps[i].json["payload"]["lapTimeMs"], plan.laps[i].lapTimeMs);
  }

  // Frames reach the window continuously, at most one per 33 ms (about 30 per second). The floor is
  // far below that: a loaded machine starves the program and this reader, not the limit.
  const auto frames = events("velomark://frame");
  std::size_t during = 0;
  for (const auto& f : frames) during += f.at >= start && f.at <= sent_until;
  const double seconds = std::chrono::duration<double>(sent_until - start).count();
  EXPECT_GE(static_cast<double>(during), seconds * 5.0) << during << " frames in " << seconds << " s";
  EXPECT_LE(static_cast<double>(during), seconds * 1000.0 / 33.0 + 2.0) << during << " frames in " << seconds << " s";
  EXPECT_EQ(frames.back().json["payload"]["game"], "f1_24");
  EXPECT_EQ(frames.back().json["payload"]["track"], "Suzuka");

  // get_status names the game and the F1 adapter (the idle packets keep the game current).
  const std::string reply = test::bridge_command(*prog.ws, 1, "get_status", 500);
  ASSERT_FALSE(reply.empty()) << "no reply to get_status";
  const auto status = nlohmann::json::parse(reply);
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["game"], "f1_24");
  EXPECT_EQ(status["ok"]["adapter"], "EA SPORTS F1 24 / F1 25 (formats 2024-2026)");
  EXPECT_EQ(status["ok"]["lapsRecorded"], 2);
}

}  // namespace
}  // namespace velomark
