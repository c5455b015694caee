#pragma once
// The settings store: one row of the settings table per key. Every write of a settings value in the
// program goes through kUpsertSettingSql.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/db_handle.h"
#include "db/sqlite.h"

namespace velomark {

inline constexpr std::string_view kSettingUdpPorts = "udp_ports";
inline constexpr std::string_view kSettingCloseToTray = "close_to_tray";

// The cloud keys: kept here, never uploaded. The token is stored sealed for the current user.
inline constexpr std::string_view kSettingCloudUrl = "cloud_url";
inline constexpr std::string_view kSettingCloudToken = "cloud_token";
inline constexpr std::string_view kSettingCloudUserId = "cloud_user_id";
inline constexpr std::string_view kSettingCloudEmail = "cloud_email";

inline constexpr uint16_t kDefaultUdpPorts[] = {20777, 5300};
// One reader thread per port: a longer list is refused, and only this many of a stored one are used.
inline constexpr std::size_t kMaxUdpPorts = 16;

// Inserts the key, or changes value and updated_at only when the value differs (an unchanged
// value leaves updated_at and synced_at alone, so it never causes an upload).
// ?1 = key, ?2 = value, ?3 = now in Unix ms.
inline constexpr std::string_view kUpsertSettingSql =
    "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at\n"
    "             WHERE value IS NOT excluded.value";

// The stored text of `key`, nullopt without a row. The caller holds the DbHandle. Throws DbError.
std::optional<std::string> get_setting(Connection& conn, std::string_view key);
// The upsert with now in Unix ms. The caller holds the DbHandle. Throws DbError. A non-empty
// cloud_token is stored sealed (a failure to seal throws too: the token is never stored in clear).
void set_setting(Connection& conn, std::string_view key, std::string_view value);

// Takes the DbHandle itself (the caller must not hold it). A poisoned lock, a failed read, a missing
// row and an empty value all answer nullopt. cloud_token comes back opened: a plain value stored by an
// older version as it is, a sealed value that cannot be opened as nullopt.
std::optional<std::string> get_setting_locked(DbHandle& db, std::string_view key);

// The plain cloud token from the stored text (nullopt: empty, or sealed and unopenable).
std::optional<std::string> open_cloud_token(const std::optional<std::string>& stored);

// The message texts that commands answer for a broken lock and a database failure.
std::string lock_error_text(const Error& poisoned);
std::string db_error_text(const DbError& e);

// One step at a time over a stored port list: pieces split at ",", trimmed of Unicode white space;
// a piece is a port when it is an optional single "+" and decimal digits worth at most 65535.
// Other pieces are skipped. Order and duplicates are kept; 0 is a port here.
class PortListCursor {
 public:
  explicit PortListCursor(std::string_view text) : text_(text) {}
  std::optional<uint16_t> next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool done_ = false;
};

std::optional<uint16_t> next_port_from_list(PortListCursor& cursor);

// The start-up port list: the stored ports, or 20777 then 5300 when absent or none is usable.
std::vector<uint16_t> ports_from_setting(const std::optional<std::string>& stored);

// Absent means on; only exactly "false" means off.
bool close_to_tray_from_text(const std::optional<std::string>& stored);

}  // namespace velomark
