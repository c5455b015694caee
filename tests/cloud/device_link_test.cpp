/*
 * Tests linking the app to a cloud account with a device code, from the code request to the stored
 * token. start_device_link asks for a code, publishes the link as an event and starts a thread
 * that polls for the token; on success that thread asks for the account and stores both. Many
 * tests run against a fake server and wait for two events per attempt, the link and the outcome.
 * link_generation ties a poll thread to its attempt: raising it retires the thread. Other tests
 * call the answer readers directly, without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <thread>

#include "cloud/answer_reader.h"
#include "cloud/cloud_status.h"
#include "cloud/device_link.h"
#include "cloud/sign_out.h"
#include "cloud/sync_worker.h"
#include "common/time.h"
#include "core/sync_wake.h"
#include "support/cloud_test.h"
#include "support/nested_json.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using fake::ScriptedAnswer;

ScriptedAnswer json_answer(int status, const std::string& body) {
  ScriptedAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = body;
  return a;
}

// Builds the body of a code answer, with both times in seconds. page goes into the JSON text as it
// stands, so a backslash in it must already be doubled.
std::string code_body(int interval, int expires_in = 600,
                      const std::string& page = "https://cloud.example/device?code=WXYZ") {
  return R"({"device_code":"dc-1","user_code":"WXYZ-1234","verification_uri":"https://cloud.example/device",)"
         R"("verification_uri_complete":")" +
         page + R"(","expires_in":)" + std::to_string(expires_in) + R"(,"interval":)" + std::to_string(interval) + "}";
}

// Checks pred about every 10 ms until the limit, and once more after it, so a condition that comes
// true during the last sleep still counts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Threads of this process now; a detached thread that has ended is gone from the list.
size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

class DeviceLinkTest : public test::CloudTest {
 protected:
  // The variable sets how long a second lasts for the polling: at 20 ms, an interval of 5 means a
  // poll every 100 ms.
  void SetUp() override {
    CloudTest::SetUp();
    ::setenv(kEnvLinkSecondMs, "20", 1);
    store(kSettingCloudUrl, server_.url());
  }
  void TearDown() override {
    // Retires any poll thread still waiting.
    cloud_->link_generation.raise();
    ::unsetenv(kEnvLinkSecondMs);
  }
  std::vector<fake::RecordedRequest> token_requests() { return server_.requests("POST", "/api/auth/device/token"); }
  CloudStatus kept() {
    auto k = cloud_->status.lock();
    return **k;
  }
  // Starts an attempt and waits until its poll thread has published.
  CloudStatus linked_outcome(size_t events_before_start = 0) {
    auto link = start_device_link(cloud_);
    EXPECT_TRUE(link.ok()) << link.error();
    // An attempt adds two events, its link and its outcome, on top of those already there. EXPECT
    // is used here since GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(app_->wait_for(events_before_start + 2));
    return cloud_status_snapshot(*cloud_);
  }
  fake::FakeCloud server_;
};

TEST_F(DeviceLinkTest, TheCodeRequestCarriesOnlyTheClientAndTheLinkIsPublishedAndOpened) {
  store(kSettingCloudToken, "old-token");
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(5, 600)));
  const uint64_t before = now_unix_ms();
  auto link = start_device_link(cloud_);
  const uint64_t after = now_unix_ms();
  ASSERT_TRUE(link.ok()) << link.error();

  auto reqs = server_.requests("POST", "/api/auth/device/code");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{\n  \"client_id\": \"velomark-desktop\"\n}");
  EXPECT_EQ(reqs[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json; charset=utf-8");

  EXPECT_EQ(link->user_code, "WXYZ-1234");
  EXPECT_EQ(link->verification_uri, "https://cloud.example/device");
  EXPECT_EQ(link->verification_uri_complete, "https://cloud.example/device?code=WXYZ");
  // The answer came between before and after, so the expiry must lie between these two plus 600 s,
  // or 600,000 ms. It counts real seconds, even though the fixture shortens the poll second.
  EXPECT_GE(link->expires_at, static_cast<int64_t>(before + 600'000));
  EXPECT_LE(link->expires_at, static_cast<int64_t>(after + 600'000));
  EXPECT_EQ(cloud_->link_generation.load(), 1u);

  // At least one: the poll thread is already running and may have added its outcome.
  ASSERT_GE(app_->count(), 1u);
  auto event = nlohmann::json::parse(app_->events()[0].payload);
  EXPECT_EQ(app_->events()[0].name, "velomark://cloud");
  EXPECT_EQ(event["link"]["userCode"], "WXYZ-1234");
  EXPECT_EQ(event["link"]["verificationUriComplete"], "https://cloud.example/device?code=WXYZ");
  EXPECT_EQ(event["link"]["expiresAt"], link->expires_at);
  EXPECT_TRUE(event["error"].is_null());
  EXPECT_EQ(app_->opened(), std::vector<std::string>{"https://cloud.example/device?code=WXYZ"});
}

TEST_F(DeviceLinkTest, AnAnswerWithoutIntervalFailsAndNoPollingStarts) {
  {
    auto k = cloud_->status.lock();
    (*k)->error = "earlier";
  }
  std::string body = code_body(5);
  body.erase(body.find(",\"interval\":5"), std::string(",\"interval\":5").size());
  server_.script("POST /api/auth/device/code", json_answer(200, body));
  auto link = start_device_link(cloud_);
  ASSERT_FALSE(link.ok());
  EXPECT_NE(link.error().find("missing field `interval`"), std::string::npos) << link.error();
  EXPECT_NE(link.error().find(" at line 1 column "), std::string::npos) << link.error();
  // The failed start leaves everything as it was: the generation is not raised, so an attempt
  // already under way would go on, and the earlier error is neither cleared nor replaced.
  EXPECT_EQ(cloud_->link_generation.load(), 0u);
  EXPECT_EQ(kept().error, "earlier");
  EXPECT_EQ(kept().link, std::nullopt);
  EXPECT_EQ(app_->count(), 0u);
  EXPECT_TRUE(app_->opened().empty());
  // Many poll intervals later still no token request.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(token_requests().empty());
}

TEST_F(DeviceLinkTest, RefusedAnswersFailWithTheClientsTexts) {
  server_.script("POST /api/auth/device/code", json_answer(401, "{}"));
  server_.script("POST /api/auth/device/code", json_answer(503, "busy"));
  auto refused = start_device_link(cloud_);
  EXPECT_EQ(refused.error(), "signed out, link your account again");
  EXPECT_EQ(refused.failure().kind, ErrorKind::Unauthorized);
  EXPECT_EQ(start_device_link(cloud_).error(), "cloud answered 503: busy");
  EXPECT_EQ(cloud_->link_generation.load(), 0u);
}

TEST(DeviceCodeReading, StrictMembers) {
  const std::string ok_rest = R"("user_code":"U","verification_uri":"v","verification_uri_complete":"vc")";
  const struct {
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":600,\"interval\":5,\"message\":[1,{\"x\":2}]}", ""},
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":600,\"interval\":5} \n", ""},
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":600,\"interval\":5,\"interval\":6}",
       "duplicate field `interval` at line 1 column 131"},
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":\"600\",\"interval\":5}",
       "invalid type: string \"600\", expected u64 at line 1 column 109"},
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":-1,\"interval\":5}",
       "invalid value: integer `-1`, expected u64 at line 1 column 106"},
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":600,\"interval\":1.5}",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 122"},
      {"{\"device_code\":5," + ok_rest + ",\"expires_in\":600,\"interval\":5}",
       "invalid type: integer `5`, expected a string at line 1 column 16"},
      {"{\"device_code\":\"d\"," + ok_rest + ",\"expires_in\":600,\"interval\":5}x",
       "trailing characters at line 1 column 122"},
      {"{\"device_code\":\"d\",\n" + ok_rest + ",\n\"expires_in\":600}",
       "missing field `interval` at line 3 column 17"},
      {"[\"d\"]", "invalid type: sequence, expected struct DeviceCodeResponse at line 1 column 5"},
      {"<html>", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = read_device_code_response(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
      EXPECT_EQ(r->interval, 5u);
      EXPECT_EQ(r->expires_in, 600u);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

// The bound is 64 levels, counting the object around the test value. token opens one level, so 63
// more are accepted and 64 are one too many: token has 24 characters, so the 64th bracket after it
// stands at column 24 + 64 = 88. user opens two levels, which leaves room for 62. The bodies with
// hundreds of thousands of levels must fail at that same depth, before the reader goes any deeper.
TEST(CloudAnswerReading, NestingPastTheBoundIsAFaultWithItsPlace) {
  using test::nested_json;
  using test::nested_objects;
  const std::string token = R"({"access_token":"t","x":)";
  const std::string user = R"({"user":{"id":"i","email":"e","x":)";
  const struct {
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {token + nested_objects(63) + "}", ""},
      {token + nested_json(63, "[", "]") + "}", ""},
      {token + nested_objects(64) + "}", "nested more than 64 levels deep at line 1 column 340"},
      {token + nested_json(64, "[", "]") + "}", "nested more than 64 levels deep at line 1 column 88"},
      {nested_objects(400'000), "nested more than 64 levels deep at line 1 column 321"},
      {"\n" + nested_json(200'000, "[", "]"), "nested more than 64 levels deep at line 2 column 65"},
      {user + nested_objects(62) + "}}", ""},
      {user + nested_objects(63) + "}}", "nested more than 64 levels deep at line 1 column 345"},
  };
  // Turns success into an empty text, so one comparison covers accepted and refused bodies; auto
  // lets it take the result type of each reader.
  const auto fault = [](const auto& read) { return read.ok() ? std::string() : read.error(); };
  for (const auto& c : cases) {
    const std::string shown = c.body.substr(0, 60);
    if (c.body.starts_with(user)) {
      EXPECT_EQ(fault(read_session_response(c.body)), c.error) << shown;
      continue;
    }
    EXPECT_EQ(fault(read_token_response(c.body)), c.error) << shown;
    EXPECT_EQ(json_syntax_error(c.body).value_or(""), c.error) << shown;
    // The accepted bodies lack the members a device code needs and would fail here for that
    // reason, so this reader gets just the refused ones.
    if (!c.error.empty()) {
      EXPECT_EQ(fault(read_device_code_response(c.body)), c.error) << shown;
    }
  }
}

TEST(DeviceCodeReading, OnlyWebPagesOfTheCloudAreOpened) {
  const struct {
    const char* url;
    bool open;
  } cases[] = {
      {"https://cloud.example/device?code=A", true},
      {"http://127.0.0.1:8080/device", true},
      {"http://localhost/device", true},
      {"http://[::1]:9/d", true},
      {"http://cloud.example/device", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://cloud.example", false},
      {"https://", false},
      {"", false},
      {R"(http://evil.example\@127.0.0.1/device)", false},
      {R"(https://evil.example\@cloud.example/device)", false},
      {R"(http://127.0.0.1:8080/device\x)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_verification_page(c.url), c.open) << c.url;
}

TEST_F(DeviceLinkTest, AnUnsafeVerificationPageIsNotOpenedButStaysShown) {
  // JSON texts: the second is http://evil.example\@127.0.0.1/device, plain http to evil.example.
  for (const std::string page : {"file:///etc/passwd", R"(http://evil.example\\@127.0.0.1/device)"}) {
    server_.script("POST /api/auth/device/code", json_answer(200, code_body(5, 600, page)));
    auto link = start_device_link(cloud_);
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_TRUE(app_->opened().empty()) << page;
    ASSERT_TRUE(kept().link.has_value());
    EXPECT_EQ(kept().link->verification_uri_complete, nlohmann::json::parse('"' + page + '"')) << page;
  }
}

// An interval of 0 is raised to one second, or the thread would poll without a pause. The
// shortened second is switched off so that a real one is measured; the bound of 990 leaves 10 ms
// of slack.
TEST_F(DeviceLinkTest, IntervalZeroPollsAfterOneSecond) {
  ::unsetenv(kEnvLinkSecondMs);
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(0)));
  server_.script("POST /api/auth/device/token", json_answer(400, R"({"error":"access_denied"})"));
  const uint64_t start = now_unix_ms();
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(server_.wait_for_requests(2, 20s));
  const auto reqs = token_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_GE(reqs[0].at_ms - static_cast<int64_t>(start), 990);
  ASSERT_TRUE(app_->wait_for(2));
}

TEST_F(DeviceLinkTest, SlowDownLengthensEveryLaterWait) {
  ::setenv(kEnvLinkSecondMs, "100", 1);
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(5)));
  server_.script("POST /api/auth/device/token", json_answer(400, R"({"error":"slow_down"})"), 2);
  // The error text decides, not the status: authorization_pending keeps the polling going with 200
  // as well as 400.
  server_.script("POST /api/auth/device/token", json_answer(200, R"({"error":"authorization_pending"})"));
  server_.script("POST /api/auth/device/token", json_answer(400, R"({"error":"authorization_pending"})"));
  server_.script("POST /api/auth/device/token", json_answer(400, R"({"error":"access_denied"})"));
  const int64_t start = static_cast<int64_t>(now_unix_ms());
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(app_->wait_for(2, 30s));
  auto reqs = token_requests();
  ASSERT_EQ(reqs.size(), 5u);
  // A second lasts 100 ms here. The first wait is 5 seconds, or 500 ms; each of the two slow_down
  // answers adds 5 more, which gives 1000 and then 1500. The pending answers add nothing.
  const int64_t expected[] = {500, 1000, 1500, 1500, 1500};
  int64_t prev = start;
  int64_t shortest_later = INT64_MAX;
  for (size_t i = 0; i < reqs.size(); ++i) {
    const int64_t gap = reqs[i].at_ms - prev;
    // A wait is never shorter; a loaded machine only makes it longer.
    EXPECT_GE(gap, expected[i] - 30) << "gap " << i;
    // Waits from index 2 on follow both slow_down answers. One more step of 5 seconds would make
    // them 2000 ms, above the bound of 1950 tested below.
    if (i >= 2) shortest_later = std::min(shortest_later, gap);
    prev = reqs[i].at_ms;
    EXPECT_EQ(reqs[i].body,
              "{\n  \"client_id\": \"velomark-desktop\",\n  \"device_code\": \"dc-1\",\n  \"grant_type\": "
              "\"urn:ietf:params:oauth:grant-type:device_code\"\n}");
    EXPECT_EQ(reqs[i].header("Authorization"), std::nullopt);
  }
  // Each slow_down adds five seconds once: the later waits stay at fifteen, not more. Of three
  // such waits at least one is not stretched by load.
  EXPECT_LT(shortest_later, 1500 + 450);
  EXPECT_EQ(kept().error, "Linking was denied in the browser.");
}

// An answer with neither a token nor an error is shown whole, and an error of null counts as none.
// An HTML page fails as JSON whatever its status. The cases share one fixture, so the events add
// up, two for each case.
TEST_F(DeviceLinkTest, EveryFailedOutcomeIsPublishedWithItsText) {
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {400, R"({"error":"access_denied"})", "Linking was denied in the browser."},
      {400, R"({"error":"expired_token"})", "The code expired. Try linking again."},
      {400, R"({"error":"invalid_grant"})", "Linking failed: invalid_grant"},
      {200, "{}", "Linking failed: {}"},
      {200, R"({"error":null,"note":1})", R"(Linking failed: {"error":null,"note":1})"},
      {502, "<html>bad gateway</html>", "expected value at line 1 column 1"},
      {200, R"({"error":"x","error":"y"})", "duplicate field `error` at line 1 column 20"},
  };
  size_t events = 0;
  for (const auto& c : cases) {
    server_.script("POST /api/auth/device/code", json_answer(200, code_body(1)));
    server_.script("POST /api/auth/device/token", json_answer(c.status, c.body));
    ASSERT_TRUE(start_device_link(cloud_).ok());
    ASSERT_TRUE(app_->wait_for(events + 2)) << c.body;
    events += 2;
    auto last = nlohmann::json::parse(app_->events().back().payload);
    EXPECT_EQ(last["error"], c.error) << c.body;
    EXPECT_TRUE(last["link"].is_null());
    EXPECT_EQ(last["connected"], false);
  }
  EXPECT_TRUE(server_.requests("GET", "/api/auth/get-session").empty());
  EXPECT_EQ(raw_setting(kSettingCloudToken), std::nullopt);
}

TEST_F(DeviceLinkTest, DeeplyNestedAnswersFailTheLinkWithTheirFault) {
  const std::string deep = test::nested_objects(400'000);
  const std::string fault = "nested more than 64 levels deep at line 1 column 321";
  // The code answer fails the command; nothing is published.
  server_.script("POST /api/auth/device/code", json_answer(200, deep));
  auto link = start_device_link(cloud_);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), fault);
  EXPECT_EQ(app_->count(), 0u);
  // The token answer and the account answer end the attempt with it in the status.
  size_t events = 0;
  // The first round sends the deep body as the token answer. The second lets the token through and
  // sends the deep body as the account answer, the last step before anything would be stored.
  for (const bool account : {false, true}) {
    server_.script("POST /api/auth/device/code", json_answer(200, code_body(1)));
    if (account) server_.script("POST /api/auth/device/token", json_answer(200, R"({"access_token":"t"})"));
    server_.script(account ? "GET /api/auth/get-session" : "POST /api/auth/device/token", json_answer(200, deep));
    ASSERT_TRUE(start_device_link(cloud_).ok());
    ASSERT_TRUE(app_->wait_for(events + 2)) << account;
    events += 2;
    auto last = nlohmann::json::parse(app_->events().back().payload);
    EXPECT_EQ(last["error"], fault) << account;
    EXPECT_EQ(last["connected"], false) << account;
  }
  EXPECT_EQ(raw_setting(kSettingCloudToken), std::nullopt);
}

TEST_F(DeviceLinkTest, TheCodeExpiresWhileTheServerIsUnreachable) {
  // A lifetime of many polls: on a loaded machine one failed poll can take a few of its seconds.
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(1, 100)));
  // A poll that gets no answer does not end the attempt; the thread tries again until the code
  // expires. A route is used because the number of polls is not known beforehand.
  ScriptedAnswer reset;
  reset.reset = true;
  server_.set_route("POST /api/auth/device/token", reset);
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(app_->wait_for(2));
  EXPECT_EQ(kept().error, "The code expired. Try linking again.");
  EXPECT_GE(token_requests().size(), 2u);
}

// Prepares a successful link over data that is marked as synced: one session, two laps and one
// preference, with one recorded deletion. The first poll is told to wait and the second gets the
// token. The tests then vary what is stored or what the server answers before they start the
// attempt.
class LinkSuccessTest : public DeviceLinkTest {
 protected:
  void SetUp() override {
    DeviceLinkTest::SetUp();
    add_session(1);
    add_lap(1, 1);
    add_lap(2, 1);
    exec("UPDATE sessions SET synced_at = updated_at; UPDATE laps SET synced_at = updated_at");
    store("pref:units", "metric");
    exec("UPDATE settings SET synced_at = updated_at");
    exec("INSERT INTO sync_deletions (uuid, kind, deleted_at) VALUES ('gone', 'lap', 5)");
    server_.script("POST /api/auth/device/code", json_answer(200, code_body(1)));
    server_.script("POST /api/auth/device/token", json_answer(400, R"({"error":"authorization_pending"})"));
    server_.script("POST /api/auth/device/token",
                   json_answer(200, R"({"access_token":"new-token","error":"ignored"})"));
  }
  // Counts rows without a mark: at most 1 session + 2 laps + 1 preference = 4. Other settings are
  // left out, since linking writes some of its own.
  int64_t unsynced() {
    return scalar(
        "SELECT (SELECT COUNT(*) FROM sessions WHERE synced_at IS NULL) + "
        "(SELECT COUNT(*) FROM laps WHERE synced_at IS NULL) + "
        "(SELECT COUNT(*) FROM settings WHERE synced_at IS NULL AND key = 'pref:units')");
  }
};

// The stored user id differs from the fake-user the server reports, so what was sent to the old
// account says nothing about the new one: all four marks are cleared and the recorded deletion is
// dropped.
TEST_F(LinkSuccessTest, AnotherAccountResetsTheMarksStoresTheAccountAndWakesTheSync) {
  store(kSettingCloudUserId, "someone-else");
  // The sync worker's wake channel, as start-up sets it up.
  auto [sender, receiver] = make_channel<SyncWake>();
  ASSERT_TRUE(cloud_->shared->sync_wake_sender.set(sender));
  // With an hour for the first two times, a sync within this test must come from the wake. The
  // last value, 2 s, is the wait after a wake.
  std::thread(cloud_sync_worker, cloud_, std::move(receiver),
              SyncSchedule{std::chrono::hours(1), std::chrono::hours(1), 2s})
      .detach();

  auto status = linked_outcome();
  auto session = server_.requests("GET", "/api/auth/get-session");
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0].header("Authorization"), "Bearer new-token");
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.email, "driver@example.com");
  EXPECT_EQ(status.link, std::nullopt);
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "new-token");
  EXPECT_NE(raw_setting(kSettingCloudToken), "new-token");  // sealed at rest
  EXPECT_EQ(raw_setting(kSettingCloudUserId), "fake-user");
  EXPECT_EQ(raw_setting(kSettingCloudEmail), "driver@example.com");
  EXPECT_EQ(unsynced(), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions"), 0);

  // The wake brings a sync about 2 s later, with the new token.
  ASSERT_TRUE(eventually([&] { return !server_.requests("POST", "/api/sync").empty(); }, 30s));
  auto sync = server_.requests("POST", "/api/sync");
  // The account request comes before the wake, so the gap covers at least the 2 s wait; 100 ms are
  // allowed as slack.
  EXPECT_GE(sync[0].at_ms - session[0].at_ms, 1900);
  EXPECT_EQ(sync[0].header("Authorization"), "Bearer new-token");
}

// The server reports the user id already stored, so the marks still hold and the recorded deletion
// stays; just the token is replaced.
TEST_F(LinkSuccessTest, TheSameAccountKeepsTheMarks) {
  store(kSettingCloudUserId, "fake-user");
  store(kSettingCloudToken, "older-token");
  auto status = linked_outcome();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "new-token");
  EXPECT_EQ(unsynced(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions"), 1);
}

TEST_F(LinkSuccessTest, AFailingStoreLeavesNothingHalfDone) {
  // The trigger makes the insert of the email fail. Token, user id, marks and deletion list must
  // then all be as before, so the change has to take effect as a whole or not at all.
  exec(
      "CREATE TRIGGER no_email BEFORE INSERT ON settings WHEN NEW.key = 'cloud_email' "
      "BEGIN SELECT RAISE(ABORT, 'email refused'); END");
  auto status = linked_outcome();
  EXPECT_FALSE(status.connected);
  ASSERT_TRUE(status.error.has_value());
  EXPECT_NE(status.error->find("email refused"), std::string::npos) << *status.error;
  EXPECT_EQ(raw_setting(kSettingCloudToken), std::nullopt);
  EXPECT_EQ(raw_setting(kSettingCloudUserId), std::nullopt);
  EXPECT_EQ(unsynced(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deletions"), 1);
}

// JSON decoding turns \r\n into a real line break. Put into an Authorization header, such a token
// would begin a new header line, X-Evil: 1, so it is refused before the account request that would
// carry it.
TEST_F(LinkSuccessTest, ATokenWithControlCharactersIsNeverUsedOrStored) {
  server_.clear_scripts();
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(1)));
  server_.script("POST /api/auth/device/token", json_answer(200, R"({"access_token":"tok\r\nX-Evil: 1"})"));
  auto status = linked_outcome();
  EXPECT_EQ(status.error, "Linking failed: the access token holds control characters");
  EXPECT_TRUE(server_.requests("GET", "/api/auth/get-session").empty());
  EXPECT_EQ(raw_setting(kSettingCloudToken), std::nullopt);
}

TEST_F(LinkSuccessTest, AnAccountRequestRefusedStoresNothing) {
  server_.script("GET /api/auth/get-session", json_answer(401, "{}"));
  auto status = linked_outcome();
  EXPECT_EQ(status.error, "signed out, link your account again");
  EXPECT_EQ(raw_setting(kSettingCloudToken), std::nullopt);
  EXPECT_EQ(unsynced(), 0);
}

TEST_F(DeviceLinkTest, DisconnectWhilePendingRetiresThePollThread) {
  ::setenv(kEnvLinkSecondMs, "100", 1);
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(1)));
  server_.set_route("POST /api/auth/device/token", json_answer(400, R"({"error":"authorization_pending"})"));
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(eventually([&] { return token_requests().size() >= 1; }));
  ASSERT_TRUE(cloud_sign_out(*cloud_).ok());
  const size_t requests = token_requests().size();
  const size_t events = app_->count();
  EXPECT_EQ(kept().link, std::nullopt);
  // Several intervals: the retired thread neither asks nor publishes.
  std::this_thread::sleep_for(600ms);
  EXPECT_LE(token_requests().size(), requests + 1);  // one may have been on the wire already
  EXPECT_EQ(app_->count(), events);
}

// The account answer is held back for 800 ms, and the server address changes in that time. The
// late answer belongs to the old server, so its token must not be stored beside the new address,
// where later requests would send it.
TEST_F(DeviceLinkTest, AServerMoveDuringTheAccountRequestStoresNothing) {
  fake::FakeCloud other;
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(1)));
  server_.script("POST /api/auth/device/token", json_answer(200, R"({"access_token":"server-a-token"})"));
  ScriptedAnswer slow = json_answer(200, R"({"user":{"id":"a-user","email":"a@example.com"}})");
  slow.delay = 800ms;
  server_.script("GET /api/auth/get-session", slow);
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(eventually([&] { return !server_.requests("GET", "/api/auth/get-session").empty(); }));
  auto moved = run_set_cloud_url(*cloud_, other.url());
  ASSERT_TRUE(moved.ok()) << moved.error();
  // Taken after the move, so an event published by the move itself is not blamed on the old
  // thread.
  const size_t events = app_->count();
  // Past the delayed answer and the thread's end.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(raw_setting(kSettingCloudUrl), other.url());
  EXPECT_EQ(raw_setting(kSettingCloudToken), "");
  EXPECT_EQ(raw_setting(kSettingCloudUserId), "");
  EXPECT_EQ(raw_setting(kSettingCloudEmail), std::nullopt);
  EXPECT_EQ(app_->count(), events);
  EXPECT_FALSE(cloud_status_snapshot(*cloud_).connected);
}

// Hostile poll intervals: a retired or expired attempt must not keep a sleeping thread.
TEST_F(DeviceLinkTest, RetiredAttemptsLeaveNoSleepingThreads) {
  // A million seconds between polls: a thread that slept through its interval would outlive the test.
  server_.set_route("POST /api/auth/device/code", json_answer(200, code_body(1'000'000)));
  // Forty attempts are ended in one of two ways. At 20 ms a second, a million seconds is 20,000 s,
  // so a thread still asleep in its interval would be counted at the end.
  const struct {
    const char* name;
    bool sign_out_each;
  } cases[] = {{"a sign-out ends each attempt", true}, {"each new link ends the one before", false}};
  for (const auto& c : cases) {
    const size_t before = thread_count();
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(start_device_link(cloud_).ok()) << c.name;
      if (c.sign_out_each) {
        ASSERT_TRUE(cloud_sign_out(*cloud_).ok()) << c.name;
      }
    }
    // When each link ends the one before, the last has no successor, so this sign-out retires it.
    ASSERT_TRUE(cloud_sign_out(*cloud_).ok());
    EXPECT_TRUE(eventually([&] { return thread_count() <= before; }))
        << c.name << ": " << thread_count() << " threads, " << before << " before";
  }
  EXPECT_TRUE(token_requests().empty());
}

// The next poll would come long after the code's two seconds are over, so the wait must end at the
// deadline: no token is asked for, and the second event carries the error with the link gone.
TEST_F(DeviceLinkTest, TheCodeLeavesTheStatusAtItsDeadlineWhateverTheInterval) {
  server_.script("POST /api/auth/device/code", json_answer(200, code_body(1'000'000'000, 2)));
  ASSERT_TRUE(start_device_link(cloud_).ok());
  ASSERT_TRUE(kept().link.has_value());
  ASSERT_TRUE(app_->wait_for(2));
  EXPECT_EQ(kept().link, std::nullopt);
  EXPECT_EQ(kept().error, "The code expired. Try linking again.");
  auto last = nlohmann::json::parse(app_->events().back().payload);
  EXPECT_TRUE(last["link"].is_null());
  EXPECT_TRUE(token_requests().empty());
}

}  // namespace
}  // namespace velomark
