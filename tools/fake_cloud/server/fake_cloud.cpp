/*
 * Runs an HTTP/1.1 server on loopback ports, records what clients send and replies with scripted
 * or built-in answers. An accept thread per listener starts a thread for each connection, where
 * serve() parses requests and gets the answer from control_route() for "/_fake/" paths or from
 * pick_answer(), which tries queued scripts, then fixed routes, then builtin_route(). Scripts,
 * recordings, stores and accounts are shared by these threads and the public methods under the
 * mutex mu, and cv wakes those who wait for a request, a release or the stop. The destructor
 * relies on a strict order: set the stop flag, wake the waiters, shut the sockets down, join.
 */
#include "fake_cloud/server/fake_cloud.h"

#include "fake_cloud/server/community.h"
#include "fake_cloud/server/remote_laps.h"

#include <utility>  // before any networking header that needs std::exchange

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velomark::fake {

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char above 127 may be, hence the
  // cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // Keeps the status line well formed for codes not listed: 405 goes out as "405 Status", and
      // clients go by the number.
      return "Status";
  }
}

ScriptedAnswer json_answer(int status, const nlohmann::json& body) {
  ScriptedAnswer a;
  a.status = status;
  a.headers.push_back({"Content-Type", "application/json"});
  // Recorded bodies may be gzip: bytes that are not UTF-8 are replaced, not fatal.
  a.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return a;
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  // Null on a plain connection; both methods below choose between TLS and the bare socket by it.
  SSL* ssl = nullptr;

  // Gives the number of bytes read, or zero or less at the end of the stream and on errors, which
  // the caller treats alike.
  ssize_t read_some(char* buf, size_t n) {
    if (ssl) {
      const int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    for (;;) {
      const ssize_t r = ::recv(fd, buf, n, 0);
      // A signal that interrupts the call must not look like a client that hung up.
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }
  // Loops because one send may take just a part of the data. MSG_NOSIGNAL turns a closed peer into
  // an error on the plain path; SSL_write has no such flag and depends on the constructor ignoring
  // SIGPIPE.
  bool write_all(std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t w;
      if (ssl) {
        const int r = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
        w = r > 0 ? r : -1;
      } else {
        w = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
      }
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }
};

int listen_loopback(uint16_t& port_out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake cloud: socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, so several servers can run side by side;
  // getsockname() below reads the choice back.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("fake cloud: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_out = ntohs(addr.sin_port);
  return fd;
}

bool route_matches(const std::string& route, const std::string& method, const std::string& path) {
  const size_t sp = route.find(' ');
  if (sp == std::string::npos || route.substr(0, sp) != method) return false;
  std::string_view pattern = std::string_view(route).substr(sp + 1);
  if (!pattern.empty() && pattern.back() == '*')
    return std::string_view(path).substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
  return pattern == path;
}

}  // namespace

// Names are compared without case and the first matching line wins. Blanks before the value are
// skipped, and a header with no value gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& line : header_lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || lower(std::string_view(line).substr(0, colon)) != want) continue;
    size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
  }
  return std::nullopt;
}

std::string RecordedRequest::path() const {
  std::string_view t = target;
  if (const size_t scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
    const size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  return std::string(t.substr(0, t.find_first_of("?#")));
}

nlohmann::json ScriptedAnswer::to_json() const {
  nlohmann::json j;
  j["status"] = status;
  j["headers"] = headers;
  j["body"] = body;
  j["delayMs"] = delay.count();
  // Written just when set, because zero has a meaning of its own: the head goes out, then the
  // stall comes before the first byte of the body.
  if (stall_after_bytes) j["stallAfterBytes"] = *stall_after_bytes;
  j["stallMs"] = stall.count();
  j["reset"] = reset;
  j["hold"] = hold;
  j["builtin"] = builtin;
  return j;
}

// Reads the keys that to_json() writes and fills in defaults for missing ones, so an empty object
// is a plain 200 with no body.
ScriptedAnswer ScriptedAnswer::from_json(const nlohmann::json& j) {
  ScriptedAnswer a;
  a.status = j.value("status", 200);
  if (j.contains("headers")) {
    const auto& h = j["headers"];
    if (h.is_object()) {
      for (auto it = h.begin(); it != h.end(); ++it) a.headers.push_back({it.key(), it.value().get<std::string>()});
    } else {
      // The form as a list of pairs keeps the order and repeated names, such as two Set-Cookie
      // headers, which a JSON object can't hold.
      for (const auto& pair : h) a.headers.push_back({pair.at(0).get<std::string>(), pair.at(1).get<std::string>()});
    }
  }
  // A body given as JSON is sent as its text, so a test can write an object without quoting it.
  if (j.contains("body")) a.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  a.delay = std::chrono::milliseconds(j.value("delayMs", 0));
  if (j.contains("stallAfterBytes")) a.stall_after_bytes = j["stallAfterBytes"].get<size_t>();
  a.stall = std::chrono::milliseconds(j.value("stallMs", 0));
  a.reset = j.value("reset", false);
  a.hold = j.value("hold", false);
  a.builtin = j.value("builtin", false);
  return a;
}

std::optional<std::string> gunzip(std::string_view bytes) {
  z_stream zs{};
  // 15 is zlib's largest window, and adding 16 makes it accept the gzip wrapper and no other.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Input that is cut short or empty ends here too: inflate() reports Z_BUF_ERROR once it can't
    // go on, so the loop doesn't spin.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    // avail_out is the space left over, so the difference is what this round produced.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  // Bytes after the end of the stream make the input invalid: three extra ones leave avail_in at 3
  // and the result is nullopt.
  const bool whole = zs.avail_in == 0;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

// What the built-in routes keep for one account (or for everyone, without accounts).
struct Store {
  // Sessions and laps are kept by uuid, preferences by their key and traces by the uuid of their
  // lap. sync_route() unpacks the four members by position, so their order must stay.
  std::map<std::string, nlohmann::json> sessions, laps, preferences;
  std::map<std::string, StoredTrace> traces;

  void clear() {
    sessions.clear();
    laps.clear();
    preferences.clear();
    traces.clear();
  }
};

struct Account {
  std::string id;
  std::string email;
  // Apart from Impl::store, so what is synced with one token does not show up under another.
  Store store;
};

struct FakeCloud::Impl {
  Options options;
  SSL_CTX* ssl_ctx = nullptr;
  int main_fd = -1, other_fd = -1;
  uint16_t main_port = 0, other_port = 0;
  // Atomic because the accept and connection loops read it without mu.
  std::atomic<bool> stopping{false};
  std::vector<std::thread> acceptors;

  // Guards the fields from recorded down to remote. conn_mu guards conns, and no code here holds
  // both at once.
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // new requests; stop
  std::vector<RecordedRequest> recorded;
  std::map<std::string, std::deque<ScriptedAnswer>> queued;
  std::map<std::string, ScriptedAnswer> fixed;
  std::string required_token;
  Store store;
  std::map<std::string, Account> accounts;  // by token
  uint64_t releases = 0;                    // raised by release_held()
  Community community;
  RemoteLaps remote;

  std::mutex conn_mu;
  // Socket and thread of each connection; the socket becomes -1 once serve() has closed it. A
  // thread can't join itself, so finished ones stay listed until the destructor joins them.
  std::list<std::pair<int, std::thread>> conns;

  // Sleeps unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    // wait_for() returns the condition, true when stopping, hence the negation. New requests
    // notify the same cv, and the condition sends this thread back to sleep after them.
    return !cv.wait_for(lk, d, [&] { return stopping.load(); });
  }
  // Waits for a release after `ticket`; false when the server stopped first.
  bool hold_until_released(uint64_t ticket) {
    std::unique_lock lk(mu);
    // Compares a count instead of a flag, so one release frees all who wait and one that came
    // before the wait is not lost.
    cv.wait(lk, [&] { return stopping.load() || releases != ticket; });
    return !stopping;
  }

  // The account the request's bearer token names; nullptr without accounts or for another token.
  // The caller holds `mu`.
  Account* account_of(const RecordedRequest& req) {
    auto auth = req.header("Authorization");
    if (!auth || auth->rfind("Bearer ", 0) != 0) return nullptr;
    // Seven is the length of "Bearer ": "Bearer t1" looks up "t1". The pointer leads into the map
    // and must not be used after mu is let go.
    auto it = accounts.find(auth->substr(7));
    return it == accounts.end() ? nullptr : &it->second;
  }
  // Requests without an account share the common store. The caller holds mu for as long as it uses
  // the reference.
  Store& store_of(const RecordedRequest& req) {
    Account* a = account_of(req);
    return a ? a->store : store;
  }
  // The account is named by its token, the key of the map, and not by its id. An empty name means
  // the common store.
  const Store* find_store(const std::string& account) const {
    if (account.empty()) return &store;
    auto it = accounts.find(account);
    return it == accounts.end() ? nullptr : &it->second.store;
  }

  void accept_loop(int listen_fd, std::string name, bool tls) {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A client that gave up before it was accepted must not end the listener. Other errors do,
        // among them the one that follows the destructor's shutdown().
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      if (stopping) {
        ::close(fd);
        return;
      }
      // Sends small pieces at once instead of gathering them, so the first part of a stalled
      // answer leaves before the pause.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Locked before the thread starts: serve() needs the same lock to clean up, so it can't look
      // for its entry before that entry is in the list.
      std::lock_guard lk(conn_mu);
      conns.emplace_back(fd, std::thread([this, fd, name, tls] { serve(fd, name, tls); }));
    }
  }

  void serve(int fd, const std::string& listener, bool tls) {
    Conn c;
    c.fd = fd;
    if (tls) {
      c.ssl = SSL_new(ssl_ctx);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) <= 0) {
        SSL_free(c.ssl);
        return;  // the client refused us (unknown CA, wrong name): nothing to record
      }
    }
    // Lives across requests, since a read may bring the start of the next one along with the end
    // of this one.
    std::string buf;
    char chunk[65536];
    auto fill = [&]() {
      const ssize_t n = c.read_some(chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    };
    while (!stopping) {
      size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) goto done;
      {
        RecordedRequest req;
        req.listener = listener;
        std::string head = buf.substr(0, head_end);
        buf.erase(0, head_end + 4);
        size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        // The target lies between the first and the last space: in "GET /x HTTP/1.1" they are at 3
        // and 6, which leaves the two characters "/x". With fewer than two spaces the connection
        // ends without an answer.
        const size_t s1 = request_line.find(' ');
        const size_t s2 = request_line.rfind(' ');
        if (s1 == std::string::npos || s2 <= s1) break;
        req.method = request_line.substr(0, s1);
        req.target = request_line.substr(s1 + 1, s2 - s1 - 1);
        while (line_end != std::string::npos) {
          const size_t next = head.find("\r\n", line_end + 2);
          req.header_lines.push_back(
              head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2));
          line_end = next;
        }
        const auto length = req.header("Content-Length");
        const auto encoding = req.header("Transfer-Encoding");
        // Chunked encoding goes before Content-Length when a request has both.
        if (encoding && lower(*encoding).find("chunked") != std::string::npos) {
          for (;;) {
            size_t eol;
            while ((eol = buf.find("\r\n")) == std::string::npos)
              if (!fill()) goto done;
            // Sizes are hexadecimal, "1a" being 26, and stoul() stops at a ';', which skips chunk
            // extensions.
            const size_t size = std::stoul(buf.substr(0, eol), nullptr, 16);
            buf.erase(0, eol + 2);
            // The two extra bytes are the line break after the data. It is waited for as well, or
            // it would be taken for the next size line.
            while (buf.size() < size + 2)
              if (!fill()) goto done;
            req.body.append(buf, 0, size);
            buf.erase(0, size + 2);
            if (size == 0) break;
          }
        } else if (length) {
          const size_t want = std::stoul(*length);
          while (buf.size() < want)
            if (!fill()) goto done;
          req.body = buf.substr(0, want);
          buf.erase(0, want);
        }
        req.at_ms = now_ms();

        // Control paths count on the main listener alone and are not recorded, so driving the
        // server does not change the request counts.
        const bool control = listener == "main" && req.path().rfind("/_fake/", 0) == 0;
        ScriptedAnswer answer;
        uint64_t hold_ticket = 0;
        if (control) {
          answer = control_route(req);
        } else {
          {
            std::lock_guard lk(mu);
            // Recorded before the answer is chosen or delayed, so wait_for_requests() can return
            // while the client still waits.
            recorded.push_back(req);
            // Swapping frees the memory of the recorded copy; req keeps its body for the routes
            // below.
            if (!options.record_bodies) std::string().swap(recorded.back().body);
            // A release that comes once the request is seen lets it go, however late its answer waits.
            hold_ticket = releases;
          }
          cv.notify_all();
          // The other host ignores scripts and stores and replies with an empty JSON object.
          answer = listener == "other" ? json_answer(200, nlohmann::json::object()) : pick_answer(req);
        }
        if (answer.delay.count() > 0 && !pause(answer.delay)) goto done;
        if (answer.hold && !hold_until_released(hold_ticket)) goto done;
        if (answer.reset) {
          // Lingering with a time of zero makes the later close() send a reset instead of an
          // orderly end.
          linger lg{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
          goto done;
        }
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
        bool has_type = false;
        for (const auto& [k, v] : answer.headers) {
          out += k + ": " + v + "\r\n";
          has_type = has_type || lower(k) == "content-type";
        }
        if (!has_type && !answer.body.empty()) out += "Content-Type: text/plain; charset=utf-8\r\n";
        // Lets pages served from another origin read the answer.
        out += "Access-Control-Allow-Origin: *\r\n";
        // Answers with 204 and 304 carry no body by definition. For the rest the length tells the
        // client where the body ends, as the connection stays open.
        if (answer.status != 204 && answer.status != 304)
          out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        out += "\r\n";
        if (answer.stall_after_bytes) {
          // The head has already promised the full length, so the client sees a body that stops
          // midway. A mark past the end is cut down: 10 for a body of 4 sends all 4, then pauses.
          const size_t first = std::min(*answer.stall_after_bytes, answer.body.size());
          if (!c.write_all(out + answer.body.substr(0, first))) goto done;
          if (!pause(answer.stall)) goto done;
          if (!c.write_all(std::string_view(answer.body).substr(first))) goto done;
        } else if (!c.write_all(out + answer.body)) {
          goto done;
        }
        auto conn_header = req.header("Connection");
        // HTTP/1.1 keeps connections open unless told otherwise, so the loop goes on to the next
        // request without this header.
        if (conn_header && lower(*conn_header) == "close") break;
      }
    }
  done:
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    std::lock_guard lk(conn_mu);
    // Closing and marking with -1 happen under one lock, so the destructor can't shut down a
    // number that the system has since given to another socket.
    for (auto& [cfd, th] : conns)
      if (cfd == fd) {
        ::close(fd);
        cfd = -1;
      }
  }

  ScriptedAnswer pick_answer(const RecordedRequest& req) {
    const std::string path = req.path();
    std::optional<ScriptedAnswer> scripted;
    {
      std::lock_guard lk(mu);
      for (auto& [route, q] : queued) {
        if (q.empty() || !route_matches(route, req.method, path)) continue;
        scripted = std::move(q.front());
        q.pop_front();
        break;
      }
      if (!scripted)
        for (const auto& [route, a] : fixed)
          if (route_matches(route, req.method, path)) {
            scripted = a;
            break;
          }
    }
    // Called after mu is let go, because builtin_route() locks it again and std::mutex is not
    // recursive.
    if (!scripted) return builtin_route(req, path);
    // Runs the real route, with its effects on the store, and sends its result with the scripted
    // delay, stall, hold or reset.
    if (scripted->builtin) {
      ScriptedAnswer real = builtin_route(req, path);
      scripted->status = real.status;
      scripted->headers = real.headers;
      scripted->body = real.body;
    }
    return *scripted;
  }

  // Two separate checks, and both must pass: with accounts the token must name one, and with a
  // required token the header must equal it. With neither set, a request without a header passes.
  bool token_ok(const RecordedRequest& req) {
    std::lock_guard lk(mu);
    if (!accounts.empty() && !account_of(req)) return false;
    if (required_token.empty()) return true;
    auto auth = req.header("Authorization");
    return auth && *auth == "Bearer " + required_token;
  }

  ScriptedAnswer builtin_route(const RecordedRequest& req, const std::string& path) {
    const std::string& m = req.method;
    // Comes before the token check because browsers send their preflight requests without the
    // Authorization header.
    if (m == "OPTIONS") {
      ScriptedAnswer a;
      a.status = 204;
      a.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE"},
                   {"Access-Control-Allow-Headers", "Authorization, Content-Type"}};
      return a;
    }
    if (m == "POST" && path == "/api/auth/device/code") {
      return json_answer(200, {{"device_code", "fake-device-code"},
                               {"user_code", "ABCD-EFGH"},
                               {"verification_uri", "https://cloud.example/device"},
                               {"verification_uri_complete", "https://cloud.example/device?code=ABCD-EFGH"},
                               {"expires_in", 600},
                               {"interval", 1}});
    }
    // Sign-in stays pending here; a test that wants it to finish scripts this route. Both device
    // routes stand before the token check, as the client has no token yet.
    if (m == "POST" && path == "/api/auth/device/token") return json_answer(400, {{"error", "authorization_pending"}});
    const size_t query_at = req.target.find('?');
    const std::string with_query = query_at == std::string::npos ? path : path + req.target.substr(query_at);
    if (path.rfind("/api/public/", 0) == 0) {
      std::lock_guard lk(mu);
      if (auto r = remote.answer(m, with_query)) return json_answer(r->status, r->body);
      auto a = community.answer(m, with_query, req.body);
      return a ? json_answer(a->status, a->body) : json_answer(404, {{"error", "Not found"}});
    }
    if (path.rfind("/api/", 0) == 0 && !token_ok(req)) return json_answer(401, {{"error", "Not signed in"}});
    {
      // The block ends the lock before the routes below, which take mu themselves. remote is asked
      // first, so its answer wins where both know a route.
      std::lock_guard lk(mu);
      if (auto r = remote.answer(m, with_query)) return json_answer(r->status, r->body);
      if (auto a = community.answer(m, with_query, req.body)) return json_answer(a->status, a->body);
    }
    if (m == "POST" && path == "/api/auth/sign-out") return json_answer(200, {{"ok", true}});
    if (m == "GET" && path == "/api/auth/get-session") {
      std::lock_guard lk(mu);
      const Account* a = account_of(req);
      return json_answer(200, {{"user",
                                {{"id", a ? a->id : std::string("fake-user")},
                                 {"email", a ? a->email : std::string("driver@example.com")}}}});
    }
    if (m == "POST" && path == "/api/sync") return sync_route(req);
    // "/api/laps/" has 10 characters and "/trace" has 6, so more than 16 means a uuid that isn't
    // empty. "/api/laps/ab/trace" has 18, which leaves 2 from position 10: "ab".
    if (m == "PUT" && path.rfind("/api/laps/", 0) == 0 && path.size() > 16 &&
        path.substr(path.size() - 6) == "/trace") {
      const std::string uuid = path.substr(10, path.size() - 16);
      // Unpacked before mu is taken, so a large trace does not hold up other connections.
      auto text = gunzip(req.body);
      if (!text) return json_answer(400, {{"error", "not gzip"}});
      std::lock_guard lk(mu);
      auto& traces = store_of(req).traces;
      // Without keep_traces just the sizes are stored, as text: 300 packed bytes that hold 1000
      // leave "300" and "1000", enough to see that the trace came.
      if (options.keep_traces)
        traces[uuid] = {req.body, std::move(*text)};
      else
        traces[uuid] = {std::to_string(req.body.size()), std::to_string(text->size())};
      return json_answer(200, {{"ok", true}});
    }
    if (m == "POST" && path == "/api/shares") {
      nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.contains("lapUuid")) return json_answer(400, {{"error", "lapUuid missing"}});
      return json_answer(200, {{"slug", "fake-share"}});
    }
    return json_answer(404, {{"error", "Not found"}});
  }

  ScriptedAnswer sync_route(const RecordedRequest& req) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return json_answer(400, {{"error", "body is not JSON"}});
    // All four lists are checked before the first write, so a request refused here leaves the
    // store as it was.
    for (const char* member : {"sessions", "laps", "preferences", "deletions"})
      if (!body.contains(member) || !body[member].is_array())
        return json_answer(400, {{"error", std::string(member) + " missing"}});
    std::lock_guard lk(mu);
    // These names refer to the store itself, not to copies, so the lock has to last until the end.
    auto& [sessions, laps, preferences, traces] = store_of(req);
    for (const auto& s : body["sessions"]) sessions[s.at("uuid").get<std::string>()] = s;
    for (const auto& l : body["laps"]) laps[l.at("uuid").get<std::string>()] = l;
    for (const auto& p : body["preferences"]) preferences[p.at("key").get<std::string>()] = p;
    // Deletions run last: an item both sent and deleted in the same request ends up gone. An
    // unknown uuid is no error.
    for (const auto& d : body["deletions"]) {
      const std::string uuid = d.at("uuid").get<std::string>();
      if (d.at("kind") == "session") {
        sessions.erase(uuid);
        // Deleting a session takes its laps and their traces along. The trace goes first, because
        // its key is read from the lap's entry, and erase() returns the next iterator to go on
        // from.
        for (auto it = laps.begin(); it != laps.end();) {
          if (it->second.value("sessionUuid", "") == uuid) {
            traces.erase(it->first);
            it = laps.erase(it);
          } else {
            ++it;
          }
        }
      } else {
        // Kinds other than "session" are treated as a lap.
        laps.erase(uuid);
        traces.erase(uuid);
      }
    }
    return json_answer(200, {{"ok", true}});
  }

  // The caller holds mu. Covers the common store and leaves out those of the accounts.
  nlohmann::json store_json_locked() const {
    nlohmann::json j;
    j["sessions"] = store.sessions;
    j["laps"] = store.laps;
    j["preferences"] = store.preferences;
    // Starts as an object so that a store without traces gives {} and not null.
    nlohmann::json t = nlohmann::json::object();
    for (const auto& [uuid, trace] : store.traces) t[uuid] = trace.text;
    j["traces"] = t;
    return j;
  }

  // The browser tests drive the server through these.
  ScriptedAnswer control_route(const RecordedRequest& req) {
    const std::string path = req.path();
    nlohmann::json body = req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return json_answer(400, {{"error", "body is not JSON"}});
    // Held for the whole route, so the branches must use helpers that don't lock, such as
    // store_json_locked().
    std::lock_guard lk(mu);
    if (path == "/_fake/requests") {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& r : recorded)
        out.push_back({{"at", r.at_ms},
                       {"listener", r.listener},
                       {"method", r.method},
                       {"target", r.target},
                       {"path", r.path()},
                       {"headers", r.header_lines},
                       {"body", r.body}});
      return json_answer(200, out);
    }
    if (path == "/_fake/store") return json_answer(200, store_json_locked());
    if (path == "/_fake/script" && req.method == "POST") {
      const std::string route = body.value("route", "");
      const int times = body.value("times", 1);
      ScriptedAnswer a = ScriptedAnswer::from_json(body.value("answer", nlohmann::json::object()));
      // With "always" the answer stays and replaces an earlier one for that route; otherwise
      // "times" copies join the queue, one used up per matching request.
      if (body.value("always", false))
        fixed[route] = a;
      else
        for (int i = 0; i < times; ++i) queued[route].push_back(a);
      return json_answer(200, {{"ok", true}});
    }
    if (path == "/_fake/community" && req.method == "POST") {
      const CommunityAnswer a = community.seed(body);
      return json_answer(a.status, a.body);
    }
    if (path == "/_fake/remote" && req.method == "POST") {
      const CommunityAnswer a = remote.seed(body);
      return json_answer(a.status, a.body);
    }
    if (path == "/_fake/token" && req.method == "POST") {
      // A missing or empty token turns the check off again.
      required_token = body.value("token", "");
      return json_answer(200, {{"ok", true}});
    }
    // Goes further than clear_store(), since it drops the accounts themselves along with scripts
    // and recordings. Held answers keep waiting, as releases is left alone.
    if (path == "/_fake/reset" && req.method == "POST") {
      recorded.clear();
      queued.clear();
      fixed.clear();
      required_token.clear();
      store.clear();
      accounts.clear();
      community.clear();
      remote.clear();
      return json_answer(200, {{"ok", true}});
    }
    return json_answer(404, {{"error", "unknown control route"}});
  }
};

FakeCloud::FakeCloud() : FakeCloud(Options{}) {}

FakeCloud::FakeCloud(Options options) : impl_(std::make_unique<Impl>()) {
  // A client that hangs up mid-handshake must not end the process hosting the server.
  ::signal(SIGPIPE, SIG_IGN);
  Impl& im = *impl_;
  im.options = std::move(options);
  // Naming a certificate file is what switches the main listener to TLS.
  const bool tls = !im.options.tls_cert_file.empty();
  if (tls) {
    im.ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (!im.ssl_ctx || SSL_CTX_use_certificate_chain_file(im.ssl_ctx, im.options.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(im.ssl_ctx, im.options.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("fake cloud: could not load the certificate");
  }
  // The socket listens before the constructor returns, so port() and url() are valid at once and
  // early clients wait in the backlog.
  im.main_fd = listen_loopback(im.main_port);
  // The thread keeps a reference to the Impl on the heap, which the destructor frees after joining
  // it.
  im.acceptors.emplace_back([&im, tls] { im.accept_loop(im.main_fd, "main", tls); });
  if (im.options.other_host) {
    im.other_fd = listen_loopback(im.other_port);
    // Speaks plain HTTP even when the main listener uses TLS.
    im.acceptors.emplace_back([&im] { im.accept_loop(im.other_fd, "other", false); });
  }
}

FakeCloud::~FakeCloud() {
  Impl& im = *impl_;
  {
    // Set under mu so that a thread between testing its condition and falling asleep can't miss
    // the wake-up.
    std::lock_guard lk(im.mu);
    im.stopping = true;
  }
  im.cv.notify_all();
  // Shutting down wakes a blocked accept while the number stays taken; close() waits until the
  // threads that use it are joined.
  for (int fd : {im.main_fd, im.other_fd})
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  // Joined first, so that no connection is added once the list below is taken.
  for (auto& t : im.acceptors) t.join();
  for (int fd : {im.main_fd, im.other_fd})
    if (fd >= 0) ::close(fd);
  std::list<std::pair<int, std::thread>> conns;
  {
    std::lock_guard lk(im.conn_mu);
    for (auto& [fd, th] : im.conns)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins run without conn_mu: the threads take that lock on their way out, and
    // joining under it would hang.
    conns.swap(im.conns);
  }
  for (auto& [fd, th] : conns) th.join();
  // Freed last, after the threads that create their sessions from it have ended.
  if (im.ssl_ctx) SSL_CTX_free(im.ssl_ctx);
}

uint16_t FakeCloud::port() const { return impl_->main_port; }
// Stays 0 when options.other_host is off.
uint16_t FakeCloud::other_port() const { return impl_->other_port; }
std::string FakeCloud::url() const {
  return std::string(impl_->ssl_ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->main_port);
}
std::string FakeCloud::other_url() const { return "http://127.0.0.1:" + std::to_string(impl_->other_port); }

// Adds to what is already queued for the route, and these answers go before one from set_route()
// until they are used up.
void FakeCloud::script(const std::string& route, ScriptedAnswer answer, int times) {
  std::lock_guard lk(impl_->mu);
  for (int i = 0; i < times; ++i) impl_->queued[route].push_back(answer);
}

void FakeCloud::set_route(const std::string& route, ScriptedAnswer answer) {
  std::lock_guard lk(impl_->mu);
  impl_->fixed[route] = std::move(answer);
}

// Adding a token again replaces its account and empties that store. From the first account on,
// routes that need a sign-in refuse unknown tokens.
void FakeCloud::add_account(const std::string& token, const std::string& id, const std::string& email) {
  std::lock_guard lk(impl_->mu);
  impl_->accounts[token] = Account{id, email, {}};
}

// Frees the requests recorded up to now, even those still in their delay; one recorded later waits
// for the next call.
void FakeCloud::release_held() {
  {
    std::lock_guard lk(impl_->mu);
    ++impl_->releases;
  }
  impl_->cv.notify_all();
}

void FakeCloud::clear_scripts() {
  std::lock_guard lk(impl_->mu);
  impl_->queued.clear();
  impl_->fixed.clear();
}

void FakeCloud::require_token(std::string token) {
  std::lock_guard lk(impl_->mu);
  impl_->required_token = std::move(token);
}

// Returns a copy, so the caller can walk through it while the server goes on recording.
std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->recorded;
}

// An empty method matches all of them. The prefix is compared with the path without its query, and
// filtering works on a copy, so no lock is held here.
std::vector<RecordedRequest> FakeCloud::requests(std::string_view method, std::string_view path_prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if ((method.empty() || r.method == method) && r.path().rfind(path_prefix, 0) == 0) out.push_back(r);
  return out;
}

size_t FakeCloud::request_count() const {
  std::lock_guard lk(impl_->mu);
  return impl_->recorded.size();
}

// The count is a total since the recordings were last cleared, not since the call: with 2
// recorded, a count of 3 waits for one more. False means the time ran out.
bool FakeCloud::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->recorded.size() >= count; });
}

void FakeCloud::clear_requests() {
  std::lock_guard lk(impl_->mu);
  impl_->recorded.clear();
}

// This getter and the next three take the account's token, or an empty string for the common
// store, and return a copy; an unknown token gives an empty map.
std::map<std::string, nlohmann::json> FakeCloud::sessions(const std::string& account) const {
  std::lock_guard lk(impl_->mu);
  const Store* s = impl_->find_store(account);
  return s ? s->sessions : std::map<std::string, nlohmann::json>{};
}
std::map<std::string, nlohmann::json> FakeCloud::laps(const std::string& account) const {
  std::lock_guard lk(impl_->mu);
  const Store* s = impl_->find_store(account);
  return s ? s->laps : std::map<std::string, nlohmann::json>{};
}
std::map<std::string, nlohmann::json> FakeCloud::preferences(const std::string& account) const {
  std::lock_guard lk(impl_->mu);
  const Store* s = impl_->find_store(account);
  return s ? s->preferences : std::map<std::string, nlohmann::json>{};
}
std::map<std::string, StoredTrace> FakeCloud::traces(const std::string& account) const {
  std::lock_guard lk(impl_->mu);
  const Store* s = impl_->find_store(account);
  return s ? s->traces : std::map<std::string, StoredTrace>{};
}
nlohmann::json FakeCloud::store_json() const {
  std::lock_guard lk(impl_->mu);
  return impl_->store_json_locked();
}
// Empties the accounts' stores but keeps the accounts, so their tokens go on working; scripts and
// recordings stay as well.
void FakeCloud::clear_store() {
  std::lock_guard lk(impl_->mu);
  impl_->store.clear();
  for (auto& [token, account] : impl_->accounts) account.store.clear();
  impl_->community.clear();
  impl_->remote.clear();
}

}  // namespace velomark::fake
