/*
 * Turns a lap id into a public link. The lap's uuid is read under a short hold of the DbHandle,
 * then a whole sync pass and the share request run on one client. Each step that fails ends the
 * share, so no link is asked for after a failed pass.
 */
#include "cloud/share_lap.h"

#include <nlohmann/json.hpp>

#include "cloud/answer_reader.h"
#include "cloud/cloud_client.h"
#include "cloud/sync_account.h"
#include "cloud/sync_pass.h"
#include "db/settings.h"

namespace velomark {

namespace {

std::string lap_not_found(int64_t id) { return "Lap " + std::to_string(id) + " not found"; }

}  // namespace

Result<std::string> run_cloud_share_lap(CloudState& cloud, int64_t lap_id) {
  DbHandle& db = *cloud.db;
  auto account = read_sync_account(cloud);
  if (!account) return Error{std::string(kShareNeedsAccountText)};

  std::string uuid;
  {
    VELOMARK_TRY(guard, db.lock());
    try {
      auto st = guard->conn().prepare("SELECT uuid FROM laps WHERE id = ?1");
      st.bind(1, lap_id);
      // A lap whose uuid is NULL is answered like a missing row, since the share request names the
      // lap by nothing else.
      if (!st.step() || st.column_type(0) != SQLITE_TEXT) return Error{lap_not_found(lap_id)};
      uuid = st.column_text(0);
    } catch (const DbError&) {
      return Error{lap_not_found(lap_id)};
    }
  }

  CloudClient client = make_cloud_client(account->base_url, account->token);
  SyncPassOutcome pass = cloud_sync_pass(db, client, *account, cloud.shared->recorder_notes);
  // A pass stopped by an account change sets error too and ends here. A lap whose trace was set
  // aside does not, so the share still goes on.
  if (pass.error) return *pass.error;
  // The share goes to the account the pass synced, or nowhere.
  client.before_send = [&db, &account] { return sync_account_is_current(*account, db); };

  VELOMARK_TRY(answer, cloud_post_json(client, "/api/shares", {{"lapUuid", uuid}}));
  if (auto verdict = check_cloud_status(answer->status, answer->body)) return *verdict;
  if (auto fault = json_syntax_error(answer->body)) return Error{*fault};
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  // The contains test comes before [], which would add a null member for a missing key.
  if (!body.is_object() || !body.contains("slug") || !body["slug"].is_string())
    return Error{std::string(kUnexpectedCloudAnswerText)};
  // The client's base: a stored URL ending in "/" must not give "//l/".
  return client.base_url + "/l/" + body["slug"].get<std::string>();
}

}  // namespace velomark
