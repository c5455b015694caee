#include "cloud/sign_out.h"

#include "cloud/cloud_client.h"
#include "cloud/cloud_status.h"
#include "cloud/cloud_url.h"
#include "db/settings.h"

namespace velomark {

namespace {

bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode white space at either end: ASCII, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
size_t space_len_at_front(std::string_view s) {
  if (s.empty()) return 0;
  if (is_space_byte(s[0])) return 1;
  auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const uint32_t cp = ((u(0) & 0x0Fu) << 12) | ((u(1) & 0x3Fu) << 6) | (u(2) & 0x3Fu);
    if ((u(0) & 0xF0) == 0xE0 && (u(1) & 0xC0) == 0x80 && (u(2) & 0xC0) == 0x80 &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000))
      return 3;
  }
  return 0;
}

size_t space_len_at_back(std::string_view s) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
    if (s.size() < n) break;
    std::string_view tail = s.substr(s.size() - n);
    if (space_len_at_front(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_space(std::string_view s) {
  while (size_t n = space_len_at_front(s)) s.remove_prefix(n);
  while (size_t n = space_len_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

bool forget_refused_token(DbHandle& db, std::string_view refused) {
  auto guard = db.lock();
  if (!guard) return false;
  try {
    auto stored = open_cloud_token(get_setting(guard->conn(), kSettingCloudToken));
    if (!stored || *stored != refused) return false;
    set_setting(guard->conn(), kSettingCloudToken, "");
    return true;
  } catch (const DbError&) {
    return false;
  }
}

Result<void> cloud_sign_out(CloudState& cloud) {
  cloud.link_generation.fetch_add(1);
  DbHandle& db = *cloud.db;
  auto token = get_setting_locked(db, kSettingCloudToken);
  if (token) {
    CloudClient client = make_cloud_client(stored_cloud_url(db), token);
    (void)cloud_post_json(client, "/api/auth/sign-out", nlohmann::json::object());
  }
  {
    auto guard = db.lock();
    if (!guard) return Error{lock_error_text(Error{guard.error()})};
    try {
      set_setting(guard->conn(), kSettingCloudToken, "");
    } catch (const DbError& e) {
      return Error{db_error_text(e)};
    }
  }
  if (auto kept = cloud.status.lock()) {
    (*kept)->link.reset();
    (*kept)->error.reset();
  }
  refresh_cloud_status(cloud);
  return {};
}

Result<std::string> normalize_cloud_url(std::string_view url) {
  std::string_view v = without_trailing_slashes(trim_space(url));
  const bool http = v.substr(0, 7) == "http://";
  if (!v.empty() && !http && v.substr(0, 8) != "https://") return Error{std::string(kCloudUrlSchemeText)};
  // The token rides on every request: in clear only as far as this computer.
  if (http && !is_loopback_host(url_host(v))) return Error{std::string(kCloudUrlPlainHttpText)};
  return std::string(v);
}

Result<CloudStatus> run_set_cloud_url(CloudState& cloud, std::string_view url) {
  auto wanted = normalize_cloud_url(url);
  if (!wanted) return Error{wanted.error()};
  DbHandle& db = *cloud.db;
  if (*wanted == stored_cloud_url(db)) return cloud_status_snapshot(cloud);

  if (auto out = cloud_sign_out(cloud); !out) return Error{out.error()};
  {
    auto guard = db.lock();
    if (!guard) return Error{lock_error_text(Error{guard.error()})};
    try {
      set_setting(guard->conn(), kSettingCloudUrl, *wanted);
      set_setting(guard->conn(), kSettingCloudUserId, "");
    } catch (const DbError& e) {
      return Error{db_error_text(e)};
    }
  }
  refresh_cloud_status(cloud);
  return cloud_status_snapshot(cloud);
}

}  // namespace velomark
