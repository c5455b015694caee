// ACC end to end: pages published in shared memory, as the game does, reach the running program,
// which names the ACC adapter and saves the first complete lap with the game's own time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "acc_shm/shm_writer.h"
#include "program_harness.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using acc::AccPages;

// Drives `laps` laps of `lap_ms` game time each, publishing an update every 16 ms, `rate` game ms per real ms.
void drive_laps(acc::AccShmWriter& w, int laps, int lap_ms, int rate) {
  auto pg = AccPages::live("monza", "ferrari_296_gt3");
  int32_t id = 1;
  const int step_ms = 16 * rate;
  for (int game_ms = 0; game_ms <= laps * lap_ms; game_ms += step_ms) {
    const int completed = std::min(game_ms / lap_ms, laps);
    const int in_lap = completed == laps ? 0 : game_ms % lap_ms;
    const float pos = static_cast<float>(in_lap) / static_cast<float>(lap_ms);
    AccPages::put<int32_t>(pg.physics, acc::physics::kPacketId, id++);
    AccPages::put<float>(pg.physics, acc::physics::kSpeedKmh, 180.0f);
    AccPages::put<int32_t>(pg.physics, acc::physics::kGear, 5);
    AccPages::put<float>(pg.physics, acc::physics::kThrottle, 0.9f);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kCompletedLaps, completed);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kCurrentTimeMs, in_lap);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kLastTimeMs, completed > 0 ? lap_ms : 0);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kCurrentSectorIndex, pos < 0.33f ? 0 : pos < 0.66f ? 1 : 2);
    AccPages::put<float>(pg.graphics, acc::graphics::kNormalizedCarPosition, pos);
    AccPages::put<float>(pg.graphics, acc::graphics::kCarCoordinates, 1000.0f * pos);
    w.write(pg);
    std::this_thread::sleep_for(16ms);
  }
}

TEST(AccProgram, PagesInSharedMemoryBecomeASavedLap) {
  test::TempDir dir;
  const std::string db_path = test::create_program_db(dir, "0");
  // Pages of our own, so that a running game or another test never meets them.
  const std::string prefix = "/velomark-test-" + std::to_string(getpid()) + "-";
  setenv("VELOMARK_SHM_PREFIX", prefix.c_str(), 1);
  acc::AccShmWriter writer;
  writer.remove();
  writer.create();
  writer.write(AccPages{});  // game running, not on track yet
  struct Cleanup {
    acc::AccShmWriter& w;
    ~Cleanup() { w.remove(); }
  } cleanup{writer};

  test::ChildProcess program(test::kProgram, {}, test::program_env(dir, {{"VELOMARK_SHM_PREFIX", prefix}}));
  test::ProgramUi ui;
  ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(program, ui));

  drive_laps(writer, 2, 12000, 4);

  // The processor saves the lap as the completed-laps count rises; give a loaded machine time.
  Connection db = Connection::open(db_path, SQLITE_OPEN_READONLY);
  db.exec("PRAGMA busy_timeout = 5000");
  int64_t laps = 0;
  for (int i = 0; i < 100 && laps < 2; ++i) {
    auto st = db.prepare("SELECT COUNT(*) FROM laps");
    st.step();
    laps = st.column_int64(0);
    if (laps < 2) std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(laps, 1) << program.err();
  auto st = db.prepare(
      "SELECT l.lap_number, l.lap_time_ms, l.source, s.game, s.track, s.car FROM laps l "
      "JOIN sessions s ON s.id = l.session_id ORDER BY l.id LIMIT 1");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), 1);
  EXPECT_EQ(st.column_int64(1), 12000);
  EXPECT_EQ(st.column_text(2), "player");
  EXPECT_EQ(st.column_text(3), "acc");
  EXPECT_EQ(st.column_text(4), "Monza");
  EXPECT_EQ(st.column_text(5), "Ferrari 296 GT3");

  test::WsClient ws(ui.port, ui.bridge_target(), ui.origin());
  ASSERT_TRUE(ws.accepted());
  const std::string status = test::bridge_command(ws, 1, "get_status", 200);
  EXPECT_NE(status.find("\"game\":\"acc\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"adapter\":\"Assetto Corsa Competizione (shared memory)\""), std::string::npos) << status;
}

}  // namespace
}  // namespace velomark
