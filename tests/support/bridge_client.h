/*
 * Each operation starts asynchronously with a handler that stores the error code and sets a local
 * flag; run_until then drives the io_context on the calling thread until that flag is set.
 * http_get builds a new context and connection for each call. WsClient keeps one of each for its
 * lifetime: its constructor does the upgrade, and send and receive then use the open stream.
 */
#pragma once
// A small HTTP / WebSocket client for the bridge tests. Every operation gives up after a time-out,
// so a broken server fails the test instead of hanging it.
#include <utility>  // before Asio: Boost 1.74 with g++ 12

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace velomark::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline constexpr auto kClientTimeout = std::chrono::seconds(20);

// Runs the pending asynchronous operation to completion or throws after the time-out.
inline void run_until(net::io_context& ioc, const bool& done) {
  // A context that ran out of work in an earlier call stays stopped, and run_for would return at
  // once. WsClient reuses its context, so it is restarted first.
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Short slices bring the loop back to the deadline check even while no handler runs.
    ioc.run_for(std::chrono::milliseconds(50));
    if (ioc.stopped()) ioc.restart();
  }
  if (!done) throw std::runtime_error("timed out");
}

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

inline HttpAnswer http_get(uint16_t port, const std::string& target,
                           const std::map<std::string, std::string>& headers = {}) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set replaces a field of the same name in any letter case, so a caller's Host entry overrides
  // the one above.
  for (const auto& [k, v] : headers) req.set(k, v);
  http::response<http::string_body> res;
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code err;
  // The read starts only from the write's handler. A failed write sets done itself, since no read
  // follows to do it.
  http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
    if (ec) {
      err = ec;
      done = true;
      return;
    }
    http::async_read(stream, buffer, res, [&](beast::error_code ec2, std::size_t) {
      err = ec2;
      done = true;
    });
  });
  run_until(ioc, done);
  // Only a failed exchange throws; a status such as 404 comes back in the answer.
  if (err) throw std::runtime_error("http: " + err.message());
  HttpAnswer a;
  a.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated header keeps its last value.
    a.headers[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

// A WebSocket upgrade that may be refused: status() is the HTTP status of the answer (101 when accepted).
class WsClient {
 public:
  WsClient(uint16_t port, const std::string& target, std::optional<std::string> origin,
           std::optional<std::string> host = std::nullopt)
      : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Runs on the upgrade request before it is sent; without an origin the header is left out.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    bool done = false;
    beast::error_code err;
    ws_.async_handshake(res_, host.value_or("127.0.0.1:" + std::to_string(port)), target, [&](beast::error_code ec) {
      err = ec;
      done = true;
    });
    run_until(ioc_, done);
    status_ = static_cast<int>(res_.result_int());
    // A refusal sets err but does not throw, so the test can read the status of the answer kept in
    // res_.
    accepted_ = !err;
  }

  int status() const { return status_; }
  bool accepted() const { return accepted_; }

  void send(const std::string& text) {
    bool done = false;
    beast::error_code err;
    ws_.text(true);
    ws_.async_write(net::buffer(text), [&](beast::error_code ec, std::size_t) {
      err = ec;
      done = true;
    });
    run_until(ioc_, done);
    if (err) throw std::runtime_error("ws write: " + err.message());
  }

  std::string receive() {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code err;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      err = ec;
      done = true;
    });
    run_until(ioc_, done);
    if (err) throw std::runtime_error("ws read: " + err.message());
    return beast::buffers_to_string(buffer.data());
  }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type res_;
  int status_ = 0;
  bool accepted_ = false;
};

}  // namespace velomark::test
