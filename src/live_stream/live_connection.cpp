/*
 * Opens, reads, writes and closes one WebSocket connection over TCP or TLS, with blocking calls
 * built on Beast's asynchronous ones. live_connect builds the URL, calls open_once again for each
 * redirect it accepts, and hands the finished Impl to a LiveConnection. Impl owns the io_context,
 * whose handlers run only inside these calls, on the calling thread, until run_until sees its flag
 * set or the deadline passes. A read that outlasts one receive() stays pending in Impl, and the
 * next call picks it up.
 */
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared

#include "live_stream/live_connection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdlib>
#include <optional>
#include <variant>

#include "common/url_host.h"
#include "live_stream/live_credentials.h"

namespace velomark {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// atol gives 0 for text that is no number, and zero or less keeps the default: "250" gives 250 ms,
// "abc" changes nothing.
LiveTimeouts LiveTimeouts::from_env() {
  LiveTimeouts t;
  if (const char* v = std::getenv("VELOMARK_LIVE_OPEN_TIMEOUT_MS")) {
    const long ms = std::atol(v);
    if (ms > 0) t.open = std::chrono::milliseconds(ms);
  }
  return t;
}

namespace {

// The port is never empty and the target begins with a slash. For the authority [::1]:8080 the
// resolver gets ::1, while host_header keeps the brackets and the port.
struct WsUrl {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  std::string port;  // the named port or the scheme's
  std::string host_header;
  std::string target;  // path and query
};

Result<WsUrl> parse_ws_url(std::string_view url) {
  // Spaces, control characters and non-ASCII bytes are refused because host and target go into the
  // upgrade request as they are.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) return Error{"URL not valid: " + std::string(url)};
  }
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return Error{"URL not valid: " + std::string(url)};
  const std::string_view scheme = url.substr(0, sep);
  WsUrl u;
  if (scheme == "wss") {
    u.tls = true;
  } else if (scheme != "ws") {
    return Error{"URL scheme not supported: " + std::string(scheme)};
  }
  // The one reading of where the host ends, shared with the cloud client's checks.
  const auto found = url_authority(url);
  if (!found) return Error{"URL not valid: " + std::string(url)};
  const std::string_view authority = *found;
  // This offset holds only while url_authority returns the text right after the "://". A rest of
  // /a?b#c becomes /a?b, since a fragment is not sent to a server, and a rest of ?b becomes /?b.
  std::string target(url.substr(sep + 3 + authority.size()));
  if (const size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  u.target = std::move(target);
  u.host_header = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error{"URL not valid: " + std::string(url)};
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error{"URL not valid: " + std::string(url)};
      port = after.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return Error{"URL has no host: " + std::string(url)};
  if (!port.empty()) {
    // The length test comes first and keeps atoi within range: 65536 fails on its value, 100000 on
    // its length.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::atoi(std::string(port).c_str()) > 65535) {
      return Error{"URL not valid: " + std::string(url)};
    }
    u.port = std::string(port);
  } else {
    u.port = u.tls ? "443" : "80";
  }
  return u;
}

// A redirect target as a WebSocket URL: relative to the current one, or absolute with ws(s) or
// http(s) (the same transport under the HTTP names).
Result<WsUrl> redirect_url(const WsUrl& from, std::string_view location) {
  // A path such as /x keeps the scheme, host and port of the current URL. Two leading slashes
  // would name another host, so such a target goes on to parse_ws_url, which refuses it for want
  // of a ws or wss scheme.
  if (!location.empty() && location.front() == '/' && (location.size() < 2 || location[1] != '/')) {
    WsUrl u = from;
    u.target = std::string(location);
    return u;
  }
  std::string loc(location);
  if (loc.rfind("https://", 0) == 0)
    loc.replace(0, 5, "wss");
  else if (loc.rfind("http://", 0) == 0)
    loc.replace(0, 4, "ws");
  return parse_ws_url(loc);
}

// A line break in the token would end its header early and start another, so control characters
// except tab are refused. Bytes from 0x80 up pass.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string describe(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

struct LiveConnection::Impl {
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_client};
  // At most one of the two streams exists, and open_once chooses which. with_ws and socket() fall
  // back to plain without a check, so neither may be called before a stream is there.
  std::optional<PlainWs> plain;
  std::optional<TlsWs> secure;
  LiveTimeouts timeouts;
  beast::flat_buffer rbuf;
  // True from the start of a read until receive() hands out its result, since Beast allows one
  // read at a time. read_done can turn true earlier, while send_text runs the context.
  bool read_pending = false;
  bool read_done = false;
  boost::system::error_code read_ec;

  template <class F>
  auto with_ws(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  tcp::socket& socket() {
    if (secure) return beast::get_lowest_layer(*secure).socket();
    return beast::get_lowest_layer(*plain).socket();
  }

  // Runs handlers until `done` or the deadline; false on time-out or when nothing is left to run.
  bool run_until(const bool& done, Clock::time_point deadline) {
    while (!done) {
      // A context that ran out of work stays stopped and runs nothing until it is restarted.
      if (ioc.stopped()) ioc.restart();
      if (Clock::now() >= deadline) return false;
      // One operation may need many handlers, so the loop goes on until the last one sets done. A
      // run that only reached the deadline leaves the context unstopped, and the test above ends
      // the loop.
      if (ioc.run_one_until(deadline) == 0 && !done && ioc.stopped() && Clock::now() < deadline) {
        return false;  // no work left: the awaited handler cannot come
      }
    }
    return true;
  }

  // Tears the socket down and lets the cancelled handlers finish.
  void abort() {
    // Handlers started by send_text, close and open_once write to locals of those functions, so
    // they must run before the functions return. Closing the socket completes them with an error,
    // and without the restart a stopped context would leave run_for at once.
    boost::system::error_code ignored;
    socket().close(ignored);
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(100));
  }
};

LiveConnection::LiveConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LiveConnection::~LiveConnection() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->socket().close(ignored);
}

LiveReceive LiveConnection::receive() {
  Impl& im = *impl_;
  // After a time-out the earlier read is still under way, so this call waits for it instead of
  // starting another. Its handler can hold a reference to Impl, which stays at one place on the
  // heap.
  if (!im.read_pending) {
    im.read_pending = true;
    im.read_done = false;
    // async_read appends to the buffer, so the previous message has to go first.
    im.rbuf.clear();
    im.with_ws([&im](auto& ws) {
      ws.async_read(im.rbuf, [&im](boost::system::error_code ec, size_t) {
        im.read_ec = ec;
        im.read_done = true;
      });
    });
  }
  if (!im.run_until(im.read_done, Clock::now() + im.timeouts.receive) && !im.read_done) {
    return {LiveReceive::Kind::Timeout, {}};
  }
  im.read_pending = false;
  if (im.read_ec == websocket::error::closed) return {LiveReceive::Kind::Closed, {}};
  if (im.read_ec == websocket::error::message_too_big)
    return {LiveReceive::Kind::Failed, std::string(kLiveMessageTooBig)};
  if (im.read_ec) return {LiveReceive::Kind::Failed, describe(im.read_ec)};
  const bool text = im.with_ws([](auto& ws) { return ws.got_text(); });
  if (!text) return {LiveReceive::Kind::OtherData, {}};
  return {LiveReceive::Kind::Text, beast::buffers_to_string(im.rbuf.data())};
}

// The write uses the caller's bytes without a copy, which works because the call blocks until the
// write ends or abort() has closed the socket. After a time-out the connection is therefore of no
// more use.
Result<void> LiveConnection::send_text(std::string_view text) {
  Impl& im = *impl_;
  bool done = false;
  boost::system::error_code ec;
  im.with_ws([&](auto& ws) {
    ws.text(true);
    ws.async_write(asio::buffer(text.data(), text.size()), [&](boost::system::error_code e, size_t) {
      ec = e;
      done = true;
    });
  });
  if (!im.run_until(done, Clock::now() + im.timeouts.send)) {
    im.abort();
    return Error{"sending to the live relay timed out"};
  }
  if (ec) return Error{describe(ec)};
  return {};
}

void LiveConnection::close() {
  Impl& im = *impl_;
  bool done = false;
  im.with_ws([&](auto& ws) {
    // Beast's close operation also waits for the peer's close frame and may outlast close_flush;
    // abort() then ends it, along with a read still pending.
    ws.async_close(websocket::close_reason{}, [&done](boost::system::error_code) { done = true; });
  });
  (void)im.run_until(done, Clock::now() + im.timeouts.close_flush);
  im.abort();
}

namespace {

// One opening attempt against `url`: connect, TLS, upgrade. On a redirect answer, its Location.
struct OpenOutcome {
  std::optional<std::string> location;
};

// All steps share one deadline: if resolving, connecting and TLS take 7 of 10 seconds, the upgrade
// has 3 left. A result without a location means the connection is open; a redirect is returned as
// a success for live_connect to judge.
Result<OpenOutcome> open_once(LiveConnection::Impl& im, const WsUrl& url, const std::string& authorization,
                              Clock::time_point deadline) {
  im.plain.reset();
  im.secure.reset();
  im.ioc.restart();

  tcp::resolver resolver(im.ioc);
  bool done = false;
  boost::system::error_code ec;
  tcp::resolver::results_type addrs;
  resolver.async_resolve(url.host, url.port, [&](boost::system::error_code e, tcp::resolver::results_type r) {
    ec = e;
    addrs = std::move(r);
    done = true;
  });
  if (!im.run_until(done, deadline)) {
    // No stream exists yet, so abort() cannot be used, but the resolver's handler must still run
    // before the locals it writes to are gone.
    resolver.cancel();
    im.ioc.restart();
    im.ioc.run_for(std::chrono::milliseconds(100));
    return Error{"resolving " + url.host + " timed out"};
  }
  if (ec) return Error{"can't resolve " + url.host + ": " + describe(ec)};

  if (url.tls) {
    im.secure.emplace(im.ioc, im.tls);
  } else {
    im.plain.emplace(im.ioc);
  }
  done = false;
  im.with_ws([&](auto& ws) {
    asio::async_connect(beast::get_lowest_layer(ws).socket(), addrs,
                        [&](boost::system::error_code e, const tcp::endpoint&) {
                          ec = e;
                          done = true;
                        });
  });
  if (!im.run_until(done, deadline)) {
    im.abort();
    return Error{"connecting to " + url.host_header + " timed out"};
  }
  if (ec) return Error{"can't connect to " + url.host_header + ": " + describe(ec)};
  im.socket().set_option(tcp::no_delay(true), ec);
  if (ec) return Error{"can't set TCP_NODELAY: " + describe(ec)};

  if (url.tls) {
    auto& stream = im.secure->next_layer();
    // The name and the callback must be set before the handshake: the first tells the server which
    // certificate is wanted, the second checks that the one received belongs to this host.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
      return Error{"TLS: can't set the server name"};
    }
    stream.set_verify_callback(ssl::host_name_verification(url.host));
    done = false;
    stream.async_handshake(ssl::stream_base::client, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!im.run_until(done, deadline)) {
      im.abort();
      return Error{"TLS handshake with " + url.host_header + " timed out"};
    }
    if (ec) return Error{"TLS handshake with " + url.host_header + " failed: " + ec.message()};
  }

  websocket::response_type res;
  done = false;
  im.with_ws([&](auto& ws) {
    ws.read_message_max(kLiveMessageMaxBytes);
    ws.set_option(websocket::stream_base::decorator([&authorization](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      req.set(http::field::authorization, authorization);
    }));
    ws.async_handshake(res, url.host_header, url.target, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
  });
  if (!im.run_until(done, deadline)) {
    im.abort();
    return Error{"the live relay did not answer the opening request in time"};
  }
  if (!ec) return OpenOutcome{};
  // An answer other than a valid 101 sets ec, yet res still holds the response, so its status can
  // tell a redirect from a refusal.
  const unsigned status = res.result_int();
  if (status >= 300 && status <= 399) {
    auto loc = res.find(http::field::location);
    if (loc == res.end()) return Error{"the live relay answered " + std::to_string(status) + " without a Location"};
    return OpenOutcome{std::string(loc->value())};
  }
  if (status != 0 && status != 101) {
    return Error{"the live relay refused the connection: HTTP " + std::to_string(status)};
  }
  return Error{"WebSocket handshake failed: " + ec.message()};
}

}  // namespace

Result<std::unique_ptr<LiveConnection>> live_connect(std::string_view base_url, std::string_view token,
                                                     std::string_view account_id, std::string_view role,
                                                     const LiveTimeouts& timeouts) {
  VELOMARK_TRY(url, parse_ws_url(live_ws_url(base_url, account_id, role)));
  std::string authorization = "Bearer " + std::string(token);
  if (!header_value_ok(authorization)) return Error{std::string(kInvalidToken)};

  auto im = std::make_unique<LiveConnection::Impl>();
  im->timeouts = timeouts;
  boost::system::error_code ec;
  im->tls.set_default_verify_paths(ec);
  // Set before open_once creates a stream, because a TLS stream takes its verify mode from the
  // context when it is built.
  im->tls.set_verify_mode(ssl::verify_peer);

  WsUrl current = *url;
  // Three redirects are followed and a fourth is an error. That makes four attempts at most, each
  // with a fresh deadline, or about 40 s by default.
  for (int redirects = 0;; ++redirects) {
    // The token goes in the clear only to this computer.
    if (!current.tls && !is_loopback_host(current.host)) {
      return Error{"refusing to send the token over plain ws:// to " + current.host};
    }
    const auto deadline = Clock::now() + timeouts.open;
    VELOMARK_TRY(outcome, open_once(*im, current, authorization, deadline));
    if (!outcome->location) break;
    if (redirects == 3) return Error{"too many redirects"};
    // The parts are compared as text below. Default ports are filled in by then, so a wss redirect
    // naming 443 matches a URL without a port.
    VELOMARK_TRY(next, redirect_url(current, *outcome->location));
    // The token must not reach another host, nor drop from TLS to plain.
    if (next->tls != current.tls || next->host != current.host || next->port != current.port) {
      return Error{"the live relay redirected to another address: " + *outcome->location};
    }
    current = std::move(*next);
  }
  return std::make_unique<LiveConnection>(std::move(im));
}

}  // namespace velomark
