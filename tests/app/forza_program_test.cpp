// Forza end to end: the running program receives real Forza recordings over UDP, replayed by the
// replay_capture tool at eight times their pace. The Motorsport lap is stored with the game's own
// time; the Horizon free-roam drive stores no lap but its driving time, written out once the
// packets stop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "program_harness.h"
#include "support/udp.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ForzaProgram, RecordingsOverUdpGiveTheLapAndTheFreeRoamTime) {
  const std::string tool = std::string(VELOMARK_BINARY_DIR) + "/tools/replay_capture";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "replay_capture is not built (" << tool << ")";

  test::UdpProgram prog;
  ASSERT_NO_FATAL_FAILURE(test::open_bridge(prog));

  ASSERT_TRUE(test::wait_for_udp_bound(*prog.ws, prog.udp_port)) << prog.program.err();

  test::ChildProcess replay(tool,
                            {std::string(VELOMARK_FIXTURES_DIR) + "/forza/fm7-dash-311-one-lap.xvcap",
                             std::to_string(prog.udp_port), "--speed", "8"},
                            {});
  const auto replayed = replay.wait_exit(120s);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_EQ(*replayed, 0) << replay.err();
  EXPECT_EQ(replay.out(), "sent 5637 of 5637 datagrams\n");

  Connection db = Connection::open(prog.db_path, SQLITE_OPEN_READONLY);
  db.exec("PRAGMA busy_timeout = 5000");
  const auto count_laps = [&] {
    auto st = db.prepare("SELECT COUNT(*) FROM laps");
    st.step();
    return st.column_int64(0);
  };
  for (auto until = Clock::now() + 30s; count_laps() == 0 && Clock::now() < until;) std::this_thread::sleep_for(100ms);

  auto st = db.prepare(
      "SELECT l.lap_number, l.lap_time_ms, l.kind, l.source, l.valid, s.game, s.track, s.car, s.session_type "
      "FROM laps l JOIN sessions s ON s.id = l.session_id ORDER BY l.id");
  ASSERT_TRUE(st.step()) << "no lap stored; stderr: " << prog.program.err();
  EXPECT_EQ(st.column_int64(0), 1);
  EXPECT_EQ(st.column_int64(1), 64298);
  EXPECT_EQ(st.column_text(2), "flying");
  EXPECT_EQ(st.column_text(3), "player");
  EXPECT_EQ(st.column_int64(4), 1);
  EXPECT_EQ(st.column_text(5), "forza_motorsport");
  EXPECT_TRUE(st.is_null(6));
  EXPECT_EQ(st.column_text(7), "Car #3213 - X 834");
  EXPECT_EQ(st.column_text(8), "Session");
  EXPECT_FALSE(st.step());

  // Another sender (a new replay) is heard once the one being recorded has been silent this long.
  std::this_thread::sleep_for(2100ms);
  test::ChildProcess roam(tool,
                          {std::string(VELOMARK_FIXTURES_DIR) + "/forza/fh5-324-free-roam.xvcap",
                           std::to_string(prog.udp_port), "--speed", "8"},
                          {});
  ASSERT_EQ(roam.wait_exit(120s), 0) << roam.err();
  const auto moving = [&]() -> std::int64_t {
    auto q = db.prepare("SELECT COALESCE(SUM(moving_ms), 0) FROM horizon_free_roam");
    q.step();
    return q.column_int64(0);
  };
  // The same total as the recording gives frame by frame (the time base is the game's timer).
  for (auto until = Clock::now() + 30s; moving() != 28765 && Clock::now() < until;) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(moving(), 28765);
  EXPECT_EQ(count_laps(), 1);
}

}  // namespace
}  // namespace velomark
