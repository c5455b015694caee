/*
 * Runs a WebSocket relay on a thread of its own, driven by a test through scripts and read back
 * through recorded lists. A connection on the main listener becomes a Session, which reads the
 * opening request itself, takes the next scripted answer, checks the token, and then upgrades,
 * refuses or stays silent. Upgraded sessions join the sources or the viewers, and in relay mode
 * frames from a source go on to the viewers. Settings and recordings are shared with the test's
 * threads under one mutex. The session sets belong to the io thread, so public calls that need
 * them post their work there.
 */
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared

#include "fake_cloud/server/fake_relay.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace velomark::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct Session;

// Two kinds of state live here: what mu guards, from token down to other_connections, and the
// session sets, which have no lock and may be touched only from handlers on the io thread. The
// io_context is declared first so that it outlives the acceptors and sessions built on it.
struct FakeRelay::Impl {
  asio::io_context ioc;
  tcp::acceptor main{ioc};
  tcp::acceptor other{ioc};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::string token;
  struct Scripted {
    RelayAnswer answer;
    // Stays empty for answers queued with script(); then the connection is closed without a
    // message.
    std::string last_words;  // sent before the close of an AcceptThenClose
  };
  std::deque<Scripted> scripts;
  uint32_t viewers = 0;
  bool relay_mode = false;
  std::vector<RelayHandshake> handshakes;
  std::vector<RelayMessage> messages;
  std::vector<RelayEnd> ends;
  size_t other_connections = 0;

  // Touched on the io thread only.
  std::set<std::shared_ptr<Session>> sources, viewer_sessions, silent;

  // Runs f with mu held, then wakes waiting tests after the lock is released. f must not lock mu
  // itself or call anything that does, because the mutex is not recursive.
  void note(const std::function<void()>& f) {
    {
      std::lock_guard lk(mu);
      f();
    }
    changed.notify_all();
  }
  void accept_main();
  void accept_other();
  void push(std::set<std::shared_ptr<Session>>& to, const std::string& text);
  void viewers_changed();
};

// One client connection. Pending handlers hold a shared_ptr to it, so it lives as long as an
// operation is outstanding or one of the relay's sets contains it.
struct Session : std::enable_shared_from_this<Session> {
  FakeRelay::Impl& relay;
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  // Texts waiting to be sent; while writing is true, the front one is in use by the running write.
  std::deque<std::string> outbox;
  bool writing = false;
  std::string role;
  bool ended = false;

  Session(FakeRelay::Impl& r, tcp::socket s) : relay(r), ws(std::move(s)) {}

  void start() {
    // The request is read as plain HTTP from the layer below the WebSocket, so that it can be
    // recorded and refused or redirected before any upgrade.
    http::async_read(ws.next_layer(), buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->on_request();
    });
  }

  void answer_http(http::status status, std::string location) {
    // The handler captures res because the serializer refers to the message until the write has
    // finished.
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    if (!location.empty()) res->set(http::field::location, location);
    res->set(http::field::connection, "close");
    res->prepare_payload();
    http::async_write(ws.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, size_t) {
      beast::error_code ignored;
      self->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->ws.next_layer().close();
    });
  }

  void on_request() {
    RelayHandshake h;
    h.at_ms = now_ms();
    h.listener = "main";
    h.target = std::string(req.target());
    if (auto it = req.find(http::field::authorization); it != req.end()) h.authorization = std::string(it->value());
    RelayAnswer answer;
    auto last_words = std::make_shared<std::string>();
    std::string token;
    // The recording, the taking of a script and the copy of the token happen under one lock, so a
    // test that sees the handshake also knows its script is used up. With no script queued, answer
    // keeps its default kind, Accept.
    relay.note([&] {
      relay.handshakes.push_back(h);
      if (!relay.scripts.empty()) {
        answer = relay.scripts.front().answer;
        *last_words = std::move(relay.scripts.front().last_words);
        relay.scripts.pop_front();
      }
      token = relay.token;
    });
    using K = RelayAnswer::Kind;
    if (answer.kind == K::Silence) {
      // The set keeps the session, and so its socket, alive. Without it the last reference would
      // go when this handler returns, and the client would see the connection close instead of
      // silence.
      relay.silent.insert(shared_from_this());
      return;
    }
    if (answer.kind == K::Redirect) return answer_http(http::status::temporary_redirect, answer.location);
    if (answer.kind == K::Refuse) return answer_http(static_cast<http::status>(answer.status), {});
    // Silence, Redirect and Refuse have already returned, so the token matters only to answers
    // that would accept. A request without the header compares unequal and gets 401 too.
    if (!token.empty() && h.authorization != "Bearer " + token) return answer_http(http::status::unauthorized, {});
    // The role is everything after "role=" to the end of the target: "/api/live/u1?role=source"
    // gives "source". Whatever is not exactly "source", an empty role included, is treated as a
    // viewer.
    const auto q = h.target.find("role=");
    role = q == std::string::npos ? "" : h.target.substr(q + 5);
    const bool close_at_once = answer.kind == K::AcceptThenClose;
    // Completes the upgrade from the request already read. A session that is to close at once
    // never reaches on_open(), so it joins no set and leaves no entry in messages or ends.
    ws.async_accept(req, [self = shared_from_this(), close_at_once, last_words](beast::error_code ec) {
      if (ec) return;
      if (!close_at_once) return self->on_open();
      auto close = [self] { self->ws.async_close(websocket::close_code::normal, [self](beast::error_code) {}); };
      if (last_words->empty()) return close();
      self->ws.text(true);
      // The close starts only when the write is done, so the text goes out ahead of the close
      // frame; last_words is captured to keep the buffer valid until then.
      self->ws.async_write(asio::buffer(*last_words), [last_words, close](beast::error_code, size_t) { close(); });
    });
  }

  void on_open() {
    auto self = shared_from_this();
    if (role == "source") {
      relay.sources.insert(self);
      uint32_t n = 0;
      bool relay_mode = false;
      {
        std::lock_guard lk(relay.mu);
        n = relay.viewers;
        relay_mode = relay.relay_mode;
      }
      if (relay_mode) {
        // In relay mode the real number of viewer sessions replaces the count from set_viewers().
        n = static_cast<uint32_t>(relay.viewer_sessions.size());
        relay.push(relay.viewer_sessions, R"({"type":"source","online":true})");
      }
      send(R"({"type":"viewers","count":)" + std::to_string(n) + "}");
    } else {
      // Inserted before viewers_changed() below, so the count sent to the sources includes this
      // viewer.
      relay.viewer_sessions.insert(self);
      bool relay_mode = false;
      {
        std::lock_guard lk(relay.mu);
        relay_mode = relay.relay_mode;
      }
      if (relay_mode) {
        send(std::string(R"({"type":"source","online":)") + (relay.sources.empty() ? "false" : "true") + "}");
        relay.viewers_changed();
      }
    }
    // Joining a set is not recorded through note(), so tests waiting on open_connections() are
    // woken here.
    relay.changed.notify_all();
    read();
  }

  void read() {
    // Beast appends to the buffer, so without this each recorded text would begin with the
    // messages before it.
    buf.clear();
    ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, size_t) {
      // Only a finished close handshake counts as CloseFrame; other read errors, such as a reset,
      // are recorded as Drop. No new read is started after either.
      if (ec) return self->on_end(ec == websocket::error::closed ? RelayEnd::CloseFrame : RelayEnd::Drop);
      std::string text = beast::buffers_to_string(self->buf.data());
      self->relay.note([&] { self->relay.messages.push_back({now_ms(), self->role, text}); });
      bool relay_mode = false;
      {
        std::lock_guard lk(self->relay.mu);
        relay_mode = self->relay.relay_mode;
      }
      if (relay_mode && self->role == "source") self->relay.push(self->relay.viewer_sessions, text);
      self->read();
    });
  }

  // Takes the session out of its set first, so that the counts and the check for remaining sources
  // below no longer include it. Viewers hear "online":false only when the last source has gone:
  // with two sources, the first to leave causes no message.
  void on_end(RelayEnd how) {
    if (ended) return;
    ended = true;
    auto self = shared_from_this();
    relay.sources.erase(self);
    relay.viewer_sessions.erase(self);
    relay.note([&] { relay.ends.push_back(how); });
    bool relay_mode = false;
    {
      std::lock_guard lk(relay.mu);
      relay_mode = relay.relay_mode;
    }
    if (relay_mode) {
      if (role == "source" && relay.sources.empty())
        relay.push(relay.viewer_sessions, R"({"type":"source","online":false})");
      if (role != "source") relay.viewers_changed();
    }
  }

  // Call on the io thread only. A WebSocket stream allows one write at a time, so a text sent
  // during a write waits in outbox and goes out in order.
  void send(std::string text) {
    outbox.push_back(std::move(text));
    if (!writing) write_next();
  }

  void write_next() {
    if (outbox.empty()) {
      writing = false;
      return;
    }
    writing = true;
    ws.text(true);
    // The buffer points into outbox.front(), so the text is popped only in the handler. Adding to
    // the back of a deque meanwhile does not move it.
    ws.async_write(asio::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->outbox.pop_front();
      if (ec) {
        self->writing = false;
        return;
      }
      self->write_next();
    });
  }
};

// send() only queues or starts a write, and its handler runs later, so the set does not change
// during this loop.
void FakeRelay::Impl::push(std::set<std::shared_ptr<Session>>& to, const std::string& text) {
  for (const auto& s : to) s->send(text);
}

void FakeRelay::Impl::viewers_changed() {
  push(sources, R"({"type":"viewers","count":)" + std::to_string(viewer_sessions.size()) + "}");
}

void FakeRelay::Impl::accept_main() {
  main.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Session>(*this, std::move(s))->start();
    // Each accept takes a single connection, so the next is started here; after an error the
    // listener takes no more.
    accept_main();
  });
}

void FakeRelay::Impl::accept_other() {
  other.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    // Counted before anything is read, so a client that connects but sends no complete request
    // still shows in other_connections(), though not in handshakes().
    note([&] { ++other_connections; });
    // Whatever arrives is read and kept: a token must never get here.
    auto sock = std::make_shared<tcp::socket>(std::move(s));
    auto data = std::make_shared<std::string>();
    auto b = std::make_shared<beast::flat_buffer>();
    auto req = std::make_shared<http::request<http::string_body>>();
    http::async_read(*sock, *b, *req, [this, sock, b, req](beast::error_code ec2, size_t) {
      if (ec2) return;
      RelayHandshake h;
      h.at_ms = now_ms();
      h.listener = "other";
      h.target = std::string(req->target());
      if (auto it = req->find(http::field::authorization); it != req->end()) h.authorization = std::string(it->value());
      note([&] { handshakes.push_back(h); });
      beast::error_code ignored;
      sock->close(ignored);
    });
    accept_other();
  });
}

FakeRelay::FakeRelay() : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  for (tcp::acceptor* a : {&im.main, &im.other}) {
    // Port 0 lets the system pick a free port, which port() and the URLs read back from the
    // acceptor.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    a->open(ep.protocol());
    a->set_option(tcp::acceptor::reuse_address(true));
    a->bind(ep);
    a->listen();
  }
  // The accepts are started before the thread, since run() returns at once when there is no work.
  im.accept_main();
  im.accept_other();
  im.thread = std::thread([&im] { im.ioc.run(); });
}

// The sets are emptied on the io thread, which owns them, and the loop is stopped there. The join
// must come before impl_ is destroyed, because handlers use it through plain pointers.
FakeRelay::~FakeRelay() {
  asio::post(impl_->ioc, [im = impl_.get()] {
    im->sources.clear();
    im->viewer_sessions.clear();
    im->silent.clear();
    im->ioc.stop();
  });
  impl_->thread.join();
}

uint16_t FakeRelay::port() const { return impl_->main.local_endpoint().port(); }
std::string FakeRelay::url() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FakeRelay::other_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->other.local_endpoint().port());
}

void FakeRelay::require_token(std::string token) {
  std::lock_guard lk(impl_->mu);
  impl_->token = std::move(token);
}

void FakeRelay::script(RelayAnswer answer, int times) {
  std::lock_guard lk(impl_->mu);
  for (int i = 0; i < times; ++i) impl_->scripts.push_back({answer, {}});
}

void FakeRelay::script_send_close(std::string text, int times) {
  std::lock_guard lk(impl_->mu);
  RelayAnswer close_after;
  close_after.kind = RelayAnswer::Kind::AcceptThenClose;
  for (int i = 0; i < times; ++i) impl_->scripts.push_back({close_after, text});
}

// The stored count is for sources that connect later; the posted push tells those already
// connected. After set_viewers(3) they receive {"type":"viewers","count":3}.
void FakeRelay::set_viewers(uint32_t count) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->viewers = count;
  }
  asio::post(impl_->ioc, [im = impl_.get(), count] {
    im->push(im->sources, R"({"type":"viewers","count":)" + std::to_string(count) + "}");
  });
}

void FakeRelay::set_relay_mode(bool on) {
  std::lock_guard lk(impl_->mu);
  impl_->relay_mode = on;
}

void FakeRelay::push_to_viewers(const std::string& text) {
  asio::post(impl_->ioc, [im = impl_.get(), text] { im->push(im->viewer_sessions, text); });
}

void FakeRelay::push_to_sources(const std::string& text) {
  asio::post(impl_->ioc, [im = impl_.get(), text] { im->push(im->sources, text); });
}

void FakeRelay::close_viewers() {
  asio::post(impl_->ioc, [im = impl_.get()] {
    for (const auto& s : im->viewer_sessions) {
      s->ws.async_close(websocket::close_code::normal, [s](beast::error_code) {});
    }
  });
}

std::vector<RelayHandshake> FakeRelay::handshakes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->handshakes;
}
std::vector<RelayMessage> FakeRelay::messages() const {
  std::lock_guard lk(impl_->mu);
  return impl_->messages;
}
std::vector<RelayEnd> FakeRelay::ends() const {
  std::lock_guard lk(impl_->mu);
  return impl_->ends;
}
size_t FakeRelay::other_connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->other_connections;
}

// Blocks until the io thread has answered, so it must not be called from that thread. Any role
// other than "source" gives the number of viewers.
size_t FakeRelay::open_connections(const std::string& role) const {
  // Sampled on the io thread.
  std::promise<size_t> p;
  auto f = p.get_future();
  asio::post(impl_->ioc, [im = impl_.get(), &p, role] {
    p.set_value(role == "source" ? im->sources.size() : im->viewer_sessions.size());
  });
  return f.get();
}

// May return early or without a change; wait_until() checks its condition again each time.
void FakeRelay::wait_change(std::chrono::milliseconds max) const {
  std::unique_lock lk(impl_->mu);
  impl_->changed.wait_for(lk, max);
}

}  // namespace velomark::fake
