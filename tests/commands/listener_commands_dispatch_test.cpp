// The four listener commands as the web interface reaches them: through the dispatcher, with the
// application state and JSON arguments.
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/listener_commands.h"
#include "core/app_state.h"
#include "db/settings.h"
#include "support/intake.h"

namespace velomark {
namespace {

// Holds an application state with a real database but no listener; a test that needs one puts it
// into the slot itself.
class ListenerDispatchTest : public ::testing::Test {
 protected:
  ListenerDispatchTest() {
    state_->data_dir = dir_.path().string();
    state_->db = test::open_test_db(dir_);
    register_listener_commands(dispatcher_);
  }
  CommandAnswer invoke(const std::string& cmd, nlohmann::json args) {
    auto out = dispatcher_.invoke(CommandRequest{"main", cmd, std::move(args)}, nullptr);
    EXPECT_TRUE(out.handled);
    EXPECT_TRUE(out.answer.has_value());
    // The fallback keeps a missing answer a test failure instead of an exception.
    return out.answer.value_or(CommandAnswer::error("no answer"));
  }

  test::TempDir dir_;
  std::shared_ptr<test::RecordingApp> app_ = std::make_shared<test::RecordingApp>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  // Declared last because it takes app_ and its callback reads state_ on request.
  Dispatcher dispatcher_{app_, [this] { return state_; }};
};

TEST_F(ListenerDispatchTest, ArgumentsAreCheckedBeforeAnythingChanges) {
  // In turn: no ports member, a non-number element, a value above 65535, and a number where a list
  // belongs.
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"ports", {80, "x"}}},
                           nlohmann::json{{"ports", {70000}}}, nlohmann::json{{"ports", 5300}}}) {
    const auto a = invoke("set_udp_ports", args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("invalid args `ports` for command `set_udp_ports`")) << a.text;
  }
  auto conn = state_->db->lock();
  // A missing setting, not an empty one, shows that nothing was stored.
  EXPECT_FALSE(get_setting(conn->conn(), kSettingUdpPorts));
}

TEST_F(ListenerDispatchTest, CommandsAnswerThroughTheDispatcher) {
  const auto port = test::free_udp_port();
  {
    auto slot = state_->listener.lock();
    **slot = std::make_shared<ListenerControl>(start_listeners(app_, state_->db, state_->shared, {port}));
  }
  // Both numbers are valid 16-bit values, so they pass the argument check and are refused by the
  // command's own range check.
  auto a = invoke("set_udp_ports", {{"ports", {80, 443}}});
  EXPECT_EQ(a.text, "Provide at least one port between 1024 and 65535");

  a = invoke("get_status", nlohmann::json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.text.starts_with("{\"ports\":[" + std::to_string(port) + "],")) << a.text;

  a = invoke("get_settings", nlohmann::json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(nlohmann::json::parse(a.text)["udpPorts"], nlohmann::json::array({port}));

  // Text is not converted to a boolean.
  a = invoke("set_capture", {{"enabled", "yes"}});
  EXPECT_FALSE(a.ok);
  a = invoke("set_capture", {{"enabled", true}});
  ASSERT_TRUE(a.ok) << a.text;
  // The path is answered as a JSON string, hence the closing quote.
  EXPECT_TRUE(a.text.ends_with(".xvcap\""));
  EXPECT_EQ(invoke("set_capture", {{"enabled", false}}).text, "null");
}

}  // namespace
}  // namespace velomark
