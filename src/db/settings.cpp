/*
 * Reads and writes settings rows and turns stored text into usable values. The cloud token is
 * sealed in set_setting and opened only on the way out through open_cloud_token, so get_setting
 * returns it in its stored form while get_setting_locked returns it plain. Port lists are read by
 * a cursor that parses one piece at a time.
 */
#include "db/settings.h"

#include "common/time.h"
#include "common/utf8.h"
#include "platform/data_protection.h"

namespace velomark {

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  Statement st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.column_text(0);
}

void set_setting(Connection& conn, std::string_view key, std::string_view value) {
  // Declared outside the block because value becomes a view of it and must stay valid until the
  // statement has run.
  std::string sealed;
  // An empty token is stored as it is, and open_cloud_token reads it back as no token.
  if (key == kSettingCloudToken && !value.empty()) {
    auto p = protect_for_user(value);
    if (!p) throw DbError(SQLITE_ERROR, p.error());
    sealed = std::move(*p);
    value = sealed;
  }
  Statement st = conn.prepare(kUpsertSettingSql);
  st.bind(1, key).bind(2, value).bind(3, static_cast<int64_t>(now_unix_ms()));
  st.run();
}

std::optional<std::string> open_cloud_token(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return std::nullopt;
  auto plain = unprotect_for_user(*stored);
  if (!plain || plain->empty()) return std::nullopt;
  return plain;
}

std::optional<std::string> get_setting_locked(DbHandle& db, std::string_view key) {
  auto guard = db.lock();
  if (!guard) return std::nullopt;
  // The exception is caught while the guard is still held, so a failed read does not leave the
  // lock by an exception and poison the handle.
  try {
    auto v = get_setting(guard->conn(), key);
    if (!v || v->empty()) return std::nullopt;
    if (key == kSettingCloudToken) return open_cloud_token(v);
    return v;
  } catch (const DbError&) {
    return std::nullopt;
  }
}

std::string lock_error_text(const Error& poisoned) {
  (void)poisoned;
  return kPoisonedLock;
}

std::string db_error_text(const DbError& e) { return e.what(); }

namespace {

std::optional<uint16_t> parse_port(std::string_view piece) {
  // "+5300" gives 5300; a lone "+" becomes empty and is refused, and a second "+" fails the digit
  // check.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(ch - '0');
    // For "65536" the value goes from 6553 to 65536 at the last digit and is refused.
    if (value > 65535) return std::nullopt;  // leading zeros keep value small, so this never overflows
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

// "20777,x,5300" yields 20777, then skips x and yields 5300. The last piece sets done_, so later
// calls return nullopt.
std::optional<uint16_t> PortListCursor::next() {
  while (!done_) {
    const size_t comma = text_.find(',', pos_);
    std::string_view piece;
    if (comma == std::string_view::npos) {
      piece = text_.substr(pos_);
      done_ = true;
    } else {
      piece = text_.substr(pos_, comma - pos_);
      pos_ = comma + 1;
    }
    if (auto port = parse_port(utf8::trim_white_space(piece))) return port;
  }
  return std::nullopt;
}

std::optional<uint16_t> next_port_from_list(PortListCursor& cursor) { return cursor.next(); }

std::vector<uint16_t> ports_from_setting(const std::optional<std::string>& stored) {
  std::vector<uint16_t> ports;
  PortListCursor cursor(stored ? std::string_view(*stored) : std::string_view());
  // The limit counts usable ports, not pieces, so skipped pieces take no place.
  while (ports.size() < kMaxUdpPorts) {
    const auto p = next_port_from_list(cursor);
    if (!p) break;
    ports.push_back(*p);
  }
  if (ports.empty()) ports.assign(std::begin(kDefaultUdpPorts), std::end(kDefaultUdpPorts));
  return ports;
}

bool close_to_tray_from_text(const std::optional<std::string>& stored) { return !(stored && *stored == "false"); }

}  // namespace velomark
