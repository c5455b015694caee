/*
 * Finds, downloads and installs a newer version of the program. Updater::check() reads a JSON feed
 * and returns an offer only when its version ranks above the current one. download_and_install()
 * takes that offer, streams the package into a temporary file beside the program, has
 * verify_package() check it, and renames it into place. Both fetch through http_get(), which
 * shares a Fetch with the curl callback on_data(): the callback stores the data and notes why it
 * stopped, and http_get() turns that into an error.
 */
#include "platform/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "platform/executable.h"
#include "platform/minisign.h"
#include "platform/os_error.h"

#ifndef VELOMARK_UPDATE_ENDPOINT
// Used unless the build defines another address; built_in_updater_config() lets the environment
// replace it at run time.
#define VELOMARK_UPDATE_ENDPOINT "https://updates.velomark.app/desktop/latest.json"
#endif
#ifndef VELOMARK_UPDATE_PUBKEY
#define VELOMARK_UPDATE_PUBKEY ""
#endif

namespace velomark {

namespace {

// Global curl setup must come before the first handle and happen once; call_once also makes a
// second thread wait until it is finished.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer, used for a single http_get() call.
struct Fetch {
  std::string body;
  int fd = -1;          // when open, the body goes to this file instead of `body`
  int write_error = 0;  // errno of a failed write to `fd`
  uint64_t received = 0;
  // Must be set by the caller: left at 0, it refuses the first byte of a body.
  uint64_t limit = 0;
  bool too_big = false;
  bool started = false;
  CURL* curl = nullptr;
  // Borrowed from the caller. Its presence also makes http_get() limit stalls instead of the total
  // time.
  const DownloadProgress* progress = nullptr;

  void start() {
    if (started) return;
    started = true;
    if (!progress || !progress->on_start) return;
    // The length stays negative when the server does not state one; the callback then gets no
    // value rather than 0.
    curl_off_t len = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    progress->on_start(len >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(len)) : std::nullopt);
  }
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  const size_t len = size * n;
  f->start();
  // Tested before anything is stored, so the target does not grow past the limit. With a limit of
  // 10 and 8 received, a chunk of 2 is taken, while a chunk of 3 stops the transfer.
  if (f->received + len > f->limit) {
    f->too_big = true;
    return 0;  // ends the transfer
  }
  if (f->fd < 0) {
    f->body.append(data, len);
  } else if (const int err = write_fully(f->fd, std::string_view(data, len))) {
    // Returning fewer bytes than were offered makes curl abort; the saved errno lets http_get()
    // name the real cause.
    f->write_error = err;
    return 0;
  }
  f->received += len;
  if (f->progress && f->progress->on_chunk) f->progress->on_chunk(len);
  return len;
}

// GET `url` into `f` (its body, or its file). file: addresses are followed only when `allow_file`
// (a feed that is itself a local file, as in tests); redirects only ever go to http and https.
Result<void> http_get(Fetch& f, const std::string& url, bool allow_file, long timeout_secs, std::string_view what) {
  curl_ready();
  CURL* curl = curl_easy_init();
  if (!curl) return Error{"can't start a download"};
  f.curl = curl;
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, allow_file ? "http,https,file" : "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  // Keeps curl from using signals for its time-outs, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  if (f.progress) {
    // A large package may take long; give up only when it stalls.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With timeout_secs at 20, this ends a transfer that stays below 1 byte per second for 20
    // seconds, however long it has run before.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout_secs);
  } else {
    // Here the limit covers the whole transfer, connecting included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_secs);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* scheme = nullptr;
  curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
  // A file: transfer has no response code and leaves status at 0, so the 2xx test below may apply
  // only to http and https. The comparison ignores case because curl may report the scheme in
  // capitals.
  const bool is_http = scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
  curl_easy_cleanup(curl);

  // These two come before rc: a stop by on_data() also makes curl fail, but only with a general
  // write error.
  if (f.too_big) return Error{std::string(what) + " is larger than " + std::to_string(f.limit) + " bytes"};
  if (f.write_error) return Error{"can't write " + std::string(what) + ": " + errno_text(f.write_error)};
  if (rc != CURLE_OK)
    return Error{"can't reach the update server: " + std::string(err[0] ? err : curl_easy_strerror(rc))};
  // curl treats an answer such as 404 as a completed transfer, and its body has already been
  // stored by now.
  if (is_http && (status < 200 || status > 299))
    return Error{"the update server answered " + std::to_string(status) + " for " + std::string(what)};
  f.start();  // an empty body still reports its start
  return {};
}

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
};

// Accepts exactly three numbers, with an optional leading "v" and suffixes: "v1.4.0-rc.1+7" gives
// 1, 4, 0 and pre "rc.1". "1.2" and "1.2.3-" give nothing.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // Build metadata does not take part in the order.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  // The "+" part must be gone by now: in "1.0.0+a-b" the dash would otherwise make "b" a
  // pre-release.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    s = s.substr(0, dash);
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = s.find('.');
    std::string_view piece = i < 2 ? s.substr(0, dot) : s;
    if (piece.empty() || (i < 2 && dot == std::string_view::npos)) return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    // Refuses trailing characters as well as numbers too large for 64 bits.
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    if (i < 2) s.remove_prefix(dot + 1);
  }
  return v;
}

// Keeps empty pieces: "a..b" gives "a", "" and "b", and an empty string gives one empty piece.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Pre-release order: dot-separated identifiers; numbers compare as numbers and rank below words;
// a shorter list that matches so far ranks lower.
int compare_pre(const std::string& a, const std::string& b) {
  auto x = split_dots(a), y = split_dots(b);
  auto numeric = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool nx = numeric(x[i]), ny = numeric(y[i]);
    if (nx && ny) {
      // Numbers are compared as text, so their length cannot overflow anything. Without leading
      // zeros the longer one is larger: "9" ranks below "10". An all-zero piece finds no other
      // digit, and std::min then cuts it to nothing, which makes "0" and "00" equal.
      auto p = x[i].substr(std::min(x[i].find_first_not_of('0'), x[i].size()));
      auto q = y[i].substr(std::min(y[i].find_first_not_of('0'), y[i].size()));
      if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
      if (p != q) return p < q ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  // All shared pieces were equal, so "rc" ranks below "rc.1".
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return 0;
}

}  // namespace

// The name is fixed at compile time and is the key that check() looks up under "platforms" in the
// feed, so a changed name here needs the same change there.
std::string updater_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

UpdaterConfig built_in_updater_config() {
  UpdaterConfig c;
  c.endpoint = VELOMARK_UPDATE_ENDPOINT;
  c.public_key = VELOMARK_UPDATE_PUBKEY;
  // A test feed (or a company mirror) is named in the environment. Whoever sets this process's
  // environment can already change what it runs, so this opens nothing new.
  if (const char* e = std::getenv(kUpdateEndpointVariable); e && *e) c.endpoint = e;
  if (const char* k = std::getenv(kUpdatePublicKeyVariable); k && *k) c.public_key = k;
  c.current_version = kVersion;
  c.target = updater_target();
  // If the path cannot be found, install_path stays empty and download_and_install() refuses to
  // start.
  if (auto exe = current_executable_path()) c.install_path = *exe;
  return c;
}

// Gives exactly -1, 0 or 1, which verify_package() relies on, and nothing when either side is not
// a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  auto cmp = [](uint64_t p, uint64_t q) { return p < q ? -1 : (p > q ? 1 : 0); };
  if (int c = cmp(x->major, y->major)) return c;
  if (int c = cmp(x->minor, y->minor)) return c;
  if (int c = cmp(x->patch, y->patch)) return c;
  // With equal numbers, a release outranks its own pre-releases: 1.2.0 is newer than 1.2.0-beta.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  return compare_pre(x->pre, y->pre);
}

Result<std::optional<UpdateInfo>> Updater::check() const {
  if (c_.endpoint.empty()) return Error{"no update feed is configured"};
  // Without the key no update could ever be installed: say so before offering one.
  VELOMARK_TRY(key, parse_minisign_public_key(c_.public_key));

  Fetch fetched;
  // 4 MiB, since the feed is held in memory.
  fetched.limit = 4u << 20;
  VELOMARK_TRY(got, http_get(fetched, c_.endpoint, std::string_view(c_.endpoint).starts_with("file:"), c_.timeout_secs,
                             "the update feed"));

  nlohmann::json feed;
  try {
    feed = nlohmann::json::parse(fetched.body);
  } catch (const nlohmann::json::exception&) {
    return Error{"the update feed is not valid JSON"};
  }
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
    return Error{"the update feed has no version"};
  UpdateInfo info;
  info.version = feed["version"].get<std::string>();
  auto order = compare_versions(info.version, c_.current_version);
  if (!order) return Error{"the update feed's version \"" + info.version + "\" is not a version number"};
  // An empty optional means that there is nothing newer, which is not an error.
  if (*order <= 0) return std::optional<UpdateInfo>{};

  if (feed.contains("notes") && feed["notes"].is_string()) info.notes = feed["notes"].get<std::string>();
  if (feed.contains("pub_date") && feed["pub_date"].is_string()) info.date = feed["pub_date"].get<std::string>();
  const nlohmann::json* entry = nullptr;
  // An entry for this target takes precedence over a package named at the top level. If that entry
  // is incomplete, the check fails and does not fall back.
  if (feed.contains("platforms") && feed["platforms"].is_object() && feed["platforms"].contains(c_.target))
    entry = &feed["platforms"][c_.target];
  else if (feed.contains("url"))
    entry = &feed;
  if (!entry || !entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return Error{"the update feed has no package for " + c_.target};
  info.url = (*entry)["url"].get<std::string>();
  info.signature = (*entry)["signature"].get<std::string>();
  return std::optional<UpdateInfo>{std::move(info)};
}

Result<void> Updater::verify_package(int fd, const std::string& signature, std::string_view offered_version) const {
  VELOMARK_TRY(key, parse_minisign_public_key(c_.public_key));
  VELOMARK_TRY(sig, parse_minisign_signature(signature));
  // Must pass before the trusted comment or the file's contents are used for any decision.
  VELOMARK_TRY_VOID(minisign_verify_file(*key, *sig, fd));
  // The signed comment names the version the package is: an older package, however well signed, is
  // not installed under a newer version's name.
  const auto signed_version = minisign_comment_version(sig->trusted_comment);
  // The signed version must equal the offered one and be newer than the running one. An empty
  // optional equals neither 0 nor 1, so a version that cannot be parsed is refused too.
  if (!signed_version || compare_versions(*signed_version, offered_version) != 0 ||
      compare_versions(*signed_version, c_.current_version) != 1)
    return Error{ErrorKind::UpdateMismatch, std::string(kUpdateVersionMismatch)};
  // pread starts at offset 0 whatever the file position, which is at the end after a download. A
  // file shorter than 4 bytes gives a short count and is refused.
  std::array<char, 4> magic{};
  if (::pread(fd, magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size()) || std::memcmp(magic.data(),
                                                                                                      "\x7f"
                                                                                                      "ELF",
                                                                                                      4) != 0)
    return Error{"the update is not a program for this system"};
  return {};
}

Result<void> Updater::download_and_install(const UpdateInfo& update, const DownloadProgress& progress) const {
  auto refused = [](const std::string& why) { return Error{"The update was not installed: " + why}; };
  if (c_.install_path.empty()) return refused("the program's own file is unknown");
  // The signature must be readable before anything is downloaded.
  if (auto sig = parse_minisign_signature(update.signature); !sig) return refused(sig.error());

  // Downloaded straight into a file beside the program, checked there and renamed over it in one
  // step: the package is never held in memory, and a failure leaves the old program whole.
  const auto dir = c_.install_path.parent_path();
  // The same folder means the same file system, which rename needs. A program "app" in /opt/x
  // gives /opt/x/.app.update-XXXXXX.
  std::string tmpl = (dir / ("." + c_.install_path.filename().string() + ".update-XXXXXX")).string();
  // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return refused("can't write in " + dir.string() + ": " + errno_text(errno));
  // For failures while fd is still open. The argument is built before this runs, so its errno text
  // is not disturbed by the close or unlink.
  auto fail = [&](Error why) {
    ::close(fd);
    ::unlink(path.data());
    return why;
  };

  Fetch fetched;
  fetched.fd = fd;
  fetched.limit = c_.max_package_bytes;
  fetched.progress = &progress;
  if (auto got = http_get(fetched, update.url, std::string_view(c_.endpoint).starts_with("file:"), c_.timeout_secs,
                          "the update");
      !got)
    return fail(refused(got.error()));
  // Checks through the descriptor that received the data, without opening the file by name again.
  if (auto ok = verify_package(fd, update.signature, update.version); !ok) {
    // Passed on unchanged, so that the caller can still recognise this kind of error.
    if (ok.failure().kind == ErrorKind::UpdateMismatch) return fail(ok.failure());
    return fail(refused(ok.error()));
  }
  // mkostemp creates the file for its owner only and not executable, hence the new mode. The data
  // is forced to disk before the rename, so that a crash cannot leave the program's name on an
  // unwritten file.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
    return fail(refused("can't write " + std::string(path.data()) + ": " + errno_text(errno)));
  // fd is given up here whatever the outcome, so the failures below must not go through fail(),
  // which would close it again.
  if (::close(fd) != 0) {
    ::unlink(path.data());
    return refused("can't write " + std::string(path.data()) + ": " + errno_text(errno));
  }
  // Replaces the name in one step; a process already running the old file keeps it until it ends.
  if (::rename(path.data(), c_.install_path.c_str()) != 0) {
    // The text is built before the unlink, which could change errno.
    std::string why = "can't replace " + c_.install_path.string() + ": " + errno_text(errno);
    ::unlink(path.data());
    return refused(why);
  }
  return {};
}

}  // namespace velomark
