// The built program, started as a user would start it, in the browser frontend.
#include <gtest/gtest.h>

#include <fstream>

#include "program_harness.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::kProgram;
using test::program_data_dir;
using test::program_env;
using test::TempDir;

// Each test prepares a database in its own temporary folder before starting the real binary, which
// opens that file during start-up. A usable database leads to the UI line, whose port and key the
// page and bridge requests need. A damaged or conflicting one must give a non-zero exit and one
// exact stderr line.
TEST(Program, StartsInTheBrowserFrontendAndAnswersPlatform) {
  TempDir dir;
  test::create_program_db(dir, "0");
  ChildProcess program(kProgram, {}, program_env(dir));
  test::ProgramUi ui;
  ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(program, ui));

  // Nothing here creates a session 42: the path must still answer with the app's page.
  auto page = test::http_get(ui.port, "/sessions/42");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Velomark</title>"), std::string::npos);

  test::WsClient ws(ui.port, ui.bridge_target(), ui.origin());
  ASSERT_TRUE(ws.accepted()) << ws.status();
  // Status events may arrive first: the helper skips them.
  EXPECT_EQ(test::bridge_command(ws, 1, "platform", 20), R"({"id":1,"ok":"desktop"})");

  // Origin and window match the accepted connection above, so only the key can cause the 403.
  test::WsClient wrong(ui.port, "/bridge?key=" + std::string(64, '0') + "&window=main", ui.origin());
  EXPECT_EQ(wrong.status(), 403);
}

TEST(Program, DamagedDatabaseEndsStartUpShowingNothing) {
  TempDir dir;
  std::filesystem::create_directories(program_data_dir(dir));
  const auto db_path = program_data_dir(dir) / "velomark.sqlite";
  std::string garbage;
  // 8 bytes times 1000 gives 8000, well past SQLite's 100-byte header; an empty file would pass as
  // a new database.
  for (int i = 0; i < 1000; ++i) garbage += "garbage!";
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the program starts.
  std::ofstream(db_path, std::ios::binary) << garbage;

  ChildProcess program(kProgram, {}, program_env(dir));
  auto code = program.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "still running; stdout: " << program.out();
  EXPECT_NE(*code, 0);
  EXPECT_EQ(program.err(), "Failed to setup app: file is not a database\n");
  EXPECT_EQ(program.out().find("Velomark UI:"), std::string::npos);
  std::ifstream f(db_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), garbage);
}

TEST(Program, FailingMigrationEndsStartUpAndKeepsTheVersion) {
  TempDir dir;
  std::filesystem::create_directories(program_data_dir(dir));
  const auto db_path = (program_data_dir(dir) / "velomark.sqlite").string();
  {
    Connection c = Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    for (int i = 1; i <= 3; ++i) c.exec(migration_batch(i));
    // The column is added ahead of the later migration that brings it, so that migration fails on
    // a duplicate name.
    c.exec("ALTER TABLE laps ADD COLUMN kind TEXT");
  }
  ChildProcess program(kProgram, {}, program_env(dir));
  auto code = program.wait_exit(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_EQ(program.err(), "Failed to setup app: duplicate column name: kind\n");
  // Without the CREATE flag, a missing file is not replaced by a new empty database.
  Connection c = Connection::open(db_path, SQLITE_OPEN_READWRITE);
  EXPECT_EQ(read_user_version(c), 3);
}

}  // namespace
}  // namespace velomark
