/*
 * Runs cloud commands through a Dispatcher over a temporary database and checks the answer text
 * and the settings left behind. call() requires that nothing is answered at once and then waits
 * for the task's answer. The derived fixture adds a fake cloud server and stores its URL before
 * each test, so forwarded requests reach that server, where they can be counted, read or scripted.
 * Tests that write settings do so in a scope that ends before the command runs, which frees the
 * database lock for the task.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/sign_out.h"
#include "commands/all_commands.h"
#include "commands/dispatcher_support.h"
#include "common/task_runtime.h"
#include "db/settings.h"
#include "fake_cloud/server/fake_cloud.h"

namespace velomark {
namespace {

using nlohmann::json;

// The cloud task commands as the web interface reaches them: moved into a task, answered later.
class CloudCommandsTest : public ::testing::Test {
 protected:
  CloudCommandsTest() {
    ::setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    // Made after the config directory is redirected, so files kept under it land in the test's own
    // directory.
    state_ = test::make_state(dir_, app_);
    dispatcher_ = std::make_shared<Dispatcher>(
        app_, [this] { return state_; }, &runtime_);
    register_all_commands(*dispatcher_);
  }

  // An immediate answer fails the check, since these commands must run as tasks. When the wait
  // ends without an answer the caller gets an error answer, so ok and text can be read in either
  // case.
  CommandAnswer call(const std::string& cmd, const std::string& args) {
    test::LaterAnswer later;
    auto out = dispatcher_->invoke(CommandRequest{"main", cmd, json::parse(args)}, later.responder());
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.answer.has_value()) << cmd << " must run as a task";
    auto a = later.wait();
    return a ? *a : CommandAnswer::error("no answer");
  }
  std::optional<std::string> setting(std::string_view key) {
    auto g = state_->db->lock();
    return get_setting(g->conn(), key);
  }

  // Declared first and so destroyed last: the database behind state_ is a file in this directory.
  test::TempDir dir_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
  AppStatePtr state_;
  // The dispatcher holds a pointer to this, so it is declared before dispatcher_ and destroyed
  // after that pointer is released.
  TaskRuntime runtime_;
  std::shared_ptr<Dispatcher> dispatcher_;
};

TEST_F(CloudCommandsTest, SetCloudUrlStoresTheServerAndAnswersTheStatus) {
  auto a = call("set_cloud_url", R"({"url": " https://cloud.example.com// "})");
  ASSERT_TRUE(a.ok) << a.text;
  // The blanks around the address and both trailing slashes are gone from the answer and from the
  // stored row.
  EXPECT_EQ(a.text, R"({"url":"https://cloud.example.com","connected":false,"email":null,"pending":0,"syncing":false,)"
                    R"("lastSyncAt":null,"error":null,"link":null,"liveViewers":0})");
  EXPECT_EQ(setting(kSettingCloudUrl), "https://cloud.example.com");
  // The command also writes an empty user id; a key that was never written would read as nullopt.
  EXPECT_EQ(setting(kSettingCloudUserId), "");
}

TEST_F(CloudCommandsTest, SetCloudUrlRefusals) {
  EXPECT_EQ(call("set_cloud_url", R"({"url": "ftp://x"})").text, kCloudUrlSchemeText);
  EXPECT_EQ(call("set_cloud_url", R"({"url": "http://10.0.0.2"})").text, kCloudUrlPlainHttpText);
  auto missing = call("set_cloud_url", "{}");
  EXPECT_FALSE(missing.ok);
  auto mistyped = call("set_cloud_url", R"({"url": 5})");
  EXPECT_FALSE(mistyped.ok);
  // None of the four refused calls left a row behind.
  EXPECT_EQ(setting(kSettingCloudUrl), std::nullopt);
}

TEST_F(CloudCommandsTest, DisconnectForgetsTheTokenAndAnswersNull) {
  {
    auto g = state_->db->lock();
    set_setting(g->conn(), kSettingCloudToken, "tok");
    // Nothing listens here, so the sign-out request fails; the local sign-out still happens.
    set_setting(g->conn(), kSettingCloudUrl, "http://127.0.0.1:9");
  }
  auto a = call("cloud_disconnect", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  // The token row is emptied rather than deleted, so get_setting finds an empty string and not
  // nullopt.
  EXPECT_EQ(setting(kSettingCloudToken), "");
}

class CloudForwardCommandsTest : public CloudCommandsTest {
 protected:
  // The base constructor has made the state and server_ is already running when this body starts,
  // so both the lock and the URL are available.
  CloudForwardCommandsTest() {
    auto g = state_->db->lock();
    set_setting(g->conn(), kSettingCloudUrl, server_.url());
  }
  fake::FakeCloud server_;
};

TEST_F(CloudForwardCommandsTest, RequestChecksComeBeforeAnyRequest) {
  // The prefix is matched with its closing slash and its case, so neither /api nor /API/me passes.
  EXPECT_EQ(call("cloud_request", R"({"method":"GET","path":"/api"})").text, "Only API paths");
  EXPECT_EQ(call("cloud_request", R"({"method":"GET","path":"/API/me"})").text, "Only API paths");
  // Dot segments would reach the server's other routes with the token.
  EXPECT_EQ(call("cloud_request", R"({"method":"GET","path":"/api/../_fake/requests"})").text, "Only API paths");
  // %2e is the percent-encoded dot, so the encoded form of the same step upwards is refused too.
  EXPECT_EQ(call("cloud_request", R"({"method":"POST","path":"/api/%2e%2e/_fake/reset"})").text, "Only API paths");
  // Method names are case-sensitive, and the refusal repeats the name as it was given.
  EXPECT_EQ(call("cloud_request", R"({"method":"get","path":"/api/me"})").text, "Unsupported method get");
  EXPECT_FALSE(call("cloud_request", R"({"path":"/api/me"})").ok);
  EXPECT_FALSE(call("cloud_request", R"({"method":"GET","path":5})").ok);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CloudForwardCommandsTest, RequestAnswersStatusAndBody) {
  fake::ScriptedAnswer oops;
  oops.status = 500;
  oops.body = "oops";
  // A server error is passed on as data: the command itself succeeds and its answer carries the
  // status 500 and the body.
  server_.script("POST /api/leagues", oops);
  auto a = call("cloud_request", R"({"method":"POST","path":"/api/leagues","body":{"name":"L"}})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"status":500,"body":"oops"})");
  // The body is sent as JSON indented by two spaces, not in the compact form the command received.
  EXPECT_EQ(server_.requests()[0].body, "{\n  \"name\": \"L\"\n}");
}

TEST_F(CloudForwardCommandsTest, AnonymousFlagSendsNoToken) {
  {
    auto g = state_->db->lock();
    set_setting(g->conn(), kSettingCloudToken, "tok");
  }
  ASSERT_TRUE(call("cloud_request", R"({"method":"GET","path":"/api/me","anonymous":true})").ok);
  // The text "yes" is not refused, but it does not count as true, so this second request carries
  // the token.
  ASSERT_TRUE(call("cloud_request", R"({"method":"GET","path":"/api/me","anonymous":"yes"})").ok);
  auto r = server_.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(r[1].header("Authorization"), "Bearer tok");
}

TEST_F(CloudForwardCommandsTest, LinkAnswersTheDeviceLink) {
  auto a = call("cloud_link", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  auto j = json::parse(a.text);
  // rfind limited to position 0 is a prefix test; the value of expiresAt is left out of it and
  // only its type is checked below.
  EXPECT_EQ(a.text.rfind(R"({"userCode":"ABCD-EFGH","verificationUri":"https://cloud.example/device",)"
                         R"("verificationUriComplete":"https://cloud.example/device?code=ABCD-EFGH","expiresAt":)",
                         0),
            0u)
      << a.text;
  EXPECT_TRUE(j["expiresAt"].is_number_integer());
  state_->cloud->link_generation.raise();
}

TEST_F(CloudForwardCommandsTest, ShareAnswersTheLinkAsAJsonString) {
  // Lap 1 does not exist either, so this text shows that the absent token is reported before the
  // lap is looked up.
  EXPECT_EQ(call("cloud_share_lap", R"({"id":1})").text, "Link a Velomark account in Settings \u203a Cloud sync first");
  EXPECT_FALSE(call("cloud_share_lap", R"({"id":"1"})").ok);
  {
    auto g = state_->db->lock();
    set_setting(g->conn(), kSettingCloudToken, "tok");
    g->conn().exec(
        "INSERT INTO sessions (id, game, session_key, started_at, updated_at, uuid) VALUES (1, 'f1_24', 'k', 1, 1, "
        "'s1');"
        "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, "
        "uuid, "
        "updated_at) VALUES (7, 1, 1, 90000, 1, 300, 5000, 1, '{\"d\":[0.0],\"t\":[0]}', 'lap-7', 1)");
  }
  EXPECT_EQ(call("cloud_share_lap", R"({"id":999})").text, "Lap 999 not found");
  auto a = call("cloud_share_lap", R"({"id":7})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "\"" + server_.url() + "/l/fake-share\"");
}

}  // namespace
}  // namespace velomark
