// Boost.Beast lives in this file only: it is slow to compile.
#include <utility>  // before Asio: Boost 1.74 with g++ 12 needs std::exchange declared first

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/json_writer.h"
#include "common/thread_name.h"
#include "shell/bridge_requests.h"
#include "shell/bridge_server.h"
#include "shell/random_key.h"

namespace velomark {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kMaxQueuedEvents = 512;       // per window; answers are never dropped ...
constexpr size_t kMaxQueuedMessages = 4096;    // ... but a window this far behind is closed,
constexpr size_t kMaxQueuedBytes = 32u << 20;  // and so is one whose queue holds this much
constexpr size_t kMaxConnections = 256;        // HTTP and WebSocket together
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;  // one incoming WebSocket message
constexpr auto kHttpIdleTimeout = std::chrono::seconds(30);
constexpr auto kStopCloseTimeout = std::chrono::seconds(5);

class WsSession;

// An open socket of the server, HTTP or WebSocket, as stop() sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // From any thread; the future is ready once the socket is closed on the connection's strand.
  virtual std::future<void> close() = 0;
};

// What the listener and every connection share; outlives each of them.
struct Shared {
  std::span<const EmbeddedFile> assets;
  CommandHandler handler;
  std::string key;
  uint16_t port = 0;
  net::io_context* command_ioc = nullptr;
  std::atomic<size_t> open_connections{0};

  std::mutex sessions_mu;
  std::list<std::weak_ptr<WsSession>> sessions;      // window connections past their handshake
  std::list<std::weak_ptr<Connection>> connections;  // every socket, for stop()
  bool stopping = false;

  // Adds a new connection to those stop() closes; false once stopping (the caller drops it).
  bool track(const std::shared_ptr<Connection>& c) {
    std::lock_guard lk(sessions_mu);
    if (stopping) return false;
    connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
    connections.push_back(c);
    return true;
  }

  std::mutex cache_mu;
  std::unordered_map<const EmbeddedFile*, std::shared_ptr<const std::string>> decompressed;

  std::shared_ptr<const std::string> decompressed_body(const EmbeddedFile& f) {
    std::lock_guard lk(cache_mu);
    auto it = decompressed.find(&f);
    if (it != decompressed.end()) return it->second;
    auto text = decompress_asset(f);
    if (!text) return nullptr;
    auto body = std::make_shared<const std::string>(std::move(*text));
    decompressed.emplace(&f, body);
    return body;
  }
};

// Counts one open connection for as long as it lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(Shared& shared) : shared_(&shared) { shared_->open_connections.fetch_add(1); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { shared_->open_connections.fetch_sub(1); }

 private:
  Shared* shared_;
};

// Beast in Boost 1.74 has its own string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

// ---------------------------------------------------------------------------------------------
// One window's WebSocket.
class WsSession final : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, std::shared_ptr<Shared> shared, std::string label)
      : ws_(std::move(socket)),
        shared_(std::move(shared)),
        slot_(*shared_),
        label_(std::move(label)),
        commands_(net::make_strand(*shared_->command_ioc)) {}

  void run(http::request<http::string_body> req) {
    net::dispatch(ws_.get_executor(),
                  [self = shared_from_this(), req = std::move(req)]() mutable { self->on_run(std::move(req)); });
  }

  // From any thread.
  void send(std::shared_ptr<const std::string> msg, bool droppable) {
    net::post(ws_.get_executor(), [self = shared_from_this(), msg = std::move(msg), droppable]() mutable {
      if (self->closed_) return;
      if (droppable && self->queue_.size() >= kMaxQueuedEvents) return;
      // A message alone is always taken; the byte bound is on what piles up behind it.
      if (self->queue_.size() >= kMaxQueuedMessages ||
          (!self->queue_.empty() && self->queued_bytes_ + msg->size() > kMaxQueuedBytes)) {
        // It does not read what it is sent: more would only pile up.
        self->shut();
        return;
      }
      self->queued_bytes_ += msg->size();
      self->queue_.push_back(std::move(msg));
      if (self->accepted_ && self->queue_.size() == 1) self->do_write();
    });
  }

  const std::string& label() const { return label_; }

  // A connection that never said what it listens to gets every event.
  bool wants(std::string_view event) const {
    std::lock_guard lk(listen_mu_);
    return !listening_ || listening_->contains(event);
  }

  std::future<void> close() override {
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    net::post(ws_.get_executor(), [self = shared_from_this(), done] {
      if (!self->closed_) self->shut();
      done->set_value();
    });
    return closed;
  }

 private:
  // On the connection's strand: drops what waits and closes the socket.
  void shut() {
    closed_ = true;
    drop_queue();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

  void drop_queue() {
    // A message being written stays until its write has completed: the socket may still read it.
    const bool writing = accepted_ && !queue_.empty();
    queue_.erase(queue_.begin() + (writing ? 1 : 0), queue_.end());
    queued_bytes_ = writing ? queue_.front()->size() : 0;
  }

  void on_run(http::request<http::string_body> req) {
    // A window counts, and gets events, from before its handshake is answered: a client that has
    // its answer misses nothing emitted after it. Events wait in the queue until then.
    {
      std::lock_guard lk(shared_->sessions_mu);
      if (shared_->stopping) return;  // stop() closes the socket
      shared_->sessions.push_back(weak_from_this());
    }
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessageBytes);
    // One frame per message: the default 4 kB fragments cost a write (and a packet) each.
    ws_.auto_fragment(false);
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  void on_accept(beast::error_code ec) {
    if (ec) {
      closed_ = true;
      drop_queue();
      unregister();
      return;
    }
    accepted_ = true;
    if (!queue_.empty()) do_write();
    do_read();
  }

  void do_read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      unregister();
      return;
    }
    if (ws_.got_text()) handle_message(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    do_read();
  }

  void unregister() {
    std::lock_guard lk(shared_->sessions_mu);
    shared_->sessions.remove_if([this](const std::weak_ptr<WsSession>& w) {
      auto s = w.lock();
      return !s || s.get() == this;
    });
  }

  void handle_message(const std::string& text) {
    CommandMessage parsed = parse_command_message(text, label_);
    if (auto* refused = std::get_if<CommandMessageRefused>(&parsed)) {
      send(std::make_shared<const std::string>(answer_message(refused->id, CommandAnswer::error(refused->error))),
           false);
      return;
    }
    if (auto* change = std::get_if<ListenMessage>(&parsed)) {
      std::lock_guard lk(listen_mu_);
      if (!listening_) listening_.emplace();
      if (change->listen)
        listening_->insert(std::move(change->event));
      else if (auto it = listening_->find(change->event); it != listening_->end())
        listening_->erase(it);
      return;
    }
    auto* accepted = std::get_if<CommandMessageRequest>(&parsed);
    if (!accepted) return;
    CommandRequest request = std::move(accepted->request);
    nlohmann::json id = std::move(accepted->id);

    // Commands run off the network threads, one at a time per window, in arrival order.
    net::post(commands_,
              [weak = weak_from_this(), shared = shared_, request = std::move(request), id = std::move(id)]() mutable {
                auto answered = std::make_shared<std::atomic<bool>>(false);
                Responder respond = [weak, id, answered](CommandAnswer answer) {
                  if (answered->exchange(true)) return;
                  if (auto self = weak.lock()) {
                    self->send(std::make_shared<const std::string>(answer_message(id, std::move(answer))), false);
                  }
                };
                std::optional<CommandAnswer> now;
                try {
                  if (shared->handler) {
                    now = shared->handler(request, respond);
                  } else {
                    now = CommandAnswer::error("Command " + request.cmd + " not found");
                  }
                } catch (const std::exception& e) {
                  now = CommandAnswer::error(e.what());
                } catch (...) {
                  now = CommandAnswer::error("the command failed");
                }
                if (now) respond(std::move(*now));
              });
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec || closed_) {
      // Nothing is being written any more: everything can go.
      closed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      return;
    }
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty()) do_write();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Shared> shared_;
  ConnectionSlot slot_;
  std::string label_;
  net::strand<net::io_context::executor_type> commands_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_bytes_ = 0;  // of the messages in queue_
  bool accepted_ = false;    // handshake answered: queued messages may be written
  bool closed_ = false;
  mutable std::mutex listen_mu_;
  std::optional<std::set<std::string, std::less<>>> listening_;  // nothing: never said
};

// ---------------------------------------------------------------------------------------------
// Plain HTTP: assets, and the check in front of the WebSocket upgrade.
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)), slot_(*shared_) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
  }

  std::future<void> close() override {
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    net::post(stream_.get_executor(), [self = shared_from_this(), done] {
      beast::error_code ec;
      // After an upgrade the socket belongs to the WebSocket session and this one is closed already.
      if (self->stream_.socket().is_open()) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        self->stream_.close();
      }
      done->set_value();
    });
    return closed;
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    stream_.expires_after(kHttpIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;
    http::request<http::string_body> req = parser_->release();
    const RequestTarget target = split_target(sv(req.target()));

    if (target.path == "/bridge") {
      if (!websocket::is_upgrade(req)) {
        send_text(req, http::status::bad_request, "A WebSocket upgrade is required here.\n");
        return;
      }
      if (!upgrade_allowed(req, target)) {
        send_text(req, http::status::forbidden, "Forbidden\n", /*close=*/true);
        return;
      }
      std::string label = query_param(target.query, "window").value_or("main");
      if (label.empty()) label = "main";
      stream_.expires_never();
      auto ws = std::make_shared<WsSession>(stream_.release_socket(), shared_, std::move(label));
      if (shared_->track(ws)) ws->run(std::move(req));
      return;
    }
    serve_asset(req, target);
  }

  bool upgrade_allowed(const http::request<http::string_body>& req, const RequestTarget& target) const {
    const auto key = query_param(target.query, "key");
    if (!key || !keys_equal(*key, shared_->key)) return false;
    auto host_it = req.find(http::field::host);
    if (host_it == req.end() || !host_is_loopback(sv(host_it->value()), shared_->port)) return false;
    // Browsers always send Origin with a WebSocket; a page of another site must never get in.
    // Tools that send none are let in on the strength of the key.
    auto origin_it = req.find(http::field::origin);
    return origin_it == req.end() || origin_is_loopback(sv(origin_it->value()), shared_->port);
  }

  void serve_asset(const http::request<http::string_body>& req, const RequestTarget& target) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      send_text(req, http::status::method_not_allowed, "Method not allowed\n");
      return;
    }
    std::string path = url_decode(target.path, false).value_or(target.path);
    const EmbeddedFile* file = resolve_asset(shared_->assets, path);
    if (!file) {
      send_text(req, http::status::not_found, "Not found\n");
      return;
    }
    auto ae = req.find(http::field::accept_encoding);
    const bool br = ae != req.end() && accepts_brotli(sv(ae->value()));

    std::shared_ptr<const std::string> body;
    if (!br) {
      body = shared_->decompressed_body(*file);
      if (!body) {
        send_text(req, http::status::internal_server_error, "Damaged file\n");
        return;
      }
    }
    const size_t length = br ? file->brotli_size : body->size();

    auto set_headers = [&](auto& res) {
      res.set(http::field::content_type, bsv(content_type_for(file->path)));
      if (br) res.set(http::field::content_encoding, "br");
      res.set(http::field::vary, "Accept-Encoding");
      res.set(http::field::cache_control, bsv(cache_control_for(file->path)));
      res.keep_alive(req.keep_alive());
    };
    if (req.method() == http::verb::head) {
      auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
      set_headers(*res);
      res->content_length(length);
      write(res);
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    set_headers(*res);
    if (br) {
      res->body().assign(reinterpret_cast<const char*>(file->brotli), file->brotli_size);
    } else {
      res->body() = *body;
    }
    res->prepare_payload();
    write(res);
  }

  void send_text(const http::request<http::string_body>& req, http::status status, std::string_view text,
                 bool close = false) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->keep_alive(!close && req.keep_alive());
    res->body() = std::string(text);
    res->prepare_payload();
    write(res);
  }

  template <class Response>
  void write(std::shared_ptr<Response> res) {
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (res->need_eof()) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
      self->do_read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Shared> shared_;
  ConnectionSlot slot_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
struct BridgeServer::Impl {
  // Declared first so it is destroyed last: connections (owned by `ioc`) hold strands of it.
  net::io_context command_ioc;
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> command_work;
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<std::thread> threads;
  std::vector<std::thread> command_threads;
  std::atomic<bool> stopped{false};
  net::steady_timer accept_retry{acceptor.get_executor()};

  void do_accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors, most likely: trying again at once would only spin.
        accept_retry.expires_after(kAcceptRetryDelay);
        accept_retry.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec && acceptor.is_open()) do_accept();
        });
        return;
      }
      if (shared->open_connections.load() >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        // Small answers and events go out at once: with Nagle on, the client's delayed ACK holds
        // the tail of a message back for up to 40 ms.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<HttpSession>(std::move(socket), shared);
        if (shared->track(session)) session->run();
      }
      do_accept();
    });
  }
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(); }

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(BridgeServerOptions options) {
  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  m.shared->assets = options.assets;
  m.shared->handler = std::move(options.handler);
  m.shared->key = std::move(options.key);
  m.shared->command_ioc = &m.command_ioc;
  if (m.shared->key.empty()) return Error{"the bridge needs a key"};

  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
  m.acceptor.open(endpoint.protocol(), ec);
  if (!ec) m.acceptor.bind(endpoint, ec);
  if (!ec) m.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error{"cannot listen on 127.0.0.1: " + ec.message()};
  m.shared->port = m.acceptor.local_endpoint(ec).port();
  if (ec) return Error{"cannot listen on 127.0.0.1: " + ec.message()};

  m.work.emplace(m.ioc.get_executor());
  m.command_work.emplace(m.command_ioc.get_executor());
  m.do_accept();
  try {
    for (int i = 0; i < std::max(1, options.io_threads); ++i) {
      m.threads.emplace_back([&m] {
        set_thread_name("bridge-io");
        m.ioc.run();
      });
    }
    for (int i = 0; i < std::max(1, options.command_threads); ++i) {
      m.command_threads.emplace_back([&m] {
        set_thread_name("bridge-commands");
        m.command_ioc.run();
      });
    }
  } catch (const std::system_error& e) {
    std::unique_ptr<BridgeServer> partial(new BridgeServer(std::move(impl)));
    partial->stop();
    return Error{std::string("cannot start the bridge threads: ") + e.what()};
  }
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

uint16_t BridgeServer::port() const { return impl_->shared->port; }
const std::string& BridgeServer::key() const { return impl_->shared->key; }
std::string BridgeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

namespace {

void send_event(Shared& shared, const std::optional<std::string_view>& label, std::string_view event,
                std::string_view payload_json) {
  std::vector<std::shared_ptr<WsSession>> targets;
  {
    std::lock_guard lk(shared.sessions_mu);
    for (auto& w : shared.sessions) {
      auto s = w.lock();
      if (s && (!label || s->label() == *label) && s->wants(event)) targets.push_back(std::move(s));
    }
  }
  if (targets.empty()) return;
  auto msg = std::make_shared<const std::string>(event_message(event, payload_json));
  for (auto& s : targets) s->send(msg, true);
}

bool any_session_wants(Shared& shared, std::string_view event) {
  std::lock_guard lk(shared.sessions_mu);
  for (auto& w : shared.sessions) {
    auto s = w.lock();
    if (s && s->wants(event)) return true;
  }
  return false;
}

size_t count_sessions(Shared& shared, const std::optional<std::string_view>& label) {
  std::lock_guard lk(shared.sessions_mu);
  size_t n = 0;
  for (auto& w : shared.sessions) {
    auto s = w.lock();
    if (s && (!label || s->label() == *label)) ++n;
  }
  return n;
}

}  // namespace

void BridgeServer::emit(std::string_view event, std::string_view payload_json) {
  if (impl_->stopped.load()) return;
  send_event(*impl_->shared, std::nullopt, event, payload_json);
}

void BridgeServer::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (impl_->stopped.load()) return;
  send_event(*impl_->shared, label, event, payload_json);
}

bool BridgeServer::has_listener(std::string_view event) const {
  return !impl_->stopped.load() && any_session_wants(*impl_->shared, event);
}

size_t BridgeServer::connection_count() const { return count_sessions(*impl_->shared, std::nullopt); }

size_t BridgeServer::connection_count(std::string_view label) const { return count_sessions(*impl_->shared, label); }

void BridgeServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  Impl& m = *impl_;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lk(m.shared->sessions_mu);
    m.shared->stopping = true;
    for (auto& w : m.shared->connections) {
      if (auto c = w.lock()) open.push_back(std::move(c));
    }
    m.shared->connections.clear();
    m.shared->sessions.clear();
  }
  std::vector<std::future<void>> closing;
  auto listener_closed = std::make_shared<std::promise<void>>();
  closing.push_back(listener_closed->get_future());
  net::post(m.acceptor.get_executor(), [&m, listener_closed] {
    beast::error_code ec;
    m.acceptor.close(ec);
    m.accept_retry.cancel();
    listener_closed->set_value();
  });
  for (auto& c : open) closing.push_back(c->close());
  open.clear();
  // The closes run on the network threads: let them happen before those threads stop, or the
  // connections stay open until the server is destroyed (bounded, in case a thread is stuck).
  const auto deadline = std::chrono::steady_clock::now() + kStopCloseTimeout;
  for (auto& c : closing) c.wait_until(deadline);
  // Commands first: a running command may still hold a connection, whose socket belongs to `ioc`.
  m.command_work.reset();
  m.command_ioc.stop();
  for (auto& t : m.command_threads) {
    if (t.joinable()) t.join();
  }
  m.work.reset();
  m.ioc.stop();
  for (auto& t : m.threads) {
    if (t.joinable()) t.join();
  }
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string out = "{\"event\":";
  append_json_string(out, event);
  out += ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

}  // namespace velomark
