// Stray datagrams end to end: the running program records a game over real UDP while a second
// socket on the same machine spoofs another F1 session, sends noise of Forza's 324-byte length, or
// floods the port with junk. Every lap is stored with the time the game's packets carry, in the
// one session the game started.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "f1_program_plan.h"
#include "listener/capture_format.h"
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
using Bytes = std::vector<std::uint8_t>;

// The game's session is replayed this many times faster than it was driven: the laps keep the
// times in their packets, and the test stays short.
constexpr unsigned kPace = 8;

struct StoredLap {
  std::int64_t number = 0;
  std::int64_t timeMs = 0;
  bool operator==(const StoredLap&) const = default;
};

void PrintTo(const StoredLap& lap, std::ostream* os) { *os << "lap " << lap.number << " in " << lap.timeMs << " ms"; }

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& byte : b) byte = static_cast<std::uint8_t>(rng());
  return b;
}

// What a stranger sends: F1 packets of a session of its own, and random datagrams, half of them
// of the length Forza Horizon's packets have.
std::vector<Bytes> stray_datagrams(std::mt19937& rng) {
  fp::Header other;
  other.format = 2025;
  other.sessionUid = 0x0BADC0FFEEull;
  std::vector<fp::LapDataCar> cars(22);
  cars[0].currentLapNum = 7;
  cars[0].lapDistance = 2500.0f;
  cars[0].currentLapTimeInMS = 40000;
  std::vector<Bytes> out{fp::lap_data_packet(other, cars), fp::car_telemetry_packet(other, {})};
  for (int i = 0; i < 62; ++i) {
    out.push_back(random_bytes(rng, i % 2 ? 324 : 1 + rng() % 1400));
  }
  return out;
}

// A second socket of this machine, sending the spoofed session's packets and random datagrams.
class Stranger {
 public:
  Stranger(std::uint16_t port, std::uint32_t seed) : udp_(port) {
    std::mt19937 rng(seed);
    stray_ = stray_datagrams(rng);
  }
  bool ok() const { return udp_.ok(); }
  std::size_t sent() const { return sent_; }

  // The spoofed session's lap data and telemetry, and the next two random datagrams.
  void send_some() {
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, next_random(), next_random()}) sent_ += udp_.send(stray_[i]);
  }

 private:
  std::size_t next_random() { return 2 + (turn_++ % (stray_.size() - 2)); }

  packets::UdpSender udp_;
  std::vector<Bytes> stray_;
  std::size_t turn_ = 0;
  std::size_t sent_ = 0;
};

// Three laps at Suzuka at 60 Hz, and enough of a fourth that its first packets close the third.
fp::SessionPlan three_laps() {
  fp::SessionPlan plan = test::suzuka_three_laps();
  plan.tailMs = 1000;
  return plan;
}

class StrayPacketsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    udp_port_ = test::free_udp_port();
    db_path_ = test::create_program_db(dir_, std::to_string(udp_port_));
    program_.emplace(test::kProgram, std::vector<std::string>{}, test::program_env(dir_));
    ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(*program_, ui_));
    test::WsClient ws(ui_.port, ui_.bridge_target(), ui_.origin());
    ASSERT_TRUE(ws.accepted());
    ASSERT_TRUE(test::wait_for_udp_bound(ws, udp_port_)) << program_->err();
  }

  std::vector<StoredLap> stored_laps() {
    Connection db = Connection::open(db_path_, SQLITE_OPEN_READONLY);
    db.exec("PRAGMA busy_timeout = 5000");
    auto st = db.prepare("SELECT lap_number, lap_time_ms FROM laps ORDER BY id");
    std::vector<StoredLap> laps;
    while (st.step()) laps.push_back({st.column_int64(0), st.column_int64(1)});
    return laps;
  }

  std::int64_t session_count() {
    Connection db = Connection::open(db_path_, SQLITE_OPEN_READONLY);
    db.exec("PRAGMA busy_timeout = 5000");
    auto st = db.prepare("SELECT COUNT(*) FROM sessions");
    st.step();
    return st.column_int64(0);
  }

  // Waits until `expected` are stored, then answers what is (more laps would show up as a failure).
  std::vector<StoredLap> laps_once_stored(const std::vector<StoredLap>& expected) {
    test::wait_until([&] { return stored_laps().size() >= expected.size(); }, 30s);
    return stored_laps();
  }

  // The status names the last packet left out as another sender's.
  void expect_stranger_set_aside() {
    test::WsClient ws(ui_.port, ui_.bridge_target(), ui_.origin());
    const std::string reply = test::bridge_command(ws, 1, "get_status", 500);
    ASSERT_FALSE(reply.empty()) << "no reply to get_status";
    const auto s = nlohmann::json::parse(reply).value("ok", nlohmann::json{});
    ASSERT_TRUE(s.contains("lastUnrecognized") && s["lastUnrecognized"].is_string()) << reply;
    EXPECT_NE(s["lastUnrecognized"].get<std::string>().find(" is being recorded"), std::string::npos) << reply;
  }

  test::TempDir dir_;
  std::uint16_t udp_port_ = 0;
  std::string db_path_;
  std::optional<test::ChildProcess> program_;
  test::ProgramUi ui_;
};

// Mid-session, another sender's F1 packets with their own session id and random 324-byte datagrams
// arrive between the game's: the game's session keeps every lap with its time.
TEST_F(StrayPacketsProgram, SpoofedSessionAndRandomDatagramsLoseNoF1Lap) {
  const fp::SessionPlan plan = three_laps();
  packets::UdpSender game(udp_port_);
  Stranger stranger(udp_port_, 25);
  ASSERT_TRUE(game.ok() && stranger.ok());
  std::size_t n = 0;
  const auto start = Clock::now();
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at_ms) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms / kPace));
    game.send(p);
    // From the middle of the first lap on, now and then.
    if (at_ms >= 5000 && ++n % 40 == 0) stranger.send_some();
  });
  ASSERT_GT(stranger.sent(), 100u);

  const std::vector<StoredLap> expected{{1, 10678}, {2, 10543}, {3, 10999}};
  EXPECT_EQ(laps_once_stored(expected), expected) << program_->err();
  EXPECT_EQ(session_count(), 1);
  // The diagnostics say why the stranger's packets were not recorded.
  expect_stranger_set_aside();
}

// The same with a real recording: a Forza Motorsport lap (311-byte packets) keeps the game's time
// while random datagrams of Forza Horizon's length and a spoofed F1 session arrive mid-lap.
TEST_F(StrayPacketsProgram, SpoofedSessionAndRandomDatagramsLoseNoLapOfARecording) {
  const auto capture = read_capture_file(std::string(VELOMARK_FIXTURES_DIR) + "/forza/fm7-dash-311-one-lap.xvcap");
  ASSERT_TRUE(capture && !capture->records.empty());
  packets::UdpSender game(udp_port_);
  Stranger stranger(udp_port_, 7);
  ASSERT_TRUE(game.ok() && stranger.ok());
  const auto start = Clock::now();
  for (std::size_t i = 0; i < capture->records.size(); ++i) {
    const CaptureRecord& r = capture->records[i];
    std::this_thread::sleep_until(start + std::chrono::milliseconds(r.ms / (2 * kPace)));
    game.send(r.bytes);
    if (r.ms >= 5000 && i % 20 == 0) stranger.send_some();
  }
  ASSERT_GT(stranger.sent(), 100u);

  const std::vector<StoredLap> expected{{1, 64298}};
  EXPECT_EQ(laps_once_stored(expected), expected) << program_->err();
  EXPECT_EQ(session_count(), 1);
  expect_stranger_set_aside();
}

// Junk at up to 100,000 datagrams a second (as fast as this machine sends, if slower) beside the
// game's session: every lap is stored with its time.
TEST_F(StrayPacketsProgram, FloodOfJunkBesideTheSessionLosesNoLap) {
  constexpr double kFloodPerSecond = 100000.0;
  const fp::SessionPlan plan = three_laps();
  std::mt19937 rng(100000);
  const std::vector<Bytes> junk = stray_datagrams(rng);
  packets::UdpSender game(udp_port_);
  ASSERT_TRUE(game.ok());

  std::atomic<bool> flooding{false};
  std::size_t flood_sent = 0;
  Clock::duration flood_time{};
  // Stopped and joined on every way out of the test.
  std::jthread flood([&](std::stop_token stop) {
    packets::UdpSender noise(udp_port_);
    if (!noise.ok()) return;
    while (!flooding && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
    const auto begin = Clock::now();
    std::size_t sent = 0;
    while (!stop.stop_requested()) {
      for (int i = 0; i < 100; ++i, ++sent) (void)noise.send(junk[sent % junk.size()]);
      // Never faster than the goal; slower when that is all this machine manages.
      std::this_thread::sleep_until(
          begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sent / kFloodPerSecond)));
    }
    flood_sent = sent;
    flood_time = Clock::now() - begin;
  });
  // The flood begins once the game's session has begun: the session is the game's.
  const auto start = Clock::now();
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at_ms) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms / kPace));
    game.send(p);
    if (at_ms >= 1000) flooding = true;
  });
  flood.request_stop();
  flood.join();
  const double seconds = std::chrono::duration<double>(flood_time).count();
  ASSERT_GT(seconds, 0.0);
  const double rate = static_cast<double>(flood_sent) / seconds;
  RecordProperty("flood_datagrams_per_second", static_cast<int>(rate));
  std::printf("flood: %zu junk datagrams in %.2f s (%.0f per second)\n", flood_sent, seconds, rate);

  const std::vector<StoredLap> expected{{1, 10678}, {2, 10543}, {3, 10999}};
  EXPECT_EQ(laps_once_stored(expected), expected) << program_->err();
  EXPECT_EQ(session_count(), 1);
  // The junk reached the program and was set aside, not merely lost on the way.
  expect_stranger_set_aside();
}

}  // namespace
}  // namespace velomark
