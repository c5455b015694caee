/*
 * Ends the link to a cloud account, and checks and switches the server address. Both ways of
 * unlinking store an empty token instead of removing the setting. Changing the server goes through
 * a full sign-out first, so the token of one server is not left stored for the next.
 */
#include "cloud/sign_out.h"

#include "cloud/cloud_client.h"
#include "cloud/cloud_status.h"
#include "cloud/cloud_url.h"
#include "common/utf8.h"
#include "db/settings.h"

namespace velomark {

bool forget_refused_token(DbHandle& db, std::string_view refused) {
  auto guard = db.lock();
  if (!guard) return false;
  try {
    // The setting holds sealed text, so it is opened before the comparison. Reading and emptying
    // share one hold of the DbHandle, so a new token cannot arrive in between and be wiped.
    auto stored = open_cloud_token(get_setting(guard->conn(), kSettingCloudToken));
    if (!stored || *stored != refused) return false;
    set_setting(guard->conn(), kSettingCloudToken, "");
    return true;
  } catch (const DbError&) {
    return false;
  }
}

Result<void> cloud_sign_out(CloudState& cloud) {
  // Raised first, so a sync pass running for the old account fails its next account check even
  // while the token is still stored.
  cloud.link_generation.raise();
  DbHandle& db = *cloud.db;
  auto token = get_setting_locked(db, kSettingCloudToken);
  if (token) {
    CloudClient client = make_cloud_client(stored_cloud_url(db), token);
    (void)cloud_post_json(client, "/api/auth/sign-out", nlohmann::json::object());
  }
  {
    VELOMARK_TRY(guard, db.lock());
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
  std::string_view v = without_trailing_slashes(utf8::trim_white_space(url));
  const bool http = v.substr(0, 7) == "http://";
  if (!v.empty() && !http && v.substr(0, 8) != "https://") return Error{std::string(kCloudUrlSchemeText)};
  // The token rides on every request: in clear only as far as this computer.
  if (http && !is_loopback_host(url_host(v))) return Error{std::string(kCloudUrlPlainHttpText)};
  if (!v.empty() && url_host(v).empty()) return Error{std::string(kCloudUrlHostText)};
  return std::string(v);
}

Result<CloudStatus> run_set_cloud_url(CloudState& cloud, std::string_view url) {
  VELOMARK_TRY(wanted, normalize_cloud_url(url));
  DbHandle& db = *cloud.db;
  if (*wanted == stored_cloud_url(db)) return cloud_status_snapshot(cloud);

  // Must come before the URL is written: the sign-out reads the stored URL for its request, and if
  // it fails the old server stays set.
  VELOMARK_TRY_VOID(cloud_sign_out(cloud));
  {
    VELOMARK_TRY(guard, db.lock());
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
