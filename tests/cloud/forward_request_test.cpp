/*
 * Runs forwarded API requests and lap sharing against a fake cloud server and checks both what was
 * sent and what it left behind. A test stores the cloud URL and, where needed, a token, scripts
 * the server's answers, then makes the call. Afterwards it reads the requests the server recorded,
 * the stored token and the events the app received. Answers have to be scripted before the call
 * that consumes them. The two halves differ on a 401: a forwarded request can clear the token, a
 * share leaves it alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/cloud_status.h"
#include "cloud/forward_request.h"
#include "cloud/share_lap.h"
#include "support/cloud_test.h"
#include "support/nested_json.h"

namespace velomark {
namespace {

using fake::ScriptedAnswer;

ScriptedAnswer answer(int status, const std::string& body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = body;
  return a;
}

// Matches a whole raw header line, so even the trailing space of "Authorization: Bearer " with an
// empty token counts.
bool has_line(const fake::RecordedRequest& r, const std::string& line) {
  return std::find(r.header_lines.begin(), r.header_lines.end(), line) != r.header_lines.end();
}

class ForwardTest : public test::CloudTest {
 protected:
  // The URL is stored with a trailing "/" so that each test also covers joining it to a path.
  // Tests that need a token call link() themselves.
  void SetUp() override {
    CloudTest::SetUp();
    store(kSettingCloudUrl, server_.url() + "/");
  }
  Result<CloudAnswer> send(const std::string& method, const std::string& path, nlohmann::json body = nullptr,
                           bool anonymous = false) {
    return run_cloud_request(*cloud_, ForwardedRequest{method, path, std::move(body), anonymous});
  }
  fake::FakeCloud server_;
};

TEST_F(ForwardTest, PathsAndMethods) {
  const struct {
    const char* path;
    bool api;
  } paths[] = {
      {"/api/", true},
      {"/api/friends?x=1", true},
      {"/api", false},
      {"/API/me", false},
      {"api/me", false},
      {"", false},
      // Dot segments would take the request (and its token) elsewhere on the server.
      {"/api/../_fake/requests", false},
      {"/api/./me", false},
      {"/api/me/..", false},
      {"/api/me/.", false},
      {"/api/..?x=1", false},
      {"/api/.#f", false},
      {"/api/%2e%2e/sync", false},
      {"/api/%2E%2e/sync", false},
      {"/api/.%2E/sync", false},
      {"/api/%2e/me", false},
      {"/api/..%2f_fake", false},
      {"/api/..%2F_fake", false},
      {"/api/x\\..\\..\\_fake", false},
      {"/api/..%5c_fake", false},
      {"/api/...", true},
      {"/api/..x/.y", true},
      {"/api/a.b/c..", true},
      {"/api/me?next=/../x", true},
      {"/api/me#/../x", true},
      {"/api/%2e%2ex", true},
      {"/api/a%2Fb", true},
      {"/api/%zz/me", false},
      {"/api/me?q=100%", true},
  };
  // Only the part before "?" or "#" is judged, with escapes decoded: "/api/%2E%2e/sync" is a ".."
  // segment and refused, while "/api/me?next=/../x" passes. Encoded slashes and backslashes count
  // as separators when looking for dot segments, yet "/api/a%2Fb" is fine. "..." is an ordinary
  // name, and a broken escape is refused in the path but not in the query.
  for (const auto& p : paths) EXPECT_EQ(is_api_path(p.path), p.api) << p.path;

  // Method names must match exactly, including case; "PATCHY" shows that a matching start is not
  // enough.
  for (const char* m : {"get", "Post", "PATCHY", "OPTIONS", ""}) {
    auto a = send(m, "/api/me");
    ASSERT_FALSE(a.ok()) << m;
    EXPECT_EQ(a.error(), std::string("Unsupported method ") + m);
  }
  // The refusal comes before anything is sent.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ForwardTest, CredentialsAndBodiesPerMethodWithoutAToken) {
  ASSERT_TRUE(send("GET", "/api/me", {{"ignored", true}}).ok());
  ASSERT_TRUE(send("POST", "/api/a").ok());
  ASSERT_TRUE(send("PUT", "/api/b").ok());
  ASSERT_TRUE(send("DELETE", "/api/c").ok());
  ASSERT_TRUE(send("DELETE", "/api/d", {{"b", 1}, {"a", "x"}}).ok());
  ASSERT_TRUE(send("PATCH", "/api/e", {{"name", "League"}}).ok());
  auto r = server_.requests();
  // The entries follow the order of the sends above, and the indexes below rely on all six being
  // there.
  ASSERT_EQ(r.size(), 6u);
  // The stored URL's trailing "/" is not doubled.
  EXPECT_EQ(r[0].target, "/api/me");
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].body, "");
  EXPECT_EQ(r[0].header("Authorization"), std::nullopt);
  // A missing body differs by method: POST sends the JSON text "null", PUT sends nothing with
  // length 0.
  EXPECT_EQ(r[1].body, "null");
  EXPECT_EQ(r[1].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(r[2].method, "PUT");
  EXPECT_EQ(r[2].header("Content-Length"), "0");
  EXPECT_EQ(r[2].header("Content-Type"), std::nullopt);
  // Without a token, PUT, DELETE and PATCH still carry the header with an empty value, while GET
  // and POST leave it out.
  EXPECT_TRUE(has_line(r[2], "Authorization: Bearer ")) << r[2].header("Authorization").value_or("none");
  EXPECT_EQ(r[3].method, "DELETE");
  // A DELETE without a body may either omit the length or send 0.
  EXPECT_EQ(r[3].header("Content-Length").value_or("0"), "0");
  EXPECT_EQ(r[3].body, "");
  EXPECT_TRUE(has_line(r[3], "Authorization: Bearer "));
  // Bodies are indented by two spaces with sorted keys: "b" was given first, but "a" is written
  // first.
  EXPECT_EQ(r[4].body, "{\n  \"a\": \"x\",\n  \"b\": 1\n}");
  EXPECT_EQ(r[4].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r[5].method, "PATCH");
  EXPECT_EQ(r[5].body, "{\n  \"name\": \"League\"\n}");
  EXPECT_TRUE(has_line(r[5], "Authorization: Bearer "));
}

TEST_F(ForwardTest, EveryStatusIsAnAnswerWithItsBody) {
  link(server_.url(), "tok");
  server_.script("GET /api/x", answer(500, "oops"));
  server_.script("GET /api/y", answer(404, "say \"hi\"\\\n"));
  auto a = send("GET", "/api/x");
  ASSERT_TRUE(a.ok()) << a.error();
  // An HTTP error is still an ok result; the status and the raw body text are handed on for the
  // caller to judge.
  EXPECT_EQ(cloud_answer_json(*a), R"({"status":500,"body":"oops"})");
  auto b = send("GET", "/api/y");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(cloud_answer_json(*b), R"({"status":404,"body":"say \"hi\"\\\n"})");
  EXPECT_EQ(nlohmann::json::parse(cloud_answer_json(*b))["body"], "say \"hi\"\\\n");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer tok");
  // A 500 or a 404 tells the app nothing; only the 401 tests below expect a sign-out event.
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(ForwardTest, ABodyCutOffIsAFailureNotAnEmptySuccess) {
  ::setenv("VELOMARK_CLOUD_TIMEOUT_MS", "700", 1);
  ScriptedAnswer stalled = answer(200, R"({"friends":[1,2,3]})");
  // Only `{"fr` arrives before a pause of 5000 ms, far beyond the 700 ms timeout, so the call has
  // to give up in the middle of the body.
  stalled.stall_after_bytes = 4;
  stalled.stall = std::chrono::milliseconds(5000);
  server_.script("GET /api/friends", stalled);
  auto a = send("GET", "/api/friends");
  ASSERT_FALSE(a.ok());
  // Only the start is compared, since the rest of the message is the transport's own wording.
  EXPECT_EQ(a.error().rfind("can't reach the cloud: ", 0), 0u) << a.error();
}

TEST_F(ForwardTest, A401SignsOutOnlyTheTokenItRefused) {
  link(server_.url(), "tok");
  server_.script("GET /api/friends", answer(401, R"({"error":"expired"})"));
  auto a = send("GET", "/api/friends");
  ASSERT_TRUE(a.ok());
  // The body stays a string even when it holds JSON, so its quotes are escaped once more.
  EXPECT_EQ(cloud_answer_json(*a), R"({"status":401,"body":"{\"error\":\"expired\"}"})");
  EXPECT_EQ(raw_setting(kSettingCloudToken), "");
  ASSERT_EQ(app_->count(), 1u);
  auto event = nlohmann::json::parse(app_->events()[0].payload);
  EXPECT_EQ(event["connected"], false);
  EXPECT_EQ(event["error"], "signed out, link your account again");

  // No token stored: a 401 changes nothing and emits nothing.
  server_.script("GET /api/friends", answer(401, "{}"));
  // The first 401 already cleared the token, so this one finds nothing to sign out and the count
  // stays at one.
  ASSERT_TRUE(send("GET", "/api/friends").ok());
  EXPECT_EQ(app_->count(), 1u);
}

TEST_F(ForwardTest, A401ToAnOlderTokenKeepsTheNewerOne) {
  link(server_.url(), "old");
  ScriptedAnswer slow = answer(401, "{}");
  // The delay leaves time to store a new token while the 401 for the old one is still on its way.
  slow.delay = std::chrono::milliseconds(500);
  server_.script("GET /api/me", slow);
  std::thread relink([&] {
    // Once the server has the request, "old" has already been sent; storing earlier could let the
    // request pick up "new".
    server_.wait_for_requests(1, std::chrono::seconds(10));
    store(kSettingCloudToken, "new");
  });
  auto a = send("GET", "/api/me");
  // Joined before the ASSERT, because returning with a joinable thread would end the whole
  // program.
  relink.join();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "new");
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(ForwardTest, UsageEventsAndErrorReportsGoWithoutCredentialsAndNeverSignOut) {
  link(server_.url(), "tok");
  server_.set_route("POST /api/events", answer(401, "{}"));
  server_.set_route("POST /api/errors", answer(401, "{}"));
  server_.set_route("PUT /api/anon", answer(401, "{}"));
  ASSERT_TRUE(send("POST", "/api/events", {{"name", "app_started"}}).ok());
  // The query does not stop the path from being recognised as an error report.
  ASSERT_TRUE(send("POST", "/api/errors?v=1", {{"message", "x"}}).ok());
  // PUT normally carries the header even with an empty token, so this shows that the anonymous
  // flag removes it.
  ASSERT_TRUE(send("PUT", "/api/anon", nullptr, true).ok());
  for (const auto& r : server_.requests())
    for (const auto& line : r.header_lines) EXPECT_NE(line.rfind("Authorization", 0), 0u) << r.target << ": " << line;
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "tok");
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(ForwardTest, AStoredTokenWithControlCharactersIsNeverSent) {
  // The line break would otherwise start a second header line, so the call fails before sending.
  link(server_.url(), "tok\r\nX-Evil: 1");
  auto a = send("GET", "/api/me");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(server_.request_count(), 0u);
}

class ShareTest : public test::CloudTest {
 protected:
  fake::FakeCloud server_;
};

TEST_F(ShareTest, NoAccountOrNoLapFailsBeforeAnyRequest) {
  store(kSettingCloudUrl, server_.url());
  // A URL alone is not enough: without a token the share is refused, even before the lap is looked
  // up.
  EXPECT_EQ(run_cloud_share_lap(*cloud_, 1).error(), "Link a Velomark account in Settings \u203a Cloud sync first");
  link(server_.url(), "tok");
  add_session(1);
  add_lap(1, 1);
  EXPECT_EQ(run_cloud_share_lap(*cloud_, 999).error(), "Lap 999 not found");
  EXPECT_EQ(run_cloud_share_lap(*cloud_, -3).error(), "Lap -3 not found");
  // The lap is looked up locally before the sync, so an unknown id costs no request.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ShareTest, SyncsFirstThenSharesTheLapsUuid) {
  link(server_.url() + "/", "tok");
  add_session(1);
  add_lap(1, 1);
  server_.script("POST /api/shares", answer(201, R"({"slug":"abc123","extra":1})"));
  auto link = run_cloud_share_lap(*cloud_, 1);
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(*link, server_.url() + "/l/abc123");
  auto r = server_.requests();
  // The sync may take several requests, so only the first and the last one are pinned.
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r.front().target, "/api/sync");
  EXPECT_EQ(r.back().target, "/api/shares");
  EXPECT_EQ(r.back().body, "{\n  \"lapUuid\": \"" + lap_uuid(1) + "\"\n}");
  EXPECT_EQ(r.back().header("Authorization"), "Bearer tok");
  // The share names the lap by uuid, so the lap must have been uploaded before.
  EXPECT_TRUE(server_.laps().count(lap_uuid(1)));
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(ShareTest, AnswersWithoutAStringSlugAndRefusals) {
  link(server_.url(), "tok");
  add_session(1);
  add_lap(1, 1);
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, R"({"slug":5})", "Unexpected answer from the cloud"},
      {200, R"({"id":"x"})", "Unexpected answer from the cloud"},
      {200, R"(["abc"])", "Unexpected answer from the cloud"},
      {200, "", "EOF while parsing a value at line 1 column 0"},
      {200, "<html>", "expected value at line 1 column 1"},
      {401, "{}", "signed out, link your account again"},
      {500, "down", "cloud answered 500: down"},
      {201, test::nested_objects(400'000), "nested more than 64 levels deep at line 1 column 321"},
  };
  // Valid JSON without a string slug gives the general message, unreadable JSON gives the parser's
  // own, and an error status is reported before its body is parsed as a share. Only 401 has the
  // kind Unauthorized.
  for (const auto& c : cases) {
    server_.script("POST /api/shares", answer(c.status, c.body));
    auto r = run_cloud_share_lap(*cloud_, 1);
    // The message is cut to 60 characters because the nested body is huge.
    ASSERT_FALSE(r.ok()) << c.body.substr(0, 60);
    EXPECT_EQ(r.error(), c.error) << c.body.substr(0, 60);
    EXPECT_EQ(r.failure().kind, c.status == 401 ? ErrorKind::Unauthorized : ErrorKind::Message) << c.status;
  }
  // A share never signs out.
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "tok");
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(ShareTest, AFailedPassSendsNoShare) {
  link(server_.url(), "tok");
  add_session(1);
  add_lap(1, 1);
  server_.script("POST /api/sync", answer(401, "{}"));
  auto shared = run_cloud_share_lap(*cloud_, 1);
  EXPECT_EQ(shared.error(), "signed out, link your account again");
  EXPECT_EQ(shared.failure().kind, ErrorKind::Unauthorized);
  // The refused sync ends the call with its own error, so no link is made for a lap the cloud may
  // not have.
  EXPECT_TRUE(server_.requests("POST", "/api/shares").empty());
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "tok");
}

}  // namespace
}  // namespace velomark
