/*
 * Tests the client side of the live relay in three layers: building the WebSocket URL, reading and
 * writing the JSON messages, and opening real connections to a FakeRelay. The URL and message
 * tests call plain functions. The connection tests script the relay's answers before calling
 * live_connect, then compare what the client got with what the relay recorded. Frames and
 * connection ends reach the relay's records after the client call returns, so those are awaited
 * with wait_until, while handshakes can be read as soon as live_connect is back.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fake_cloud/server/fake_relay.h"
#include "live_stream/live_connection.h"
#include "live_stream/live_credentials.h"
#include "live_stream/live_messages.h"
#include "support/nested_json.h"

namespace velomark {
namespace {

using namespace std::chrono_literals;
using fake::FakeRelay;
using fake::RelayAnswer;

// Shortens just the opening bound and leaves the other timeouts at their defaults.
// SilentRelayTimesOut sits out this whole 1.5 s, and its lower bound of 1400 ms must move with it.
LiveTimeouts short_timeouts() {
  LiveTimeouts t;
  t.open = 1500ms;
  return t;
}

// Receives until a text message arrives (or a few seconds pass).
LiveReceive receive_text(LiveConnection& c) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    auto r = c.receive();
    // Closed and Failed also leave the loop at once, so callers have to check kind before they
    // rely on text. The clock is looked at after a receive has timed out, so the wait can pass 5 s
    // by the length of one receive.
    if (r.kind != LiveReceive::Kind::Timeout || std::chrono::steady_clock::now() > deadline) return r;
  }
}

TEST(LiveUrl, SchemesAndPath) {
  struct Case {
    const char* base;
    const char* want;
  } cases[] = {
      {"https://cloud.example:8443/x", "wss://cloud.example:8443/x/api/live/u1?role=source"},
      {"http://127.0.0.1:9", "ws://127.0.0.1:9/api/live/u1?role=source"},
      {"https://a.example/p/http://b", "wss://a.example/p/ws://b/api/live/u1?role=source"},
      {"ftp://a.example", "ftp://a.example/api/live/u1?role=source"},
  };
  for (const auto& c : cases) EXPECT_EQ(live_ws_url(c.base, "u1", "source"), c.want) << c.base;
}

TEST(LiveMessages, ServerMessages) {
  EXPECT_EQ(std::get<ViewersMessage>(*read_server_message(R"({"count":2,"type":"viewers"})")).count, 2u);
  // 4294967295 is the largest 32-bit unsigned value and must survive intact; 4294967296, in the
  // list below, must give no message instead of wrapping to 0.
  EXPECT_EQ(std::get<ViewersMessage>(*read_server_message(R"( {"type":"viewers","count":4294967295} )")).count,
            4294967295u);
  // A well-formed message of a type this reader does not handle is OtherMessage, not an error. An
  // empty result is kept for text that breaks the format: wrong value types, a missing or repeated
  // count, a top level that is no object, or text after the closing brace.
  EXPECT_TRUE(std::holds_alternative<OtherMessage>(*read_server_message(R"({"type":"frame"})")));
  for (const char* bad : {R"({"type":"viewers","count":-1})", R"({"type":"viewers","count":2.5})",
                          R"({"type":"viewers"})", R"({"type":"viewers","count":4294967296})",
                          R"({"type":"viewers","count":"2"})", R"({"type":"viewers","count":1,"count":2})",
                          R"({"type":1})", R"([1])", R"({"type":"viewers","count":1} x)", "nope"}) {
    EXPECT_FALSE(read_server_message(bad)) << bad;
  }
}

TEST(LiveMessages, ViewerMessages) {
  // The frame is written out again with its keys sorted at both levels, and without changing the
  // numbers: b,a becomes a,b and the inner d,c becomes c,d.
  EXPECT_EQ(std::get<FrameMessage>(*read_viewer_message(R"({"type":"frame","frame":{"b":1,"a":{"d":0.5,"c":2}}})"))
                .frame_json,
            R"({"a":{"c":2,"d":0.5},"b":1})");
  // A null frame is a real frame whose text is "null"; a missing frame key, tested below, gives no
  // message.
  EXPECT_EQ(std::get<FrameMessage>(*read_viewer_message(R"({"type":"frame","frame":null})")).frame_json, "null");
  EXPECT_TRUE(std::get<SourceMessage>(*read_viewer_message(R"({"online":true,"type":"source"})")).online);
  // Type names are matched case-sensitively, so "Source" is an unknown type and its online value
  // is ignored.
  EXPECT_TRUE(std::holds_alternative<OtherMessage>(*read_viewer_message(R"({"type":"Source","online":true})")));
  for (const char* bad : {R"({"type":"source","online":"yes"})", R"({"type":"frame"})",
                          R"({"type":"frame","frame":1,"frame":2})", R"({"type":"source","online":true} {})"}) {
    EXPECT_FALSE(read_viewer_message(bad)) << bad;
  }
}

TEST(LiveMessages, NestingPastTheBoundGivesNoMessageAndSaysWhy) {
  using test::nested_json;
  using test::nested_objects;
  const auto frame = [](const std::string& value) { return R"({"type":"frame","frame":)" + value + "}"; };
  // The envelope is the first level.
  auto kept = read_viewer_message(frame(nested_objects(63)));
  // 63 nested objects plus the envelope make exactly 64 levels, the deepest text still accepted;
  // the first entry of the list below has one more.
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::get<FrameMessage>(*kept).frame_json, nested_objects(63));
  // The bound covers the whole text, wherever the depth sits: in the frame, in a frame that comes
  // before the type key, or in a field x that the reader has no use for. The very deep entries
  // would exhaust the stack of a parser that recursed without a limit.
  const std::string deep[] = {
      frame(nested_objects(64)),
      frame(nested_json(150'000, "[", "]")),
      R"({"frame":)" + nested_objects(400'000) + R"(,"type":"frame"})",
      R"({"type":"source","online":true,"x":)" + nested_json(64, "[", "]") + "}",
  };
  for (const auto& text : deep) {
    std::string fault;
    EXPECT_FALSE(read_viewer_message(text, &fault)) << text.substr(0, 60);
    EXPECT_EQ(fault, "nested more than 64 levels deep") << text.substr(0, 60);
    // The server reader would give OtherMessage for these types at a normal depth, so an empty
    // result shows that the bound applies before the type matters.
    EXPECT_FALSE(read_server_message(text)) << text.substr(0, 60);
  }
  EXPECT_FALSE(read_server_message(R"({"type":"viewers","count":1,"x":)" + nested_json(64, "[", "]") + "}"));
  // Other faults are not worth a line.
  std::string fault;
  EXPECT_FALSE(read_viewer_message(R"({"type":"frame"})", &fault));
  EXPECT_EQ(fault, "");
}

TEST(LiveMessages, FrameMessageSplicesTheTextUnchanged) {
  EXPECT_EQ(source_frame_message("{}"), R"({"type":"frame","frame":{}})");
  EXPECT_EQ(source_frame_message("{}").size(), 27u);
  // The spaces around the colon survive because the frame text is pasted in without being parsed.
  // Whoever calls this must therefore pass complete, valid JSON.
  EXPECT_EQ(source_frame_message(R"({"b" : 1})"), R"({"type":"frame","frame":{"b" : 1}})");
}

TEST(LiveConnect, HandshakeCarriesTargetAndBearer) {
  FakeRelay relay;
  relay.require_token("tok");
  relay.set_viewers(3);
  auto c = live_connect(relay.url(), "tok", "u1", "source", short_timeouts());
  ASSERT_TRUE(c) << c.error();
  auto hs = relay.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/api/live/u1?role=source");
  EXPECT_EQ(hs[0].authorization, "Bearer tok");
  auto r = receive_text(**c);
  ASSERT_EQ(r.kind, LiveReceive::Kind::Text);
  EXPECT_EQ(r.text, R"({"type":"viewers","count":3})");
  ASSERT_TRUE((*c)->send_text(source_frame_message("{}")));
  // send_text returning true does not mean the relay has read the frame yet, hence the wait before
  // messages()[0] is touched.
  ASSERT_TRUE(relay.wait_until([&] { return relay.messages().size() == 1; }, 5s));
  EXPECT_EQ(relay.messages()[0].text, R"({"type":"frame","frame":{}})");
}

TEST(LiveConnect, TokenWithLineBreakIsRefusedBeforeAnyConnection) {
  FakeRelay relay;
  auto c = live_connect(relay.url(), "to\nk", "u1", "source", short_timeouts());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "invalid token");
  EXPECT_TRUE(relay.handshakes().empty());
  // A tab is a valid header character.
  auto tab = live_connect(relay.url(), "to\tk", "u1", "source", short_timeouts());
  ASSERT_TRUE(tab) << tab.error();
  // Index 0 is the tab connection, because the refused token left no handshake behind.
  EXPECT_EQ(relay.handshakes().at(0).authorization, "Bearer to\tk");
}

TEST(LiveConnect, RefusalAndBadUrlsFail) {
  FakeRelay relay;
  relay.require_token("tok");
  auto refused = live_connect(relay.url(), "other", "u1", "source", short_timeouts());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("401"), std::string::npos) << refused.error();
  EXPECT_FALSE(live_connect("ftp://127.0.0.1", "tok", "u1", "source", short_timeouts()));
  // A space in the user id would break the request target, so the URL is refused.
  EXPECT_FALSE(live_connect(relay.url(), "tok", "u 1", "source", short_timeouts()));
  // Plain ws:// carries the token only to this computer.
  auto remote = live_connect("http://192.0.2.1:9", "tok", "u1", "source", short_timeouts());
  ASSERT_FALSE(remote);
  // Checking the text proves that the rule refused the URL, and not merely that the connection
  // attempt failed.
  EXPECT_NE(remote.error().find("plain ws://"), std::string::npos) << remote.error();
  // A host that a browser would end at "\" is nobody's host.
  const std::string port = std::to_string(relay.port());
  for (const std::string& base : {"http://evil.example\\@127.0.0.1:" + port, "http://127.0.0.1:" + port + "\\@x"}) {
    auto ambiguous = live_connect(base, "tok", "u1", "source", short_timeouts());
    ASSERT_FALSE(ambiguous) << base;
    EXPECT_NE(ambiguous.error().find("URL not valid"), std::string::npos) << ambiguous.error();
  }
  // The single handshake is the one answered with 401; the other URLs must fail before anything is
  // sent to the relay.
  EXPECT_EQ(relay.handshakes().size(), 1u);
}

TEST(LiveConnect, FollowsThreeSameOriginRedirectsButNotFour) {
  FakeRelay relay;
  RelayAnswer redirect{RelayAnswer::Kind::Redirect, 0, relay.url() + "/api/live/u1?role=source&hop=1"};
  relay.script(redirect, 3);
  auto ok = live_connect(relay.url(), "tok", "u1", "source", short_timeouts());
  ASSERT_TRUE(ok) << ok.error();
  // Three redirects plus the opening that succeeds make four handshakes, and the token must go
  // along on each of them.
  EXPECT_EQ(relay.handshakes().size(), 4u);
  for (const auto& h : relay.handshakes()) EXPECT_EQ(h.authorization, "Bearer tok");

  FakeRelay relay2;
  relay2.script({RelayAnswer::Kind::Redirect, 0, "/again"}, 4);
  auto too_many = live_connect(relay2.url(), "tok", "u1", "source", short_timeouts());
  ASSERT_FALSE(too_many);
  // The first opening and three followed redirects make four; the fourth redirect is not followed,
  // so no fifth handshake appears.
  EXPECT_EQ(relay2.handshakes().size(), 4u);
}

TEST(LiveConnect, RedirectToAnotherHostEndsTheAttempt) {
  FakeRelay relay;
  relay.script({RelayAnswer::Kind::Redirect, 0, relay.other_url() + "/api/live/u1?role=source"});
  auto c = live_connect(relay.url(), "tok", "u1", "source", short_timeouts());
  ASSERT_FALSE(c);
  // The failure alone would not be enough: the other host must not even see a connection, since
  // the request would carry the token.
  EXPECT_EQ(relay.other_connections(), 0u);
  // And never from wss down to ws.
  relay.script({RelayAnswer::Kind::Redirect, 0, "wss://127.0.0.1:" + std::to_string(relay.port()) + "/x"});
  EXPECT_FALSE(live_connect(relay.url(), "tok", "u1", "source", short_timeouts()));
  EXPECT_EQ(relay.other_connections(), 0u);
}

TEST(LiveConnect, SilentRelayTimesOut) {
  FakeRelay relay;
  relay.script({RelayAnswer::Kind::Silence});
  const auto start = std::chrono::steady_clock::now();
  auto c = live_connect(relay.url(), "tok", "u1", "viewer", short_timeouts());
  ASSERT_FALSE(c);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST(LiveConnect, CloseSendsACloseFrameAndDropDoesNot) {
  FakeRelay relay;
  {
    auto c = live_connect(relay.url(), "tok", "u1", "source", short_timeouts());
    ASSERT_TRUE(c);
    (*c)->close();
  }
  // Waiting here keeps the order of ends() fixed, so that index 1 below can only belong to the
  // second connection.
  ASSERT_TRUE(relay.wait_until([&] { return relay.ends().size() == 1; }, 5s));
  EXPECT_EQ(relay.ends()[0], fake::RelayEnd::CloseFrame);
  {
    auto c = live_connect(relay.url(), "tok", "u1", "source", short_timeouts());
    // No close() this time: leaving the scope destroys the connection, which the relay must see as
    // a plain drop.
    ASSERT_TRUE(c);
  }
  ASSERT_TRUE(relay.wait_until([&] { return relay.ends().size() == 2; }, 5s));
  EXPECT_EQ(relay.ends()[1], fake::RelayEnd::Drop);
}

TEST(LiveConnect, RelayCloseIsReported) {
  FakeRelay relay;
  relay.script({RelayAnswer::Kind::AcceptThenClose});
  auto c = live_connect(relay.url(), "tok", "u1", "viewer", short_timeouts());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(receive_text(**c).kind, LiveReceive::Kind::Closed);
}

// A relay message is read up to 1 MiB; a larger one ends the connection with a clear error instead of
// being held in memory.
TEST(LiveConnect, AMessageLargerThanTheCapIsRefused) {
  const std::string head = R"({"type":"frame","frame":")";
  // The 2 stands for the closing quote and brace, so the text is exactly the given number of
  // bytes. With a head of 25 bytes, 1 MiB holds 1048549 letters x. A size below 27 would
  // underflow.
  const auto message = [&](size_t bytes) { return head + std::string(bytes - head.size() - 2, 'x') + "\"}"; };
  const struct {
    size_t bytes;
    LiveReceive::Kind kind;
    std::string text;
  } cases[] = {
      {kLiveMessageMaxBytes, LiveReceive::Kind::Text, message(kLiveMessageMaxBytes)},
      {kLiveMessageMaxBytes + 1, LiveReceive::Kind::Failed, std::string(kLiveMessageTooBig)},
      {12u << 20, LiveReceive::Kind::Failed, std::string(kLiveMessageTooBig)},
  };
  for (const auto& c : cases) {
    FakeRelay relay;
    relay.script_send_close(message(c.bytes));
    auto conn = live_connect(relay.url(), "tok", "u1", "viewer", short_timeouts());
    ASSERT_TRUE(conn) << conn.error();
    const LiveReceive got = receive_text(**conn);
    EXPECT_EQ(got.kind, c.kind) << c.bytes;
    // Compared with == inside EXPECT_TRUE so that a mismatch prints 80 characters instead of a
    // megabyte.
    EXPECT_TRUE(got.text == c.text) << c.bytes << " bytes: " << got.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace velomark
