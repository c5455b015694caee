// ACC end to end: pages published in shared memory, as the game does, reach the running program,
// which names the ACC adapter and saves the first complete lap with the game's own time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "acc_shm/shm_writer.h"
#include "child_process.h"
#include "db/database.h"
#include "db/test_support.h"
#include "shell/bridge_client.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using acc::AccPages;

// Drives `laps` laps of `lap_ms` game time each, publishing an update every 16 ms, `rate` game ms per real ms.
void drive_laps(acc::AccShmWriter& w, int laps, int lap_ms, int rate) {
  // The page set is built once and updated in place, so track, car and every field not written
  // below keep the same values throughout the drive.
  auto pg = AccPages::live("monza", "ferrari_296_gt3");
  int32_t id = 1;
  // Game time runs faster than real time: at rate 4 each 16 ms sleep stands for 64 ms of game
  // time. The loop's last pass must land exactly on `laps * lap_ms`, or the final completed count
  // is never published: 2 laps of 12000 ms are 24000 / 64 = 375 whole steps.
  const int step_ms = 16 * rate;
  for (int game_ms = 0; game_ms <= laps * lap_ms; game_ms += step_ms) {
    const int completed = std::min(game_ms / lap_ms, laps);
    const int in_lap = completed == laps ? 0 : game_ms % lap_ms;
    const float pos = static_cast<float>(in_lap) / static_cast<float>(lap_ms);
    // The id must change on each update, because the poller drops a page whose physics id it has
    // already sent.
    AccPages::put<int32_t>(pg.physics, acc::physics::kPacketId, id++);
    AccPages::put<float>(pg.physics, acc::physics::kSpeedKmh, 180.0f);
    AccPages::put<int32_t>(pg.physics, acc::physics::kGear, 5);
    AccPages::put<float>(pg.physics, acc::physics::kThrottle, 0.9f);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kCompletedLaps, completed);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kCurrentTimeMs, in_lap);
    // The lap time is published as a value of its own. With 64 ms steps the last timer reading of
    // a 12000 ms lap is 11968, so a saved 12000 can't come from the sampled timer.
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kLastTimeMs, completed > 0 ? lap_ms : 0);
    // Sector changes fall on the first sample past each limit: in a 12000 ms lap, 3968 ms (0.331)
    // starts index 1 and 7936 ms (0.661) starts index 2.
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kCurrentSectorIndex, pos < 0.33f ? 0 : pos < 0.66f ? 1 : 2);
    AccPages::put<float>(pg.graphics, acc::graphics::kNormalizedCarPosition, pos);
    AccPages::put<float>(pg.graphics, acc::graphics::kCarCoordinates, 1000.0f * pos);
    w.write(pg);
    std::this_thread::sleep_for(16ms);
  }
}

// Sends one command and reads on until the reply with its id, skipping up to 200 other messages.
// The comma in the prefix keeps id 1 from matching a reply to id 10. An empty result means no
// reply was found. `cmd` goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string command(test::WsClient& ws, int id, const std::string& cmd) {
  ws.send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":{}}");
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  for (int i = 0; i < 200; ++i) {
    std::string m = ws.receive();
    if (m.rfind(prefix, 0) == 0) return m;
  }
  return {};
}

TEST(AccProgram, PagesInSharedMemoryBecomeASavedLap) {
  test::TempDir dir;
  const auto data = dir.path() / "data" / "app.velomark.desktop";
  std::filesystem::create_directories(data);
  const auto db_path = (data / "velomark.sqlite").string();
  {
    // The settings row has to be there before the program starts. The inner scope drops this
    // handle before the child opens the same file.
    auto db = open_database(db_path);
    ASSERT_TRUE(db.ok()) << db.error();
    db->exec("INSERT INTO settings (key, value) VALUES ('udp_ports', '0')");
  }
  // Pages of our own, so that a running game or another test never meets them.
  const std::string prefix = "/velomark-test-" + std::to_string(getpid()) + "-";
  // The default-constructed writer is given no names, so the prefix is set here first. The child
  // gets the same value in its own environment, and both sides then meet on the same objects.
  setenv("VELOMARK_SHM_PREFIX", prefix.c_str(), 1);
  acc::AccShmWriter writer;
  // Process ids are reused, so objects left under this prefix by a run that was killed are cleared
  // first.
  writer.remove();
  writer.create();
  writer.write(AccPages{});  // game running, not on track yet
  // Removes the objects on every way out, including the early return of a failed ASSERT. It is
  // declared after the writer it refers to and before the child, so the child object is destroyed
  // first and the writer last.
  struct Cleanup {
    acc::AccShmWriter& w;
    ~Cleanup() { w.remove(); }
  } cleanup{writer};

  // XDG_DATA_HOME names the parent of the `app.velomark.desktop` folder, which is where the
  // prepared database lies.
  test::ChildProcess program(std::string(VELOMARK_BINARY_DIR) + "/velomark", {},
                             {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                              {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                              {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                              {"XDG_RUNTIME_DIR", dir.path().string()},
                              {"VELOMARK_SHELL", "browser"},
                              {"VELOMARK_SHM_PREFIX", prefix},
                              {"DISPLAY", ""},
                              {"WAYLAND_DISPLAY", ""}});
  auto line = program.wait_for_line("Velomark UI: ", 60s);
  ASSERT_TRUE(line) << program.err();
  // The matches point into `*line`, so `line` must stay alive and unchanged until the key in
  // `m[2]` is read for the bridge further down.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(Velomark UI: http://127\.0\.0\.1:(\d+)/#key=([0-9a-f]+))")));
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));

  // This publishes 376 updates and blocks for at least six seconds of real time.
  drive_laps(writer, 2, 12000, 4);

  // The processor saves the lap as the completed-laps count rises; give a loaded machine time.
  Connection db = Connection::open(db_path, SQLITE_OPEN_READONLY);
  // The program may be writing to the same file; with the timeout a locked database makes a query
  // wait up to five seconds instead of failing at once.
  db.exec("PRAGMA busy_timeout = 5000");
  int64_t laps = 0;
  // Waits up to about ten seconds for both laps, but goes on with one: the checks below read just
  // the row saved first.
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
  // The pages carry the ids `monza` and `ferrari_296_gt3`; the session row must hold the display
  // names instead.
  EXPECT_EQ(st.column_text(4), "Monza");
  EXPECT_EQ(st.column_text(5), "Ferrari 296 GT3");

  test::WsClient ws(port, "/bridge?key=" + std::string(m[2]) + "&window=main", "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.accepted());
  const std::string status = command(ws, 1, "get_status");
  EXPECT_NE(status.find("\"game\":\"acc\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"adapter\":\"Assetto Corsa Competizione (shared memory)\""), std::string::npos) << status;
}

}  // namespace
}  // namespace velomark
