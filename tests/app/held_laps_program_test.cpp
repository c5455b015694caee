// Another program holds the database while laps are driven: the running program keeps them and,
// once the database is free again, they show in the session list with the game's times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "f1_program_plan.h"
#include "packets/f1_session.h"
#include "packets/udp_sender.h"
#include "program_harness.h"
#include "support/udp.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
namespace fp = f1_packets;
using Clock = std::chrono::steady_clock;

TEST(HeldLapsProgram, LapsDrivenWhileTheDatabaseIsLockedShowInTheSessionListOnceItIsFree) {
  test::TempDir dir;
  const std::uint16_t udp_port = test::free_udp_port();
  const std::string db_path = test::create_program_db(dir, std::to_string(udp_port));
  test::ChildProcess program(test::kProgram, {}, test::program_env(dir));
  test::ProgramUi ui;
  ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(program, ui));
  test::WsClient ws(ui.port, ui.bridge_target(), ui.origin());
  ASSERT_TRUE(ws.accepted());

  int id = 0;
  const auto command = [&](const std::string& cmd) {
    const std::string reply = test::bridge_command(ws, ++id, cmd, 500);
    return reply.empty() ? nlohmann::json() : nlohmann::json::parse(reply)["ok"];
  };
  const auto wait_for = [&](const std::function<bool()>& cond) {
    for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(100ms))
      if (cond()) return true;
    return cond();
  };
  nlohmann::json status;
  ASSERT_TRUE(wait_for([&] {
    status = command("get_status");
    for (const auto& p : status["bound"])
      if (p == udp_port) return true;
    return false;
  })) << status.dump()
      << program.err();

  Connection other = Connection::open(db_path, kDbOpenFlags);
  other.exec("BEGIN EXCLUSIVE");

  const fp::SessionPlan plan = test::suzuka_three_laps();
  packets::UdpSender udp(udp_port);
  ASSERT_TRUE(udp.ok());
  const auto start = Clock::now();
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at_ms) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(at_ms * 1000 / 3));
    udp.send(p);
  });

  ASSERT_TRUE(wait_for([&] {
    status = command("get_status");
    for (const auto& line : status["recorderLog"])
      if (line.get<std::string>().ends_with("|Lap 2 waiting: an earlier lap is not saved yet")) return true;
    return false;
  })) << status.dump();
  EXPECT_EQ(command("list_sessions"), nlohmann::json::array());

  other.exec("ROLLBACK");
  nlohmann::json sessions;
  ASSERT_TRUE(wait_for([&] {
    sessions = command("list_sessions");
    return sessions.size() == 1 && sessions[0]["lapCount"] == 2;
  })) << sessions.dump();
  EXPECT_EQ(sessions[0]["track"], "Suzuka");
  EXPECT_EQ(sessions[0]["bestLapMs"], 10543);
  EXPECT_EQ(command("get_status")["lapsRecorded"], 2);
}

}  // namespace
}  // namespace velomark
