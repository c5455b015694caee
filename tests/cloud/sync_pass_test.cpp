/*
 * Runs sync passes against a fake server and checks which requests go out, in which order, and
 * which rows end up marked. A pass takes pending rows in batches: it posts a batch to /api/sync,
 * marks its sessions, then uploads the trace of each lap and marks that lap once its trace is
 * accepted, until nothing is pending. A row is pending while synced_at is null or lower than
 * updated_at. The golden-body and JSON-column tests run no pass and check only the text built from
 * the database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cloud/cloud_client.h"
#include "cloud/sync_body.h"
#include "cloud/sync_pass.h"
#include "common/json_value_writer.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

using fake::ScriptedAnswer;

class SyncPassTest : public test::CloudTest {
 protected:
  SyncPassOutcome pass() { return pass_to(server_.url()); }
  // "POST" or "PUT <lap uuid>" per request, in order.
  std::vector<std::string> shape() {
    // An upload is noted without its lap, so the result shows how posts and uploads alternate.
    // Tests that care which lap went read the request paths themselves.
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      if (r.method == "POST")
        out.push_back("POST " + r.path());
      else
        out.push_back("PUT");
    }
    return out;
  }
  // Marking copies updated_at into synced_at, so a later edit makes a lap pending again: 5 against
  // 7 is pending, 7 against 7 is not.
  int64_t pending_laps() {
    return scalar("SELECT COUNT(*) FROM laps WHERE synced_at IS NULL OR synced_at < updated_at");
  }

  fake::FakeCloud server_;
};

TEST_F(SyncPassTest, NothingPendingSendsNothing) {
  add_session(1);
  add_lap(1, 1);
  exec("UPDATE sessions SET synced_at = updated_at; UPDATE laps SET synced_at = updated_at");
  // The preference is already synced at 5. The other key has no mark at all, but its name is
  // outside the synced prefixes, so it must not cause a request.
  exec(
      "INSERT INTO settings (key, value, updated_at, synced_at) VALUES ('pref:a', '1', 5, 5), ('udp_ports', '1', 9, "
      "NULL)");
  auto out = pass();
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.uploaded_laps, 0u);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SyncPassTest, FortyFiveLapsGoInThreeBatchesEachMarkedWithItsOwnUpdate) {
  add_session(1);
  for (int n = 1; n <= 45; ++n) add_lap(n, 1, R"({"d":[)" + std::to_string(n) + R"(.0]})");
  // Distinct update instants that differ from created_at.
  exec("UPDATE laps SET updated_at = created_at + id * 7");
  auto out = pass();
  ASSERT_TRUE(out.ok()) << out.error->message;
  EXPECT_EQ(out.uploaded_laps, 45u);

  std::vector<std::string> expected;
  // A batch holds at most 20 laps, so 45 split into 20, 20 and 5. Each batch is one post followed
  // by its own uploads, 48 requests in all.
  for (int batch : {20, 20, 5}) {
    expected.push_back("POST /api/sync");
    for (int i = 0; i < batch; ++i) expected.push_back("PUT");
  }
  EXPECT_EQ(shape(), expected);
  // Each batch's PUTs are its own laps, oldest first.
  auto puts = server_.requests("PUT", "/api/laps/");
  ASSERT_EQ(puts.size(), 45u);
  for (int n = 1; n <= 45; ++n) EXPECT_EQ(puts[n - 1].path(), "/api/laps/" + lap_uuid(n) + "/trace");
  auto posts = server_.requests("POST", "/api/sync");
  EXPECT_EQ(nlohmann::json::parse(posts[0].body)["sessions"].size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posts[1].body)["sessions"].size(), 1u);  // sent again with its laps
  EXPECT_EQ(nlohmann::json::parse(posts[2].body)["laps"].size(), 5u);

  // The mark is the lap's own updated_at, not created_at or the time of the upload: lap 3 has to
  // end at created_at + 21.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE synced_at = created_at + id * 7"), 45);
  EXPECT_EQ(pending_laps(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE synced_at = updated_at"), 1);
}

// Compares the whole text, so key order, indentation and the form of numbers are all pinned. A
// change to the writer that keeps the meaning but moves a space still fails here.
TEST_F(SyncPassTest, GoldenBody) {
  exec(
      "INSERT INTO sessions (id, game, session_key, track, car, session_type, started_at, updated_at, uuid) VALUES "
      "(1, 'f1_24', 'k', 'Monza', NULL, 'Race', 1700000000000, 1700000000500, 'aaaa')");
  // Several columns hold values that change on the way out: valid 2 is written as false, the whole
  // number 300 as 300.0, the setup document with its keys sorted, and a tyre_wear that is not JSON
  // as null.
  exec(
      "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
      "top_speed_kph, length_m, created_at, trace, setup, source, driver, kind, tyre_compound, tyre_age, fuel_start, "
      "fuel_end, tyre_wear, uuid, updated_at) VALUES (1, 1, 3, 83456, 28000, NULL, 27456, 2, 300, 5793.25, "
      "1700000001000, '{\"d\":[]}', '{\"b\":1,\"a\":2}', 'rival', 'Max \"The\" Driver', 'flying', 'soft', 4, 12.5, "
      "NULL, 'x', 'bbbb', 1700000002000)");
  // Two of the three keys carry a synced prefix; cloud_url does not and has to stay out of the
  // body.
  exec(
      "INSERT INTO settings (key, value, updated_at) VALUES ('pref:units', '{\"speed\":\"kph\"}', 5), "
      "('corner_names:monza', '[\"Rettifilo\"]', 6), ('cloud_url', 'http://127.0.0.1:1', 7)");
  exec("INSERT INTO sync_deletions (uuid, kind, deleted_at) VALUES ('cccc', 'lap', 1)");
  SyncRequest batch;
  {
    // The lock is needed only while the rows are read; the body is built from the batch after it
    // is released.
    auto g = db_->lock();
    batch = select_sync_batch(g->conn());
  }
  // Sorted by key so that the comparison does not depend on the order in which the preferences
  // were selected.
  std::sort(batch.preferences.begin(), batch.preferences.end(), [](auto& a, auto& b) { return a.key < b.key; });
  EXPECT_EQ(sync_body_json(batch), R"({
  "sessions": [
    {
      "uuid": "aaaa",
      "game": "f1_24",
      "track": "Monza",
      "car": null,
      "sessionType": "Race",
      "startedAt": 1700000000000,
      "updatedAt": 1700000000500
    }
  ],
  "laps": [
    {
      "uuid": "bbbb",
      "sessionUuid": "aaaa",
      "lapNumber": 3,
      "lapTimeMs": 83456,
      "sector1Ms": 28000,
      "sector2Ms": null,
      "sector3Ms": 27456,
      "valid": false,
      "topSpeedKph": 300.0,
      "lengthM": 5793.25,
      "createdAt": 1700000001000,
      "updatedAt": 1700000002000,
      "source": "rival",
      "driver": "Max \"The\" Driver",
      "kind": "flying",
      "tyreCompound": "soft",
      "tyreAge": 4,
      "fuelStart": 12.5,
      "fuelEnd": null,
      "tyreWear": null,
      "setup": {
        "a": 2,
        "b": 1
      }
    }
  ],
  "preferences": [
    {
      "key": "corner_names:monza",
      "value": "[\"Rettifilo\"]",
      "updatedAt": 6
    },
    {
      "key": "pref:units",
      "value": "{\"speed\":\"kph\"}",
      "updatedAt": 5
    }
  ],
  "deletions": [
    {
      "uuid": "cccc",
      "kind": "lap"
    }
  ]
})");
}

TEST_F(SyncPassTest, JsonColumnsAreReadAsDocuments) {
  // Numbers keep the form they were stored in, so 2 stays 2 and 99.0 stays 99.0. Keys come out
  // sorted, and of a repeated key the last value wins: b is 1, then 7, and 7 is written. Text
  // after the document makes the whole column unreadable. Nesting is accepted up to 128 levels and
  // refused at 129.
  const struct {
    std::string stored;
    std::optional<std::string> written;  // compact form; nullopt: null
  } cases[] = {
      {R"([1.5, 2, 99.0, 3])", "[1.5,2,99.0,3]"},
      {R"({"b":1,"a":{"d":true,"c":null},"b":7})", R"({"a":{"c":null,"d":true},"b":7})"},
      {"x", std::nullopt},
      {"[1] trailing", std::nullopt},
      {std::string(128, '[') + std::string(128, ']'), std::string(128, '[') + std::string(128, ']')},
      {std::string(129, '[') + std::string(129, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_json_column(c.stored);
    // No value is how an unreadable column is reported; the sync body then holds null, and the lap
    // is still sent.
    if (!c.written) {
      EXPECT_FALSE(v) << c.stored;
      continue;
    }
    ASSERT_TRUE(v) << c.stored;
    std::string out;
    JsonWriter w(out);
    write_json_value(w, *v);
    EXPECT_EQ(out, *c.written);
  }
}

TEST_F(SyncPassTest, TracesGoAsGzipWithAFixedHeader) {
  add_session(1);
  const std::string trace = R"({"d":[0.0,1.5,3.25],"t":[0,16,33],"speed":[100.5,101.0,102.25]})";
  add_lap(1, 1, trace);
  ASSERT_TRUE(pass().ok());
  auto puts = server_.requests("PUT", "/api/laps/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("Content-Type"), "application/gzip");
  EXPECT_EQ(puts[0].header("Authorization"), "Bearer tok");
  const std::string& gz = puts[0].body;
  // A gzip member has a 10-byte header and an 8-byte trailer, so anything under 18 bytes cannot be
  // one. The header comparison below also relies on this length.
  ASSERT_GE(gz.size(), 18u);
  // These ten bytes are pinned exactly, so nothing that varies between runs may enter the header.
  // The rest is checked by unpacking it, which leaves the compressed form open.
  const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF};
  EXPECT_EQ(gz.substr(0, 10), std::string(reinterpret_cast<const char*>(header), 10));
  EXPECT_EQ(fake::gunzip(gz), trace);
  EXPECT_EQ(server_.traces().at(lap_uuid(1)).text, trace);
}

TEST_F(SyncPassTest, ARefusedTraceKeepsThatLapAndTheLaterOnesPending) {
  add_session(1);
  for (int n = 1; n <= 5; ++n) add_lap(n, 1);
  ScriptedAnswer refused;
  refused.status = 413;
  refused.body = "too large";
  server_.script("PUT /api/laps/" + lap_uuid(3) + "/trace", refused);
  auto out = pass();
  ASSERT_FALSE(out.ok());
  // The words "too large" are absent: a refused trace upload reports the status without the
  // answer's body, while a refused sync post includes it.
  EXPECT_EQ(cloud_error_message(*out.error), "cloud answered 413: ");
  EXPECT_EQ(out.uploaded_laps, 2u);
  // The pass stops at the refusal, so laps 4 and 5 stay pending with lap 3 although the server
  // never saw their traces.
  EXPECT_EQ(pending_laps(), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE synced_at IS NOT NULL AND id IN (1, 2)"), 2);
  // The batch's session was marked before the traces went.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE synced_at = updated_at"), 1);

  // The next pass starts again at lap 3.
  server_.clear_requests();
  // The scripted refusal has been used up, so lap 3 goes through this time.
  auto again = pass();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.uploaded_laps, 3u);
  auto puts = server_.requests("PUT", "/api/laps/");
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].path(), "/api/laps/" + lap_uuid(3) + "/trace");
}

TEST_F(SyncPassTest, UnauthorizedMarksNothing) {
  add_session(1);
  add_lap(1, 1);
  exec("INSERT INTO sync_deletions (uuid, kind, deleted_at) VALUES ('dddd', 'session', 1)");
  // pass_to sends the token "tok", so asking for another one makes the first post come back
  // unauthorized.
  server_.require_token("other");
  auto out = pass();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error->kind, ErrorKind::Unauthorized);
  // The refused post ends the pass before any trace goes out. Lap, session and deletion all stay
  // in place for a pass with a valid token.
  EXPECT_EQ(server_.requests("PUT", "").size(), 0u);
  EXPECT_EQ(pending_laps(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE synced_at IS NULL OR synced_at < updated_at"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions"), 1);
}

TEST_F(SyncPassTest, OnlyDeletionsPending) {
  // Inserted in the reverse of the order expected below, so the body cannot simply follow the
  // order of insertion.
  exec("INSERT INTO sync_deletions (uuid, kind, deleted_at) VALUES ('d2', 'session', 2), ('d1', 'lap', 1)");
  ASSERT_TRUE(pass().ok());
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_TRUE(body["sessions"].empty() && body["laps"].empty() && body["preferences"].empty());
  EXPECT_EQ(body["deletions"], nlohmann::json::parse(R"([{"uuid":"d1","kind":"lap"},{"uuid":"d2","kind":"session"}])"));
  // Deletions carry no synced mark; their rows are removed once the server has accepted the post.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions"), 0);
}

TEST_F(SyncPassTest, ALapChangedDuringItsUploadStaysPending) {
  add_session(1);
  add_lap(1, 1);
  ScriptedAnswer slow;
  // The delay holds back the answer to the upload. That leaves time to change the lap after it was
  // read for the batch and before it is marked.
  slow.delay = std::chrono::milliseconds(300);
  slow.builtin = true;
  server_.script("PUT /api/laps/" + lap_uuid(1) + "/trace", slow);
  SyncPassOutcome out;
  // The pass blocks until it is done, so it needs its own thread while the test edits the row.
  std::thread t([&] { out = pass(); });
  ASSERT_TRUE(server_.wait_for_requests(2, std::chrono::seconds(30)));  // the POST and the PUT
  // One more is enough: the mark applies only while updated_at is still the value that was sent,
  // so any newer value makes it miss.
  const int64_t moved = scalar("SELECT updated_at FROM laps WHERE id = 1") + 1;
  exec("UPDATE laps SET updated_at = " + std::to_string(moved) + ", lap_time_ms = 89000 WHERE id = 1");
  // The thread writes out, so it may be read only after the join.
  t.join();
  ASSERT_TRUE(out.ok());
  // Its first mark changed no row, so the next batch of the same pass sent it again, new values
  // and trace; both uploads count.
  EXPECT_EQ(out.uploaded_laps, 2u);
  EXPECT_EQ(shape(), (std::vector<std::string>{"POST /api/sync", "PUT", "POST /api/sync", "PUT"}));
  auto second = nlohmann::json::parse(server_.requests("POST", "/api/sync").at(1).body);
  EXPECT_EQ(second["laps"][0]["lapTimeMs"], 89000);
  EXPECT_EQ(second["laps"][0]["updatedAt"], moved);
  EXPECT_EQ(scalar("SELECT synced_at FROM laps WHERE id = 1"), moved);
  EXPECT_EQ(server_.laps().at(lap_uuid(1))["lapTimeMs"], 89000);
}

}  // namespace
}  // namespace velomark
