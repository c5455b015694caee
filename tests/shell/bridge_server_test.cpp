#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "failing_accept.h"
#include "shell/bridge_server.h"
#include "shell/embedded_assets.h"
#include "support/bridge_client.h"
#include "support/wait.h"

namespace velomark {
namespace {

using test::http_get;
using test::WsClient;
using json = nlohmann::json;

const std::string kKey(64, 'a');

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string unbrotli(const std::string& data, size_t size) {
  std::string out(size, '\0');
  size_t decoded = size;
  EXPECT_EQ(BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &decoded,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(decoded);
  return out;
}

// A small asset table built at run time.
class Assets {
 public:
  void add(std::string path, std::string content) { entries_.push_back({std::move(path), content, brotli(content)}); }
  std::span<const EmbeddedFile> table() {
    files_.clear();
    for (const auto& e : entries_) {
      files_.push_back(
          {e.path, reinterpret_cast<const unsigned char*>(e.compressed.data()), e.compressed.size(), e.content.size()});
    }
    return files_;
  }

 private:
  struct Entry {
    std::string path, content, compressed;
  };
  std::vector<Entry> entries_;
  std::vector<EmbeddedFile> files_;
};

const std::string kIndex = "<!doctype html><html><body>the page</body></html>";
const std::string kScript = std::string(4000, 'x') + "console.log('velomark');";

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_.add("/index.html", kIndex);
    assets_.add("/assets/index-abcd1234.js", kScript);
    assets_.add("/about.html", "about");
    assets_.add("/docs/index.html", "docs");
    BridgeServerOptions options;
    options.assets = assets_.table();
    options.key = kKey;
    options.handler = [this](const CommandRequest& req, Responder later) -> std::optional<CommandAnswer> {
      if (req.cmd == "platform") return CommandAnswer::value("\"desktop\"");
      if (req.cmd == "echo") {
        return CommandAnswer::value(json{{"window", req.window}, {"args", req.args}}.dump());
      }
      if (req.cmd == "later") {
        std::thread([later] { later(CommandAnswer::value("42")); }).detach();
        return std::nullopt;
      }
      if (req.cmd == "twice") {
        later(CommandAnswer::value("1"));
        later(CommandAnswer::value("2"));
        return std::nullopt;
      }
      if (req.cmd == "big") return CommandAnswer::value(json(std::string(8192, 'b')).dump());
      if (req.cmd == "throws") throw std::runtime_error("database is locked");
      return CommandAnswer::error("Command " + req.cmd + " not found");
    };
    auto started = BridgeServer::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
    port_ = server_->port();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string bridge(const std::string& label = "main") const { return "/bridge?key=" + kKey + "&window=" + label; }

  Assets assets_;
  std::unique_ptr<BridgeServer> server_;
  uint16_t port_ = 0;
};

TEST_F(BridgeServerTest, ServesBrotliWhenAcceptedAndPlainOtherwise) {
  auto br = http_get(port_, "/assets/index-abcd1234.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(br.status, 200);
  EXPECT_EQ(br.headers["content-encoding"], "br");
  EXPECT_EQ(br.headers["content-type"], "text/javascript");
  EXPECT_EQ(br.headers["cache-control"], "public, max-age=31536000, immutable");
  EXPECT_LT(br.body.size(), kScript.size());
  EXPECT_EQ(unbrotli(br.body, kScript.size()), kScript);

  for (const std::map<std::string, std::string>& headers : {std::map<std::string, std::string>{},
                                                            {{"Accept-Encoding", "gzip, deflate"}},
                                                            {{"Accept-Encoding", "br;q=0"}},
                                                            {{"Accept-Encoding", "brotli"}}}) {
    auto plain = http_get(port_, "/assets/index-abcd1234.js", headers);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
    EXPECT_EQ(plain.body, kScript);
  }
  auto q = http_get(port_, "/assets/index-abcd1234.js", {{"Accept-Encoding", "gzip;q=1.0, BR;q=0.5"}});
  EXPECT_EQ(q.headers["content-encoding"], "br");
}

TEST_F(BridgeServerTest, ClientRoutesGetThePage) {
  for (const char* target :
       {"/", "/sessions/42", "/overlay", "/overlay?x=1", "/index.html", "/assets/missing.js", "/laps/7/compare/8"}) {
    auto a = http_get(port_, target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.body, kIndex) << target;
    EXPECT_EQ(a.headers["content-type"], "text/html") << target;
    // Even where the path looked like a named file: the page must be asked for again after an update.
    EXPECT_EQ(a.headers["cache-control"], "no-cache") << target;
  }
  EXPECT_EQ(http_get(port_, "/about").body, "about");
  EXPECT_EQ(http_get(port_, "/docs").body, "docs");
  EXPECT_EQ(http_get(port_, "/docs/").body, "docs");
  // Assets need no key and hold no user data; the bridge path needs an upgrade.
  EXPECT_EQ(http_get(port_, "/bridge?key=" + kKey).status, 400);
}

TEST_F(BridgeServerTest, RefusesBadKeyHostOrOriginBeforeTheUpgrade) {
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> origin;
    std::optional<std::string> host;
  };
  const std::string other_port = "http://127.0.0.1:" + std::to_string(port_ + 1);
  const std::vector<Case> cases = {
      {"no key", "/bridge?window=main", origin(), std::nullopt},
      {"empty key", "/bridge?key=&window=main", origin(), std::nullopt},
      {"wrong key", "/bridge?key=" + std::string(64, 'b') + "&window=main", origin(), std::nullopt},
      {"key prefix", "/bridge?key=" + kKey.substr(0, 63) + "&window=main", origin(), std::nullopt},
      {"foreign origin", bridge(), std::string("http://evil.example"), std::nullopt},
      {"other port origin", bridge(), other_port, std::nullopt},
      {"null origin", bridge(), std::string("null"), std::nullopt},
      {"https origin", bridge(), "https://127.0.0.1:" + std::to_string(port_), std::nullopt},
      {"foreign host", bridge(), std::nullopt, std::string("evil.example")},
      {"host without port", bridge(), std::nullopt, std::string("127.0.0.1")},
  };
  for (const auto& c : cases) {
    WsClient ws(port_, c.target, c.origin, c.host);
    EXPECT_FALSE(ws.accepted()) << c.name;
    EXPECT_EQ(ws.status(), 403) << c.name;
  }
  EXPECT_EQ(server_->connection_count(), 0u);
}

TEST_F(BridgeServerTest, PlatformRoundTripAndErrors) {
  for (const auto& o :
       {std::optional<std::string>(origin()), std::optional<std::string>("http://localhost:" + std::to_string(port_)),
        std::optional<std::string>()}) {
    WsClient ws(port_, bridge(), o);
    ASSERT_TRUE(ws.accepted()) << ws.status();
    ws.send(R"({"id": 7, "cmd": "platform", "args": {}})");
    EXPECT_EQ(ws.receive(), R"({"id":7,"ok":"desktop"})");
  }
  WsClient ws(port_, bridge("overlay"), origin());
  ws.send(R"({"id": 1, "cmd": "nope"})");
  EXPECT_EQ(ws.receive(), R"({"id":1,"err":"Command nope not found"})");
  ws.send(R"({"id": 2, "cmd": "echo", "args": {"a": [1, 2]}})");
  EXPECT_EQ(json::parse(ws.receive()), json::parse(R"({"id":2,"ok":{"window":"overlay","args":{"a":[1,2]}}})"));
  ws.send(R"({"id": 3, "cmd": "echo"})");
  EXPECT_EQ(json::parse(ws.receive())["ok"]["args"], json::object());
  ws.send(R"({"id": 4, "cmd": "throws"})");
  EXPECT_EQ(ws.receive(), R"({"id":4,"err":"database is locked"})");
  // Garbage and requests without an id are ignored; a request with an id but no name gets an error.
  ws.send("not json");
  ws.send(R"([1, 2])");
  ws.send(R"({"cmd": "platform"})");
  ws.send(R"({"id": "x", "cmd": 5})");
  EXPECT_EQ(ws.receive(), R"({"id":"x","err":"invalid command request: cmd must be a text"})");
  ws.send(R"({"id": 5, "cmd": "later"})");
  EXPECT_EQ(ws.receive(), R"({"id":5,"ok":42})");
  ws.send(R"({"id": 6, "cmd": "twice"})");
  ws.send(R"({"id": 7, "cmd": "platform"})");
  EXPECT_EQ(ws.receive(), R"({"id":6,"ok":1})");
  EXPECT_EQ(ws.receive(), R"({"id":7,"ok":"desktop"})");
}

TEST_F(BridgeServerTest, EventsReachEveryWindowOrOneLabel) {
  WsClient main_ws(port_, bridge("main"), origin());
  WsClient hud_ws(port_, bridge("overlay"), origin());
  ASSERT_TRUE(main_ws.accepted());
  ASSERT_TRUE(hud_ws.accepted());
  ASSERT_EQ(server_->connection_count(), 2u);
  EXPECT_EQ(server_->connection_count("overlay"), 1u);

  server_->emit("velomark://status", R"({"bound":true})");
  const std::string expected = R"({"event":"velomark://status","payload":{"bound":true}})";
  EXPECT_EQ(main_ws.receive(), expected);
  EXPECT_EQ(hud_ws.receive(), expected);

  server_->emit_to("overlay", "velomark://close-window", "\"overlay\"");
  EXPECT_EQ(hud_ws.receive(), R"({"event":"velomark://close-window","payload":"overlay"})");
  // The main window got nothing: its next message is the answer to a later request.
  main_ws.send(R"({"id": 1, "cmd": "platform"})");
  EXPECT_EQ(main_ws.receive(), R"({"id":1,"ok":"desktop"})");
}

TEST_F(BridgeServerTest, EventsGoOnlyWhereListenedToUnlessNeverSaid) {
  WsClient frames_ws(port_, bridge("main"), origin());
  WsClient quiet_ws(port_, bridge("main"), origin());
  WsClient all_ws(port_, bridge("overlay"), origin());
  frames_ws.send(R"({"listen": "velomark://frame"})");
  quiet_ws.send(R"({"listen": "velomark://status"})");
  quiet_ws.send(R"({"unlisten": "velomark://status"})");
  // An answer comes after the listen changes before it took effect.
  for (WsClient* ws : {&frames_ws, &quiet_ws, &all_ws}) {
    ws->send(R"({"id": 1, "cmd": "platform"})");
    ASSERT_EQ(ws->receive(), R"({"id":1,"ok":"desktop"})");
  }

  server_->emit("velomark://status", "{}");
  server_->emit("velomark://frame", "1");
  EXPECT_EQ(all_ws.receive(), R"({"event":"velomark://status","payload":{}})");
  EXPECT_EQ(all_ws.receive(), R"({"event":"velomark://frame","payload":1})");
  EXPECT_EQ(frames_ws.receive(), R"({"event":"velomark://frame","payload":1})");
  for (WsClient* ws : {&frames_ws, &quiet_ws}) {
    ws->send(R"({"id": 2, "cmd": "platform"})");
    EXPECT_EQ(ws->receive(), R"({"id":2,"ok":"desktop"})");
  }
}

TEST_F(BridgeServerTest, HasListenerFollowsWhatConnectionsListenTo) {
  EXPECT_FALSE(server_->has_listener("velomark://frame"));  // no connection at all
  WsClient ws(port_, bridge("main"), origin());
  ws.send(R"({"listen": "velomark://status"})");
  ws.send(R"({"id": 1, "cmd": "platform"})");
  ASSERT_EQ(ws.receive(), R"({"id":1,"ok":"desktop"})");
  EXPECT_TRUE(server_->has_listener("velomark://status"));
  EXPECT_FALSE(server_->has_listener("velomark://frame"));
  {
    // A connection that never says what it listens to gets everything.
    WsClient all_ws(port_, bridge("overlay"), origin());
    ASSERT_TRUE(all_ws.accepted());
    EXPECT_TRUE(server_->has_listener("velomark://frame"));
  }
  EXPECT_TRUE(test::wait_until([&] { return !server_->has_listener("velomark://frame"); }));
}

// A page that has its handshake answer is a window of the server: an event sent right then (a HUD
// page closed just after it opened) reaches it. Repeated, as the window for losing it is short.
TEST_F(BridgeServerTest, AWindowCountsAndGetsEventsOnceItsHandshakeIsAnswered) {
  for (int i = 0; i < 40; ++i) {
    const std::string label = "w" + std::to_string(i);
    WsClient ws(port_, bridge(label), origin());
    ASSERT_TRUE(ws.accepted());
    EXPECT_EQ(server_->connection_count(label), 1u) << i;
    server_->emit_to(label, "velomark://close-window", "\"" + label + "\"");
    EXPECT_EQ(ws.receive(), R"({"event":"velomark://close-window","payload":")" + label + "\"}") << i;
  }
}

TEST_F(BridgeServerTest, StopClosesEverything) {
  WsClient ws(port_, bridge(), origin());
  ASSERT_TRUE(ws.accepted());
  // A page's HTTP connection kept alive after its answer.
  test::net::io_context ioc;
  test::beast::tcp_stream page(ioc);
  page.connect(test::tcp::endpoint(test::net::ip::make_address("127.0.0.1"), port_));
  test::http::request<test::http::empty_body> req(test::http::verb::get, "/index.html", 11);
  req.set(test::http::field::host, "127.0.0.1:" + std::to_string(port_));
  test::http::write(page, req);
  test::beast::flat_buffer buffer;
  test::http::response<test::http::string_body> res;
  test::http::read(page, buffer, res);
  ASSERT_TRUE(res.keep_alive());

  server_->stop();
  bool done = false;
  test::beast::error_code read_error;
  char byte = 0;
  page.async_read_some(test::net::buffer(&byte, 1), [&](test::beast::error_code ec, std::size_t) {
    read_error = ec;
    done = true;
  });
  ASSERT_NO_THROW(test::run_until(ioc, done)) << "the page's connection is still open";
  EXPECT_TRUE(read_error);
  // The server closed the connection: the read fails at once rather than running out of time.
  try {
    ws.receive();
    ADD_FAILURE() << "the connection is still open";
  } catch (const std::runtime_error& e) {
    EXPECT_STRNE(e.what(), "timed out");
  }
  server_->emit("velomark://status", "{}");  // after stop: dropped
}

// A window that sends requests and never reads the answers: once more than 4,096 answers wait
// beyond what the sockets hold, it is closed instead of piling them up.
TEST_F(BridgeServerTest, AWindowThatDoesNotReadIsClosed) {
  WsClient ws(port_, bridge(), origin());
  ASSERT_TRUE(ws.accepted());
  ASSERT_EQ(server_->connection_count(), 1u);
  // 8 KiB answers: the sockets on both ends hold far fewer than 4,000 of them.
  int sent = 0;
  try {
    for (; sent < 8000 && server_->connection_count() == 1; ++sent) ws.send(R"({"id":1,"cmd":"big"})");
  } catch (const std::runtime_error&) {
    // The server closed the connection while requests were still going out.
  }
  EXPECT_GT(sent, 4096);
  EXPECT_TRUE(test::wait_until([&] { return server_->connection_count() == 0; })) << sent << " requests sent";
  // Other windows are served as before.
  WsClient other(port_, bridge(), origin());
  other.send(R"({"id":2,"cmd":"platform"})");
  EXPECT_EQ(other.receive(), R"({"id":2,"ok":"desktop"})");
}

// A window that does not read, sent large events: once 32 MiB wait beyond what the sockets hold it is
// closed, long before 512 of them would pile up in memory.
TEST_F(BridgeServerTest, AWindowThatDoesNotReadLargeEventsIsClosed) {
  WsClient ws(port_, bridge(), origin());
  ASSERT_TRUE(ws.accepted());
  ASSERT_EQ(server_->connection_count(), 1u);
  const std::string frame = json(std::string(1 << 20, 'f')).dump();
  // 100 MiB: more than the 32 MiB bound and all the sockets on both ends can hold together.
  int sent = 0;
  for (; sent < 100 && server_->connection_count() == 1; ++sent) server_->emit("velomark://live-frame", frame);
  EXPECT_TRUE(test::wait_until([&] { return server_->connection_count() == 0; })) << sent << " events sent";
}

// 256 connections (HTTP and WebSocket) are served at once; another is closed unanswered until one
// of them ends.
TEST_F(BridgeServerTest, TheConnectionPastTheLimitIsClosed) {
  constexpr int kLimit = 256;
  test::net::io_context ioc;
  std::vector<test::tcp::socket> idle;
  for (int i = 0; i < kLimit - 1; ++i) {
    idle.emplace_back(ioc).connect(test::tcp::endpoint(test::net::ip::make_address("127.0.0.1"), port_));
  }
  WsClient ws(port_, bridge(), origin());  // the 256th
  ASSERT_TRUE(ws.accepted());
  // The server takes connections in order: every earlier one is counted by now.
  EXPECT_THROW(http_get(port_, "/index.html"), std::runtime_error);
  ws.send(R"({"id":1,"cmd":"platform"})");
  EXPECT_EQ(ws.receive(), R"({"id":1,"ok":"desktop"})");

  idle.pop_back();
  EXPECT_TRUE(test::wait_until([&] {
    try {
      return http_get(port_, "/index.html").body == kIndex;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
}

// A failed accept (out of descriptors) is tried again after a pause, not at once over and over; the
// connection waiting meanwhile is served once accepting works again.
TEST_F(BridgeServerTest, AFailedAcceptIsRetriedAfterAPause) {
  constexpr int kFailures = 4;
  test::fail_next_accepts(kFailures);
  EXPECT_EQ(http_get(port_, "/index.html").body, kIndex);
  const auto times = test::failed_accept_times();
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kFailures));
  // A lower bound only: a loaded machine makes the pauses longer, never shorter.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(50)) << "between failures " << i << " and " << i + 1;
  }
}

TEST(EventMessage, CopiesThePayload) {
  EXPECT_EQ(event_message("velomark://lap", R"({"id":1})"), R"({"event":"velomark://lap","payload":{"id":1}})");
  EXPECT_EQ(event_message("velomark://live-source", "true"), R"({"event":"velomark://live-source","payload":true})");
  EXPECT_EQ(event_message("a\"b", ""), R"({"event":"a\"b","payload":null})");
}

}  // namespace
}  // namespace velomark
