/*
 * Checks the parsing that turns raw request text into bridge requests: targets and query values,
 * the accepted encoding, Host and Origin values, and JSON command messages. parse_command_message
 * sorts a message into a request, a refusal, a listen change or an ignored one, and answer_message
 * turns a refusal into the text sent back. The later tests run both through answer_to, so one
 * string shows the outcome.
 */
#include "shell/bridge_requests.h"

#include <gtest/gtest.h>

#include <optional>

namespace velomark {
namespace {

// Splitting leaves the escapes alone and decoding comes after it, so an encoded '+' in a value
// survives as '+' while a bare one becomes a space.
TEST(BridgeRequests, TargetsAndQueryValuesDecode) {
  const RequestTarget t = split_target("/assets/a%20b.js?key=k%2B1&window=hud+2#frag?x");
  EXPECT_EQ(t.path, "/assets/a%20b.js");
  EXPECT_EQ(t.query, "key=k%2B1&window=hud+2");
  // The fragment is cut off first, so a '?' inside it starts no query.
  EXPECT_EQ(split_target("/page#x?key=1").query, "");

  EXPECT_EQ(query_param(t.query, "key"), "k+1");
  EXPECT_EQ(query_param(t.query, "window"), "hud 2");
  // A name without '=' has an empty value, which differs from a missing name (nullopt).
  EXPECT_EQ(query_param("window&window=x", "window"), "");  // the first one counts
  EXPECT_EQ(query_param("keyx=1&ke=2", "key"), std::nullopt);
  EXPECT_EQ(query_param("key=%zz", "key"), std::nullopt);

  // The second argument decides whether '+' means a space; with false it stays. A cut-off or
  // non-hex escape fails the whole text.
  EXPECT_EQ(url_decode("/a+b%2fc", false), "/a+b/c");
  for (const char* bad : {"%", "%4", "a%4", "%g0"}) EXPECT_EQ(url_decode(bad, true), std::nullopt) << bad;
}

// The name must match as a whole token, in any case and with spaces around it, so "brotli" does
// not count. A weight of zero refuses it however it is written: "0", "0." or "0.000".
TEST(BridgeRequests, BrotliOnlyWhenNotRefused) {
  const struct {
    const char* header;
    bool br;
  } cases[] = {
      {"br", true},      {" gzip , Br ", true}, {"br;q=0.5", true}, {"br; Q = 0.001", true},
      {"br;q=0", false}, {"br;q=0.000", false}, {"br;q=0.", false}, {"gzip, deflate", false},
      {"brotli", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.br) << c.header;
}

// The port is compared whole, so 81230 does not pass for 8123, and an origin with a trailing slash
// is refused.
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
  // Null args arrive as an empty object, so a handler can look up names in them.
  EXPECT_EQ(r.request.args, nlohmann::json::object());

  // The id is usable although cmd is not, so the refusal can carry it back. Text that is not
  // complete JSON is ignored instead.
  auto refused = parse_command_message(R"({"id":1,"cmd":null})", "main");
  ASSERT_TRUE(std::holds_alternative<CommandMessageRefused>(refused));
  EXPECT_EQ(answer_message(std::get<CommandMessageRefused>(refused).id,
                           CommandAnswer::error(std::get<CommandMessageRefused>(refused).error)),
            R"({"id":1,"err":"invalid command request: cmd must be a text"})");
  EXPECT_TRUE(std::holds_alternative<CommandMessageIgnored>(parse_command_message("{\"id\":1,", "main")));
}

// A listen or unlisten value must be a text; otherwise the message is ignored without an answer.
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

// Gives each outcome as one string: the answer sent for a refusal, "run", id and cmd for a
// request, "ignored" for the rest. The id is dumped as JSON, so a text id keeps its quotes.
std::string answer_to(std::string_view text) {
  const CommandMessage m = parse_command_message(text, "main");
  if (const auto* r = std::get_if<CommandMessageRefused>(&m))
    return answer_message(r->id, CommandAnswer::error(r->error));
  if (const auto* r = std::get_if<CommandMessageRequest>(&m)) return "run " + r->id.dump() + " " + r->request.cmd;
  return "ignored";
}

// nested(2) gives "[[1]]".
std::string nested(int levels, std::string_view inner = "1") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Integers are accepted up to 2^53 = 9007199254740992 either way, the range in which a double, and
// so a JavaScript number, holds every integer exactly. Beyond it, 9007199254740993 would come back
// as another id. A refused id is answered with null.
TEST(BridgeRequests, OnlyIntegersAndTextsAreIds) {
  const struct {
    std::string text, answer;
  } cases[] = {
      {R"({"id":9007199254740992,"cmd":"x"})", "run 9007199254740992 x"},
      {R"({"id":-9007199254740992,"cmd":"x"})", "run -9007199254740992 x"},
      {R"({"id":"","cmd":"x"})", R"(run "" x)"},
      {R"({"id":9007199254740993,"cmd":"x"})",
       R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
      {R"({"id":-9007199254740993,"cmd":"x"})",
       R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
      {R"({"id":1.5,"cmd":"x"})", R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
      {R"({"id":[1],"cmd":"x"})", R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
      {R"({"id":{"a":1},"cmd":"x"})",
       R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
      {R"({"id":null,"cmd":"x"})", R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
      {R"({"id":true,"cmd":"x"})", R"({"id":null,"err":"invalid command request: id must be an integer or a text"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_to(c.text), c.answer) << c.text;
}

// 100,000 nested values in one message: answered with an error, never copied or freed recursively.
TEST(BridgeRequests, NestingIsLimitedTo64Levels) {
  const std::string deep_args = R"({"id":3,"cmd":"x","args":)" + nested(100000) + "}";
  EXPECT_EQ(answer_to(deep_args), R"({"id":3,"err":"invalid command request: nested more than 64 levels deep"})");
  // The id comes after the deep args, so reading must go on past the limit to find it for the
  // answer.
  std::string deep_objects = R"({"cmd":"x","args":)";
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  deep_objects += "1";
  for (int i = 0; i < 100000; ++i) deep_objects += "}";
  deep_objects += R"(,"id":"late"})";
  EXPECT_EQ(answer_to(deep_objects),
            R"({"id":"late","err":"invalid command request: nested more than 64 levels deep"})");
  // The message object is the first level: args may hold 63 more.
  EXPECT_EQ(answer_to(R"({"id":4,"cmd":"x","args":)" + nested(63) + "}"), "run 4 x");
  // 64 arrays inside the message object make 65 levels, one too many.
  EXPECT_EQ(answer_to(R"({"id":5,"cmd":"x","args":)" + nested(64) + "}"),
            R"({"id":5,"err":"invalid command request: nested more than 64 levels deep"})");
  // An array at the top has no id to answer to, so it is ignored, not refused.
  EXPECT_EQ(answer_to(nested(100000)), "ignored");
}

}  // namespace
}  // namespace velomark
