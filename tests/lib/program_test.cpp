// The built program, started as a user would start it, in the browser frontend.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "child_process.h"
#include "db/database.h"
#include "db/test_support.h"
#include "shell/bridge_client.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

const std::string kProgram = std::string(VELOMARK_BINARY_DIR) + "/velomark";

// Points every XDG folder into the temporary directory, so a run neither reads nor changes the
// data of the user who starts it, and tests with different directories share no state.
std::map<std::string, std::string> program_env(const TempDir& dir) {
  return {
      {"XDG_DATA_HOME", (dir.path() / "data").string()},
      {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
      {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
      {"XDG_RUNTIME_DIR", dir.path().string()},
      {"VELOMARK_SHELL", "browser"},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
  };
}

// Must agree with XDG_DATA_HOME in `program_env`; otherwise the program would start on a fresh
// database and miss the file a test has prepared.
std::filesystem::path data_dir(const TempDir& dir) { return dir.path() / "data" / "app.velomark.desktop"; }

TEST(Program, StartsInTheBrowserFrontendAndAnswersPlatform) {
  TempDir dir;
  // Let the system pick the UDP ports so parallel runs do not collide.
  std::filesystem::create_directories(data_dir(dir));
  {
    // Opening the database here also creates the tables, without which the insert would have no
    // `settings` to write to. The handle is closed at the end of the scope, before the child
    // starts.
    auto db = open_database((data_dir(dir) / "velomark.sqlite").string());
    ASSERT_TRUE(db.ok()) << db.error();
    db->exec("INSERT INTO settings (key, value) VALUES ('udp_ports', '0')");
  }
  ChildProcess program(kProgram, {}, program_env(dir));
  auto line = program.wait_for_line("Velomark UI: ", 60s);
  ASSERT_TRUE(line.has_value()) << "stdout: " << program.out() << "\nstderr: " << program.err();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(Velomark UI: http://127\.0\.0\.1:(\d+)/#key=([0-9a-f]{64}))")))
      << *line;
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));
  const std::string key = m[2];

  // An address inside the app, opened directly and without the key, must still get the app's page
  // with status 200. No session 42 was ever stored, so the answer doesn't depend on the data.
  auto page = test::http_get(port, "/sessions/42");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Velomark</title>"), std::string::npos);

  test::WsClient ws(port, "/bridge?key=" + key + "&window=main", "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.accepted()) << ws.status();
  ws.send(R"({"id":1,"cmd":"platform","args":{}})");
  // Status events may arrive first: skip them.
  std::string answer;
  // Takes the first message that starts with an id. If 20 messages pass without one, `answer`
  // holds the last event, and the comparison below fails and prints it.
  for (int i = 0; i < 20; ++i) {
    answer = ws.receive();
    if (answer.rfind("{\"id\":", 0) == 0) break;
  }
  EXPECT_EQ(answer, R"({"id":1,"ok":"desktop"})");

  test::WsClient wrong(port, "/bridge?key=" + std::string(64, '0') + "&window=main",
                       "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(wrong.status(), 403);
}

TEST(Program, DamagedDatabaseEndsStartUpShowingNothing) {
  TempDir dir;
  std::filesystem::create_directories(data_dir(dir));
  const auto db_path = data_dir(dir) / "velomark.sqlite";
  std::string garbage;
  // 8000 bytes in all. The file must not be empty, since SQLite accepts an empty file as a new
  // database; with content, its header is checked and refused.
  for (int i = 0; i < 1000; ++i) garbage += "garbage!";
  std::ofstream(db_path, std::ios::binary) << garbage;

  ChildProcess program(kProgram, {}, program_env(dir));
  auto code = program.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "still running; stdout: " << program.out();
  EXPECT_NE(*code, 0);
  // Compares the whole of stderr, so one extra line of logging on this path fails the test too.
  EXPECT_EQ(program.err(), "Failed to setup app: file is not a database\n");
  EXPECT_EQ(program.out().find("Velomark UI:"), std::string::npos);
  std::ifstream f(db_path, std::ios::binary);
  // The file must come through byte for byte: start-up may not replace or repair a database it
  // can't read.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), garbage);
}

TEST(Program, FailingMigrationEndsStartUpAndKeepsTheVersion) {
  TempDir dir;
  std::filesystem::create_directories(data_dir(dir));
  const auto db_path = (data_dir(dir) / "velomark.sqlite").string();
  {
    // Builds a database at schema version 3 and adds the `kind` column by hand. A later migration
    // that adds the same column then fails with SQLite's duplicate column error. The scope closes
    // the connection before the program runs.
    Connection c = Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    for (int i = 1; i <= 3; ++i) c.exec(migration_batch(i));
    c.exec("ALTER TABLE laps ADD COLUMN kind TEXT");
  }
  ChildProcess program(kProgram, {}, program_env(dir));
  auto code = program.wait_exit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_EQ(program.err(), "Failed to setup app: duplicate column name: kind\n");
  Connection c = Connection::open(db_path, SQLITE_OPEN_READWRITE);
  // The version must still be 3, so that the next start tries the failed migration again instead
  // of taking it as done.
  EXPECT_EQ(read_user_version(c), 3);
}

}  // namespace
}  // namespace velomark
