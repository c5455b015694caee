/*
 * Sends HTTP requests through libcurl, one exchange at a time, and sorts the outcome into an
 * answer with a status or an error. make_cloud_client cleans the base URL, decides whether the
 * token may be kept and creates the CloudAgent, which reads its environment settings once.
 * cloud_send builds the URL and authorization and calls CloudAgent::perform for each hop,
 * following redirects itself so that the origin is checked before the token goes out again. During
 * an exchange the callbacks fill a Transfer on perform's stack, from which perform tells withheld,
 * failed, cut off and complete transfers apart.
 */
#include "cloud/cloud_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cloud/cloud_url.h"
#include "common/json_value_writer.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace velomark {

namespace {

// libcurl's global setup has to be finished before the first easy handle is made. call_once makes
// agents created at the same time on other threads wait for it.
void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A variable that is set but empty counts as unset, so callers go on to their next name or
// default.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool usable_proxy_url(const std::string& value) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  // The default scheme lets a bare host and port pass, and the second flag lets the parser accept
  // schemes it does not support itself; the list below then decides. The parsed form serves only
  // this check, and the proxy is set from the original string.
  if (curl_url_set(u, CURLUPART_URL, value.c_str(), CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
      for (const char* s : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
        if (std::strcmp(scheme, s) == 0) ok = true;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

std::chrono::milliseconds request_limit() {
  if (auto v = env_value(kEnvCloudTimeoutMs)) {
    char* end = nullptr;
    // The whole value must be a positive number: "1500" gives 1500 ms, while "1500ms", "0" and
    // "-5" fall back to kCloudRequestLimit.
    const long long ms = std::strtoll(v->c_str(), &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kCloudRequestLimit;
}

// State of one exchange, shared between perform and the libcurl callbacks through their user
// pointer. It must stay in place until curl_easy_perform returns.
struct Transfer {
  std::string body;
  bool read_body = true;
  bool overflow = false;
  long header_status = 0;
  // Set once the header block of a final answer is complete; perform then reports the status even
  // if the body fails.
  bool headers_done = false;
  const std::function<bool()>* before_send = nullptr;
  bool withheld = false;
};

// Runs once the connection is made, right before the request is written.
int on_prereq(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/, int /*primary*/, int /*local*/) {
  auto* t = static_cast<Transfer*>(user);
  bool go = false;
  // An exception must not pass through libcurl's C frames, so a throwing check counts as a
  // refusal.
  try {
    go = (*t->before_send)();
  } catch (...) {
    go = false;
  }
  t->withheld = !go;
  return go ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port (the scheme's default when none is written), as libcurl reads the URL.
std::optional<std::string> url_origin(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // Asking for the default port makes an https URL without a port equal to one that writes 443.
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string o = std::string(scheme) + "://" + host + ":" + port;
      // Scheme and host are case-insensitive, so they are compared in lower case.
      for (char& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      origin = std::move(o);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

// The test of oa keeps two unreadable URLs from counting as equal, since two empty optionals
// compare equal.
bool same_origin(const std::string& a, const std::string& b) {
  auto oa = url_origin(a);
  return oa && oa == url_origin(b);
}

// 303 turns any method but GET and HEAD into GET; 301 and 302 turn POST into GET.
bool redirect_becomes_get(uint16_t status, const std::string& method) {
  if (status == 303) return method != "GET" && method != "HEAD";
  // PUT and DELETE are not changed by 301 or 302 and go on with their body.
  return (status == 301 || status == 302) && method == "POST";
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Claiming the bytes as handled lets the transfer run to its normal end; any other count would
  // make libcurl fail it.
  if (!t->read_body) return n;
  // Checked before appending, so the body never grows past the limit. Exactly kMaxAnswerBytes
  // still fits, and a chunk that would cross it is dropped whole.
  if (t->body.size() + n > kMaxAnswerBytes) {
    t->overflow = true;
    return 0;  // stops the transfer; the status is still answered
  }
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A status line opens each header block, so the state starts over here. In "HTTP/1.1 204 No
  // Content" the three characters after the first space give 204.
  if (line.substr(0, 5) == "HTTP/") {
    const size_t sp = line.find(' ');
    t->header_status =
        sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    t->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // Interim answers (1xx) are followed by the real one.
    if (t->header_status >= 200) t->headers_done = true;
  }
  return n;
}

}  // namespace

// The libcurl easy handle of one client; connections are reused only within the client.
class CloudAgent {
 public:
  CloudAgent() {
    global_curl_init();
    curl_ = curl_easy_init();
    limit_ = request_limit();
    ca_file_ = env_value(kEnvCloudCaFile);
    proxy_ = cloud_proxy_from_env();
    no_proxy_ = cloud_no_proxy_from_env();
  }
  ~CloudAgent() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  CloudAgent(const CloudAgent&) = delete;
  CloudAgent& operator=(const CloudAgent&) = delete;

  // One exchange. `redirect_to` (when given) receives the absolute URL a redirect answer names.
  Result<CloudAnswer> perform(const std::string& url, const CloudRequest& req, const std::optional<std::string>& auth,
                              const std::function<bool()>& before_send, std::string* redirect_to) {
    if (!curl_) return Error{std::string(kCantReachPrefix) + "the HTTP client could not start"};
    CURL* c = curl_;
    // Clears the options of the previous request, including pointers into its finished stack
    // frame, but keeps open connections for reuse. Every option therefore has to be set again
    // below.
    curl_easy_reset(c);
    Transfer t;
    t.read_body = req.read_body;
    if (before_send) {
      t.before_send = &before_send;
      curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
      curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
    }
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The path goes out as the caller checked it: no dot segments are resolved away.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kCloudUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    // cloud_send follows redirects itself, after comparing origins.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file_) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_->c_str());
    // Explicit, so libcurl's own reading of the environment (which skips HTTP_PROXY) never applies.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_ ? proxy_->c_str() : "");
    if (no_proxy_) curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy_->c_str());
    // Without this the header lines of a proxy's reply to CONNECT would reach on_header, and its
    // 200 would set headers_done before the server has answered.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

    curl_slist* headers = nullptr;
    std::string auth_line;
    if (auth) {
      auth_line = "Authorization: " + *auth;
      headers = curl_slist_append(headers, auth_line.c_str());
    }
    std::string type_line;
    if (req.content_type) {
      type_line = "Content-Type: " + *req.content_type;
      headers = curl_slist_append(headers, type_line.c_str());
    } else if (req.body || req.method == "POST") {
      // libcurl would add a form type of its own to a body.
      headers = curl_slist_append(headers, "Content-Type:");
    }
    // A name with nothing after the colon removes the header. Without it libcurl may announce a
    // larger body with Expect: 100-continue and wait for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    if (req.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      // This changes only the method word; whether a body is sent depends on the POSTFIELDS
      // options below.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      if (req.body) {
        // The explicit size lets the body contain zero bytes. libcurl does not copy POSTFIELDS
        // data, so req.body must stay unchanged until the transfer is over.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
      } else if (req.method == "POST") {
        // An empty body of known size makes a bare POST carry Content-Length: 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      }
    }

    const CURLcode rc = curl_easy_perform(c);
    // libcurl uses the list during the transfer without copying it, so it can be freed only now.
    curl_slist_free_all(headers);
    // The request text held the token; nothing of it stays in the handle.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);

    // Comes before the look at rc, because the abort also makes the transfer fail and would
    // otherwise read as an unreachable cloud.
    if (t.withheld) return Error{std::string(kRequestWithheldText)};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (redirect_to && rc == CURLE_OK && is_redirect(static_cast<uint16_t>(status))) {
      char* location = nullptr;
      // The string belongs to the handle, so it is copied before the next request can replace it.
      if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) *redirect_to = location;
    }
    // A failed transfer is still an answer once its final headers have arrived. If a 200 breaks
    // off in mid-body, the caller gets status 200 with unread set.
    if (rc != CURLE_OK && !(t.headers_done && status > 0)) {
      std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return Error{std::string(kCantReachPrefix) + why};
    }
    CloudAnswer a;
    a.status = static_cast<uint16_t>(status);
    // Tested before rc, since stopping an overlong body makes rc an error too and would be
    // described as a cut-off answer.
    if (t.overflow) {
      a.unread = "the answer is longer than 10 MiB";
    } else if (rc != CURLE_OK) {
      a.unread = "the answer was cut off: " + (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    } else if (utf8::is_valid(t.body)) {
      a.body = std::move(t.body);
    }
    return a;
  }

 private:
  CURL* curl_ = nullptr;
  std::chrono::milliseconds limit_;
  std::optional<std::string> ca_file_;
  std::optional<std::string> proxy_;
  std::optional<std::string> no_proxy_;
};

CloudClient::CloudClient(std::string base, std::optional<std::string> tok, std::unique_ptr<CloudAgent> a)
    : base_url(std::move(base)), token(std::move(tok)), agent(std::move(a)) {}
// The moves and the destructor are defined here because the header only declares CloudAgent, and
// unique_ptr needs the complete type to delete it.
CloudClient::CloudClient(CloudClient&&) noexcept = default;
CloudClient& CloudClient::operator=(CloudClient&&) noexcept = default;
CloudClient::~CloudClient() = default;

CloudClient make_cloud_client(std::string_view base_url, std::optional<std::string> token) {
  std::string base(without_trailing_slashes(base_url));
  // The check needs the cleaned base and must come before base is moved into the client.
  if (token && !may_carry_token(base)) token.reset();
  return CloudClient(std::move(base), std::move(token), std::make_unique<CloudAgent>());
}

bool is_header_safe(std::string_view value) {
  // unsigned char matters: where char is signed, the bytes of non-ASCII UTF-8 text would be
  // negative and fall below 0x20.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

Result<CloudAnswer> cloud_send(CloudClient& client, const CloudRequest& request) {
  std::optional<std::string> auth;
  if (client.token && !is_header_safe(*client.token))
    return Error{std::string(kCantReachPrefix) + std::string(kUnsafeTokenText)};
  if (client.token) {
    auth = "Bearer " + *client.token;
  } else if (request.bearer == BearerRule::Always) {
    auth = "Bearer ";
  }
  std::string url = client.base_url + request.path;
  const CloudRequest* current = &request;
  std::optional<CloudRequest> as_get;
  // Hops 0 to 2 ask for a redirect target. Hop 3 passes null, so a fourth redirect comes back to
  // the caller as an ordinary 3xx answer.
  for (int hop = 0;; ++hop) {
    std::string location;
    auto answer =
        client.agent->perform(url, *current, auth, client.before_send, hop < kMaxCloudRedirects ? &location : nullptr);
    // An empty location covers both a final answer and a redirect status that names no target.
    if (!answer || location.empty()) return answer;
    // The token goes only where the user pointed the program.
    if (!same_origin(url, location)) return Error{std::string(kCrossOriginRedirectText)};
    if (redirect_becomes_get(answer->status, current->method)) {
      // The token rule and read_body carry over; content type and body are dropped. This happens
      // at most once per request, because a GET is not converted again.
      as_get = CloudRequest{"GET", current->path, current->bearer, std::nullopt, std::nullopt, current->read_body};
      current = &*as_get;
    }
    url = std::move(location);
  }
}

Result<CloudAnswer> cloud_post_json_text(CloudClient& client, std::string_view path, std::string body) {
  CloudRequest r;
  r.method = "POST";
  r.path = std::string(path);
  r.content_type = std::string(kCloudJsonType);
  r.body = std::move(body);
  return cloud_send(client, r);
}

Result<CloudAnswer> cloud_post_json(CloudClient& client, std::string_view path, const nlohmann::json& body) {
  std::string text;
  JsonWriter w(text, 2);
  write_json_value(w, body);
  return cloud_post_json_text(client, path, std::move(text));
}

Result<CloudAnswer> cloud_get(CloudClient& client, std::string_view path) {
  CloudRequest r;
  r.method = "GET";
  r.path = std::string(path);
  return cloud_send(client, r);
}

// Redirect statuses that cloud_send did not follow end up as errors here as well. A 503 with the
// body "busy" gives "cloud answered 503: busy".
std::optional<CloudError> check_cloud_status(uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401) return CloudError{ErrorKind::Unauthorized, std::string(kSignedOutText)};
  std::string text = "cloud answered " + std::to_string(status) + ": ";
  text += utf8::prefix(body, 200);
  return CloudError{std::move(text)};
}

std::string cloud_error_message(const CloudError& error) { return error.message; }

std::optional<std::string> cloud_proxy_from_env() {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto v = env_value(name);
    // An unusable value is passed over, not reported, and the next name gets its turn. The proxy
    // found serves both http and https requests.
    if (v && usable_proxy_url(*v)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> cloud_no_proxy_from_env() {
  if (auto v = env_value("NO_PROXY")) return v;
  return env_value("no_proxy");
}

}  // namespace velomark
