#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/sign_out.h"
#include "commands/command_groups.h"
#include "commands/dispatcher_support.h"
#include "common/task_runtime.h"
#include "db/settings.h"

namespace velomark {
namespace {

using nlohmann::json;

// The cloud task commands as the web interface reaches them: moved into a task, answered later.
class CloudCommandsTest : public ::testing::Test {
 protected:
  CloudCommandsTest() {
    ::setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    state_ = test::make_state(dir_, app_);
    dispatcher_ = std::make_shared<Dispatcher>(app_, [this] { return state_; }, &runtime_);
    register_all_commands(*dispatcher_);
  }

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

  test::TempDir dir_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
  AppStatePtr state_;
  TaskRuntime runtime_;
  std::shared_ptr<Dispatcher> dispatcher_;
};

TEST_F(CloudCommandsTest, SetCloudUrlStoresTheServerAndAnswersTheStatus) {
  auto a = call("set_cloud_url", R"({"url": " https://cloud.example.com// "})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            R"({"url":"https://cloud.example.com","connected":false,"email":null,"pending":0,"syncing":false,)"
            R"("lastSyncAt":null,"error":null,"link":null,"liveViewers":0})");
  EXPECT_EQ(setting(kSettingCloudUrl), "https://cloud.example.com");
  EXPECT_EQ(setting(kSettingCloudUserId), "");
}

TEST_F(CloudCommandsTest, SetCloudUrlRefusals) {
  EXPECT_EQ(call("set_cloud_url", R"({"url": "ftp://x"})").text, kCloudUrlSchemeText);
  EXPECT_EQ(call("set_cloud_url", R"({"url": "http://10.0.0.2"})").text, kCloudUrlPlainHttpText);
  auto missing = call("set_cloud_url", "{}");
  EXPECT_FALSE(missing.ok);
  auto mistyped = call("set_cloud_url", R"({"url": 5})");
  EXPECT_FALSE(mistyped.ok);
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
  EXPECT_EQ(setting(kSettingCloudToken), "");
}

}  // namespace
}  // namespace velomark
