/*
 * Builds the account status by laying the stored settings, the live viewer count and a count of
 * laps over a copy of the kept record, then turns it into JSON and emits it as an event. Only the
 * copy is filled in, so the kept record gains none of these values and each snapshot reads them
 * afresh. The status lock and the database are taken one after the other, so a caller must hold
 * neither.
 */
#include "cloud/cloud_status.h"

#include "cloud/cloud_client.h"

#include "common/event_names.h"
#include "common/json_writer.h"
#include "db/settings.h"

namespace velomark {

CloudStatus cloud_status_snapshot(CloudState& cloud) {
  CloudStatus s;
  // The guard lives only as long as this if statement, so the status lock is free again before the
  // settings reads take the database.
  if (auto kept = cloud.status.lock()) s = **kept;

  DbHandle& db = *cloud.db;
  auto url = get_setting_locked(db, "cloud_url");
  s.url = url ? *url : std::string(kBuiltInCloudUrl);
  s.connected = get_setting_locked(db, "cloud_token").has_value();
  s.email = get_setting_locked(db, "cloud_email");
  s.live_viewers = cloud.shared->live.live_viewer_count.load();
  s.pending = 0;
  // A failed count keeps pending at 0, so the error must say so: 0 alone would read "all uploaded".
  std::optional<std::string> count_failure;
  if (auto guard = db.lock()) {
    try {
      // A lap without synced_at was not uploaded yet; one synced at 100 and changed at 120 counts
      // again, while equal times count as uploaded.
      auto st = guard->conn().prepare("SELECT COUNT(*) FROM laps WHERE synced_at IS NULL OR synced_at < updated_at");
      if (st.step()) s.pending = st.column_int64(0);
    } catch (const DbError& e) {
      s.pending = 0;
      count_failure = db_error_text(e);
    }
  } else {
    count_failure = guard.error();
  }
  if (count_failure && !s.error) s.error = std::string(kPendingCountFailed) + *count_failure;
  return s;
}

std::string cloud_status_json(const CloudStatus& s) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("url").string(s.url);
  w.key("connected").boolean(s.connected);
  w.key("email").opt_string(s.email);
  w.key("pending").integer(s.pending);
  w.key("syncing").boolean(s.syncing);
  w.key("lastSyncAt").opt_integer(s.last_sync_at);
  w.key("error").opt_string(s.error);
  w.key("link");
  if (s.link) {
    w.begin_object();
    w.key("userCode").string(s.link->user_code);
    w.key("verificationUri").string(s.link->verification_uri);
    w.key("verificationUriComplete").string(s.link->verification_uri_complete);
    w.key("expiresAt").integer(s.link->expires_at);
    w.end_object();
  } else {
    w.null();
  }
  w.key("liveViewers").uinteger(s.live_viewers);
  w.end_object();
  return out;
}

void set_signed_out_error(CloudStatus& status) { status.error = std::string(kSignedOutText); }

void emit_cloud_status(AppHandle& app, const CloudStatus& status) { app.emit(kEventCloud, cloud_status_json(status)); }

void refresh_cloud_status(CloudState& cloud) {
  CloudStatus s = cloud_status_snapshot(cloud);
  if (cloud.app) emit_cloud_status(*cloud.app, s);
}

}  // namespace velomark
