#pragma once
// A scriptable stand-in for the Velomark cloud, for tests and the browser tests: HTTP/1.1 (or
// HTTPS with a given certificate) on an ephemeral 127.0.0.1 port, plus an "other host" listener that
// catches anything sent where it must not go. Every request is recorded byte for byte; answers
// come from scripts queued per route, else from the built-in routes that keep a small store
// (sessions, laps with their traces, preferences) the way the real service would.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velomark::fake {

struct RecordedRequest {
  int64_t at_ms = 0;     // Unix ms when the request was complete
  std::string listener;  // "main" or "other"
  std::string method;
  std::string target;                     // as sent: "/api/sync", or "http://host:port/api/sync" through a proxy
  std::vector<std::string> header_lines;  // raw, without the line end ("Authorization: Bearer ")
  std::string body;                       // raw bytes

  // The value of the first header of that name (case-insensitive), from after ":" and the spaces
  // that follow it; trailing spaces are kept.
  std::optional<std::string> header(std::string_view name) const;
  // The target's path without query, also for the absolute form a proxy receives.
  std::string path() const;
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  // Sends the headers (Content-Length of the whole body) and this many body bytes, then waits
  // `stall` before the rest.
  std::optional<size_t> stall_after_bytes;
  std::chrono::milliseconds stall{0};
  bool reset = false;  // drop the connection with a reset instead of answering
  // Waits, after `delay`, until release_held() (or the server's end) before answering: keeps a
  // client's request open for as long as a test needs.
  bool hold = false;
  // Status, headers and body of the built-in route (which does its work, such as storing an
  // upload), delivered with this answer's delay, stall or reset.
  bool builtin = false;

  nlohmann::json to_json() const;
  static ScriptedAnswer from_json(const nlohmann::json& j);
};

struct StoredTrace {
  std::string gzip;  // the bytes as received
  std::string text;  // inflated
};

class FakeCloud {
 public:
  struct Options {
    // HTTPS on the main listener with this certificate chain and key (PEM files).
    std::string tls_cert_file;
    std::string tls_key_file;
    bool other_host = true;
    // False: traces are still inflated and checked, but only their sizes are kept (benchmarks).
    bool keep_traces = true;
    // False: requests are recorded without their bodies (benchmarks).
    bool record_bodies = true;
  };

  FakeCloud();
  explicit FakeCloud(Options options);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  uint16_t port() const;
  uint16_t other_port() const;
  std::string url() const;        // "http://127.0.0.1:PORT" (https:// with TLS)
  std::string other_url() const;  // "http://127.0.0.1:PORT"

  // Queues an answer for a route, "METHOD /path" ("POST /api/sync"); a path ending in "*" matches
  // every path with that start. Queued answers are used once each, in order, before the built-in
  // route; `times` queues the same answer that many times.
  void script(const std::string& route, ScriptedAnswer answer, int times = 1);
  // Answers the route with this from now on (after its queue), instead of the built-in route.
  void set_route(const std::string& route, ScriptedAnswer answer);
  void clear_scripts();

  // The token the API routes accept ("Bearer " + it); empty: any token, or none.
  void require_token(std::string token);
  // An account signed in with `token`: once any is added, the API routes accept only their tokens,
  // get-session answers the token's user, and each account keeps its own store (read with the
  // token as `account` below).
  void add_account(const std::string& token, const std::string& id, const std::string& email);
  // Lets every held answer go.
  void release_held();

  std::vector<RecordedRequest> requests() const;
  // Requests whose method matches (empty: any) and whose path starts with `path_prefix`.
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path_prefix) const;
  size_t request_count() const;
  // Waits until at least `count` requests were recorded; false on time-out.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();

  // The store the built-in routes keep: without accounts the one store, else the account's.
  std::map<std::string, nlohmann::json> sessions(const std::string& account = {}) const;
  std::map<std::string, nlohmann::json> laps(const std::string& account = {}) const;
  std::map<std::string, nlohmann::json> preferences(const std::string& account = {}) const;
  std::map<std::string, StoredTrace> traces(const std::string& account = {}) const;
  nlohmann::json store_json() const;
  void clear_store();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Inflates one gzip member; nullopt when the bytes are not gzip.
std::optional<std::string> gunzip(std::string_view bytes);

}  // namespace velomark::fake
