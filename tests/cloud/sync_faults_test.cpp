/*
 * Runs whole sync passes against a fake server that is gone, stalls, resets the connection,
 * answers with HTML or redirects. SetUp fills the database; most tests then let a first pass fail,
 * check its error and what it marked, and run a second pass that has to bring server and database
 * level. A scripted answer is used up once it has been given, unless a count is passed, so the
 * second pass meets a server that works again.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_client.h"
#include "cloud/sync_pass.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using fake::ScriptedAnswer;

// Whatever fails on the way, the pass after the server recovers leaves the server holding exactly
// what the database holds.
class SyncFaults : public test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ::setenv("VELOMARK_CLOUD_TIMEOUT_MS", "1500", 1);
    for (int s = 1; s <= 3; ++s) add_session(s, 1'700'000'000'000 + s);
    // 1 + n % 3 spreads the laps over the three sessions: lap 1 goes to session 2, lap 3 to
    // session 1. Thirty laps are more than one batch of twenty, so a full pass needs two batches.
    for (int n = 1; n <= 30; ++n) add_lap(n, 1 + n % 3, R"({"d":[)" + std::to_string(n) + R"(.5],"t":[0]})");
    // One key for each prefix that is synced, which gives the two preferences expected on the
    // server.
    exec(
        "INSERT INTO settings (key, value, updated_at) VALUES ('pref:theme', 'dark', 3), ('corner_names:spa', '{}', "
        "4)");
  }

  // Looks up each database lap on the server and compares values and trace text. It holds the
  // database lock until it returns, so call it only after the pass has ended.
  void expect_server_equals_database() {
    auto laps = server_.laps();
    auto traces = server_.traces();
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    Statement st = g->conn().prepare("SELECT uuid, lap_time_ms, updated_at, trace FROM laps");
    size_t rows = 0;
    while (st.step()) {
      ++rows;
      const std::string uuid = st.column_text(0);
      ASSERT_TRUE(laps.count(uuid)) << uuid;
      EXPECT_EQ(laps[uuid]["lapTimeMs"], st.column_int64(1));
      EXPECT_EQ(laps[uuid]["updatedAt"], st.column_int64(2));
      ASSERT_TRUE(traces.count(uuid)) << uuid;
      EXPECT_EQ(traces[uuid].text, st.column_text(3));
    }
    // The loop has shown that no lap is missing; equal counts now rule out extra ones on the
    // server.
    EXPECT_EQ(laps.size(), rows);
    EXPECT_EQ(server_.sessions().size(), 3u);
    EXPECT_EQ(server_.preferences().size(), 2u);
    // The three counts are added, so the sum is 0 only when each of them is. A row with synced_at
    // 5 and updated_at 7 still counts as pending.
    Statement pending = g->conn().prepare(
        "SELECT (SELECT COUNT(*) FROM laps WHERE synced_at IS NULL OR synced_at < updated_at) + "
        "(SELECT COUNT(*) FROM sessions WHERE synced_at IS NULL OR synced_at < updated_at) + "
        "(SELECT COUNT(*) FROM settings WHERE key LIKE 'pref:%' AND (synced_at IS NULL OR synced_at < updated_at))");
    ASSERT_TRUE(pending.step());
    EXPECT_EQ(pending.column_int64(0), 0);
  }

  fake::FakeCloud server_;
};

TEST_F(SyncFaults, TheServerDownForAPass) {
  std::string gone_url;
  {
    fake::FakeCloud gone;
    gone_url = gone.url();
  }
  auto down = pass_to(gone_url);
  ASSERT_FALSE(down.ok());
  // rfind from position 0 equals 0 only when the message starts with this text; what follows it is
  // left open.
  EXPECT_EQ(down.error->message.rfind("can't reach the cloud: ", 0), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE synced_at >= updated_at"), 0);
  ASSERT_TRUE(pass_to(server_.url()).ok());
  expect_server_equals_database();
}

TEST_F(SyncFaults, AStallMidBodyPastTheLimit) {
  ScriptedAnswer stall;
  stall.builtin = true;
  stall.stall_after_bytes = 2;
  // Longer than the 1500 ms limit set in SetUp, so the client gives up before the server goes on.
  stall.stall = 5s;
  // The sync answer stalls (its headers said 200: accepted), then a trace answer stalls before
  // its headers.
  server_.script("POST /api/sync", stall);
  ScriptedAnswer late;
  late.builtin = true;
  late.delay = 5s;
  server_.script("PUT /api/laps/*", late);
  auto first = pass_to(server_.url());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error->message.rfind("can't reach the cloud: ", 0), 0u) << first.error->message;
  // The pass breaks at a trace, and a lap counts only once its trace is accepted. The laps
  // therefore stay pending, though their values were already posted, and the next pass sends them
  // again.
  EXPECT_EQ(first.uploaded_laps, 0u);
  ASSERT_TRUE(pass_to(server_.url()).ok());
  expect_server_equals_database();
}

TEST_F(SyncFaults, AResetBeforeTheAnswer) {
  ScriptedAnswer reset;
  reset.reset = true;
  // Twice: the client may retry once on a fresh connection when a reused one dies unanswered.
  server_.script("PUT /api/laps/" + lap_uuid(7) + "/trace", reset, 2);
  auto first = pass_to(server_.url());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error->message.rfind("can't reach the cloud: ", 0), 0u) << first.error->message;
  // Traces go one at a time, oldest lap first, so a reset at lap 7 leaves exactly laps 1 to 6
  // uploaded.
  EXPECT_EQ(first.uploaded_laps, 6u);
  ASSERT_TRUE(pass_to(server_.url()).ok());
  expect_server_equals_database();
}

TEST_F(SyncFaults, AnHtmlErrorPage) {
  ScriptedAnswer html;
  html.status = 500;
  html.headers = {{"Content-Type", "text/html"}};
  html.body = "<!doctype html><title>Bad gateway</title>";
  server_.script("POST /api/sync", html);
  auto first = pass_to(server_.url());
  ASSERT_FALSE(first.ok());
  // For a refused sync post the answer's body goes into the message as it came, even when it is
  // not JSON.
  EXPECT_EQ(first.error->message, "cloud answered 500: <!doctype html><title>Bad gateway</title>");
  ASSERT_TRUE(pass_to(server_.url()).ok());
  expect_server_equals_database();
}

TEST_F(SyncFaults, AServerThatMovedItsPathsOnTheSameAddress) {
  ScriptedAnswer moved;
  // 307 and 308 both ask for the same method and body again at the new place. One Location here is
  // a bare path and the other a full address on the same server, and the client has to follow
  // both. The repeated request finds the script used up and gets the normal answer.
  moved.status = 307;
  moved.headers = {{"Location", "/api/sync"}};
  server_.script("POST /api/sync", moved);
  ScriptedAnswer moved_for_good;
  moved_for_good.status = 308;
  moved_for_good.headers = {{"Location", server_.url() + "/api/laps/" + lap_uuid(4) + "/trace"}};
  server_.script("PUT /api/laps/" + lap_uuid(4) + "/trace", moved_for_good);
  auto pass = pass_to(server_.url());
  ASSERT_TRUE(pass.ok()) << pass.error->message;
  // A followed redirect is neither a failure nor a second upload, so the count stays at 30.
  EXPECT_EQ(pass.uploaded_laps, 30u);
  expect_server_equals_database();
}

TEST_F(SyncFaults, ARedirectToAnotherAddressSendsNothingThere) {
  ScriptedAnswer elsewhere;
  elsewhere.status = 307;
  // other_url() is a second listener of the same fake server, so a request that followed the
  // redirect would be recorded under another listener name and fail the loop below.
  elsewhere.headers = {{"Location", server_.other_url() + "/api/sync"}};
  server_.script("POST /api/sync", elsewhere);
  auto first = pass_to(server_.url());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error->message, "the cloud redirected to another address");
  for (const auto& r : server_.requests()) EXPECT_EQ(r.listener, "main") << r.target;
  // A refused redirect is not an acceptance, so no lap may be marked.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE synced_at >= updated_at"), 0);
  ASSERT_TRUE(pass_to(server_.url()).ok());
  expect_server_equals_database();
}

}  // namespace
}  // namespace velomark
