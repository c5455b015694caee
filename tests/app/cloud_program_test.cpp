// The running program keeps a linked account up to date: its sync thread uploads to the cloud
// server named in the settings, with the stored token, and marks what was accepted.
#include <gtest/gtest.h>

#include <thread>

#include "fake_cloud/server/fake_cloud.h"
#include "program_harness.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::kProgram;
using test::program_env;
using test::TempDir;

TEST(CloudProgram, TheSyncThreadUploadsAndMarksTheLaps) {
  TempDir dir;
  fake::FakeCloud server;
  const std::string path = test::create_program_db(dir, "0");
  {
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error();
    db->exec(
        "INSERT INTO sessions (id, game, session_key, started_at, updated_at, uuid) "
        "VALUES (1, 'f1_24', 'k', 1700000000000, 1700000000000, 'aaaa')");
    db->exec(
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, "
        "uuid, updated_at) VALUES (1, 1, 90000, 1, 300, 5000, 1700000001000, '{\"d\":[1.0]}', 'bbbb', 1700000001000)");
    // A token stored by an older version, in clear: still read.
    db->exec("INSERT INTO settings (key, value, updated_at) VALUES ('cloud_url', '" + server.url() +
             "/', 1), ('cloud_token', 'tok', 1)");
  }
  std::map<std::string, std::string> extra{{"VELOMARK_SYNC_FIRST_DELAY_MS", "0"}};
  for (const char* v : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    extra[v] = "";
  ChildProcess program(kProgram, {}, program_env(dir, extra));
  test::ProgramUi ui;
  ASSERT_NO_FATAL_FAILURE(test::wait_for_ui(program, ui));

  ASSERT_TRUE(server.wait_for_requests(2, 60s)) << program.err();
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "POST /api/sync");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "PUT /api/laps/bbbb/trace");

  // The mark follows the accepted trace.
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int64_t synced = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto st = db->prepare("SELECT COUNT(*) FROM laps WHERE synced_at = updated_at");
    if (st.step() && (synced = st.column_int64(0)) == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(synced, 1);
  ASSERT_EQ(server.traces().count("bbbb"), 1u);
  EXPECT_EQ(server.traces().at("bbbb").text, "{\"d\":[1.0]}");
}

}  // namespace
}  // namespace velomark
