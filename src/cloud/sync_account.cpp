/*
 * Takes a snapshot of the linked account and later tells whether it still holds. The snapshot
 * keeps the token twice: the sealed text is compared with the setting, the opened one is for the
 * client.
 */
#include "cloud/sync_account.h"

#include "cloud/cloud_url.h"
#include "db/settings.h"

namespace velomark {

std::optional<SyncAccount> read_sync_account(CloudState& cloud) {
  SyncAccount account;
  // This points into the CloudState, which must outlive the account.
  account.link_generation = &cloud.link_generation;
  // Read before the settings: a sign-in or sign-out that starts in between is seen as a move.
  account.generation = cloud.link_generation.load();
  auto guard = cloud.db->lock();
  if (!guard) return std::nullopt;
  try {
    auto stored = get_setting(guard->conn(), kSettingCloudToken);
    auto token = open_cloud_token(stored);
    if (!token) return std::nullopt;
    account.stored_token = std::move(*stored);
    account.token = std::move(*token);
    account.base_url = stored_cloud_url(guard->conn());
  } catch (const DbError&) {
    return std::nullopt;
  }
  return account;
}

bool sync_account_is_current(const SyncAccount& account, Connection& conn) {
  // A changed generation is enough to fail, even if the same token was stored again.
  if (account.link_generation->load() != account.generation) return false;
  return get_setting(conn, kSettingCloudToken) == account.stored_token && stored_cloud_url(conn) == account.base_url;
}

bool sync_account_is_current(const SyncAccount& account, DbHandle& db) {
  auto guard = db.lock();
  // A DbHandle that cannot be locked counts as a move, so the sync pass sends nothing for an
  // account it cannot confirm.
  if (!guard) return false;
  try {
    return sync_account_is_current(account, guard->conn());
  } catch (const DbError&) {
    return false;
  }
}

}  // namespace velomark
