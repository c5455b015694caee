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
#include "support/wait.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
namespace fp = f1_packets;

TEST(HeldLapsProgram, LapsDrivenWhileTheDatabaseIsLockedShowInTheSessionListOnceItIsFree) {
  test::UdpProgram prog;
  ASSERT_NO_FATAL_FAILURE(test::open_bridge(prog));

  int id = 0;
  const auto command = [&](const std::string& cmd) {
    const std::string reply = test::bridge_command(*prog.ws, ++id, cmd, 500);
    return reply.empty() ? nlohmann::json() : nlohmann::json::parse(reply)["ok"];
  };
  const auto wait_for = [](const std::function<bool()>& cond) { return test::wait_until(cond, 60s, 100ms); };
  nlohmann::json status;
  ASSERT_TRUE(wait_for([&] {
    status = command("get_status");
    for (const auto& p : status["bound"])
      if (p == prog.udp_port) return true;
    return false;
  })) << status.dump()
      << prog.program.err();

  Connection other = Connection::open(prog.db_path, kDbOpenFlags);
  other.exec("BEGIN EXCLUSIVE");

  const fp::SessionPlan plan = test::suzuka_three_laps();
  packets::UdpSender udp(prog.udp_port);
  ASSERT_TRUE(udp.ok());
  fp::send_at_pace(plan, udp, 3.0);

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
  // The status counts the laps once the processor has taken note of the saves, a moment after
  // the rows are visible to other readers.
  EXPECT_TRUE(wait_for([&] { return (status = command("get_status"))["lapsRecorded"] == 2; })) << status.dump();
}

}  // namespace
}  // namespace velomark
