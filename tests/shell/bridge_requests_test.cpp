#include "shell/bridge_requests.h"

#include <gtest/gtest.h>

#include <optional>

namespace velomark {
namespace {

TEST(BridgeRequests, TargetsAndQueryValuesDecode) {
  const RequestTarget t = split_target("/assets/a%20b.js?key=k%2B1&window=hud+2#frag?x");
  EXPECT_EQ(t.path, "/assets/a%20b.js");
  EXPECT_EQ(t.query, "key=k%2B1&window=hud+2");
  EXPECT_EQ(split_target("/page#x?key=1").query, "");

  EXPECT_EQ(query_param(t.query, "key"), "k+1");
  EXPECT_EQ(query_param(t.query, "window"), "hud 2");
  EXPECT_EQ(query_param("window&window=x", "window"), "");  // the first one counts
  EXPECT_EQ(query_param("keyx=1&ke=2", "key"), std::nullopt);
  EXPECT_EQ(query_param("key=%zz", "key"), std::nullopt);

  EXPECT_EQ(url_decode("/a+b%2fc", false), "/a+b/c");
  for (const char* bad : {"%", "%4", "a%4", "%g0"}) EXPECT_EQ(url_decode(bad, true), std::nullopt) << bad;
}

TEST(BridgeRequests, BrotliOnlyWhenNotRefused) {
  const struct {
    const char* header;
    bool br;
  } cases[] = {
      {"br", true},          {" gzip , Br ", true},   {"br;q=0.5", true},    {"br; Q = 0.001", true},
      {"br;q=0", false},     {"br;q=0.000", false},   {"br;q=0.", false},    {"gzip, deflate", false},
      {"brotli", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.br) << c.header;
}

TEST(BridgeRequests, LoopbackHostAndOriginInAnyCase) {
  EXPECT_TRUE(host_is_loopback("LocalHost:8123", 8123));
  EXPECT_FALSE(host_is_loopback("127.0.0.1:81230", 8123));
  EXPECT_TRUE(origin_is_loopback("HTTP://127.0.0.1:8123", 8123));
  EXPECT_FALSE(origin_is_loopback("http://127.0.0.1:8123/", 8123));
}

TEST(BridgeRequests, CommandMessagesKeepTheirIdAndWindow) {
  auto request = parse_command_message(R"({"id":"a1","cmd":"x","args":null})", "overlay");
  ASSERT_TRUE(std::holds_alternative<CommandMessageRequest>(request));
  const auto& r = std::get<CommandMessageRequest>(request);
  EXPECT_EQ(r.id, "a1");
  EXPECT_EQ(r.request.window, "overlay");
  EXPECT_EQ(r.request.args, nlohmann::json::object());

  auto refused = parse_command_message(R"({"id":[1],"cmd":null})", "main");
  ASSERT_TRUE(std::holds_alternative<CommandMessageRefused>(refused));
  EXPECT_EQ(answer_message(std::get<CommandMessageRefused>(refused).id,
                           CommandAnswer::error(std::get<CommandMessageRefused>(refused).error)),
            R"({"id":[1],"err":"invalid command request: cmd must be a text"})");
  EXPECT_TRUE(std::holds_alternative<CommandMessageIgnored>(parse_command_message("{\"id\":1,", "main")));
}

TEST(BridgeRequests, ListenChangesNeedAnEventNameAndNoId) {
  struct Case {
    const char* text;
    std::optional<ListenMessage> want;
  };
  const Case cases[] = {
      {R"({"listen":"velomark://frame"})", ListenMessage{"velomark://frame", true}},
      {R"({"unlisten":"velomark://frame"})", ListenMessage{"velomark://frame", false}},
      {R"({"listen":5})", std::nullopt},
      {R"({"unlisten":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_message(c.text, "main");
    if (!c.want) {
      EXPECT_TRUE(std::holds_alternative<CommandMessageIgnored>(parsed)) << c.text;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ListenMessage>(parsed)) << c.text;
    EXPECT_EQ(std::get<ListenMessage>(parsed).event, c.want->event);
    EXPECT_EQ(std::get<ListenMessage>(parsed).listen, c.want->listen);
  }
  // With an id it is a command request, and one without a cmd is refused.
  EXPECT_TRUE(std::holds_alternative<CommandMessageRefused>(
      parse_command_message(R"({"id":1,"listen":"velomark://frame"})", "main")));
}

}  // namespace
}  // namespace velomark
