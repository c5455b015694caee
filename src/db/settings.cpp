#include "db/settings.h"

#include "common/time.h"
#include "platform/data_protection.h"

namespace velomark {

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  Statement st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.column_text(0);
}

void set_setting(Connection& conn, std::string_view key, std::string_view value) {
  std::string sealed;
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

// Decodes the UTF-8 code point at s[i]; `len` gets its byte length (1 for a stray byte).
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > s.size()) {
    len = 1;
    return c;
  }
  uint32_t cp = c & (0xFFu >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return c;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  len = n;
  return cp;
}

// Unicode White_Space.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  // Leading.
  while (!s.empty()) {
    size_t len;
    if (!is_unicode_space(decode_at(s, 0, len)) || (len == 1 && static_cast<unsigned char>(s[0]) >= 0x80)) break;
    s.remove_prefix(len);
  }
  // Trailing: step back to the start of the last code point.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    const uint32_t cp = decode_at(s, start, len);
    if (start + len != s.size() || !is_unicode_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::optional<uint16_t> parse_port(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(ch - '0');
    if (value > 65535) return std::nullopt;  // leading zeros keep value small, so this never overflows
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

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
    if (auto port = parse_port(trim_unicode_space(piece))) return port;
  }
  return std::nullopt;
}

std::optional<uint16_t> next_port_from_list(PortListCursor& cursor) { return cursor.next(); }

std::vector<uint16_t> ports_from_setting(const std::optional<std::string>& stored) {
  std::vector<uint16_t> ports;
  PortListCursor cursor(stored ? std::string_view(*stored) : std::string_view());
  while (auto p = next_port_from_list(cursor)) ports.push_back(*p);
  if (ports.empty()) ports.assign(std::begin(kDefaultUdpPorts), std::end(kDefaultUdpPorts));
  return ports;
}

bool close_to_tray_from_text(const std::optional<std::string>& stored) { return !(stored && *stored == "false"); }

}  // namespace velomark
