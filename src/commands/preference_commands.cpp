#include "commands/preference_commands.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/sync_wake.h"
#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "common/json_writer.h"
#include "db/settings.h"
#include "core/app_state.h"

namespace velomark {

namespace {

// Decodes the UTF-8 code point starting at s[i]; `len` gets its length (1 for a stray byte,
// which then never counts as white space).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n <= 1 || i + n > s.size()) {
    len = 1;
    return n == 1 ? c : 0xFFFFFFFFu;
  }
  std::uint32_t cp = c & (0xFFu >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFFFFFFu;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  len = n;
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

CommandAnswer get_corner_names_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(game, call.args().text("game"));
  VELOMARK_TRY(track, call.args().optional_text("track"));
  auto map = with_connection(*(*state)->db, [&](Connection& c) { return read_corner_names(c, *game, *track); });
  if (!map) return CommandAnswer::error(map.error());
  return CommandAnswer::value(corner_map_json(*map));
}

CommandAnswer set_corner_name_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(game, call.args().text("game"));
  VELOMARK_TRY(track, call.args().optional_text("track"));
  VELOMARK_TRY(apex, call.args().number("apexM"));
  VELOMARK_TRY(name, call.args().text("name"));
  // The whole read-change-write holds the connection, so two changes of one track never lose one another.
  auto map = with_connection(*(*state)->db,
                             [&](Connection& c) { return store_corner_name(c, *game, *track, *apex, *name); });
  if (!map) return CommandAnswer::error(map.error());
  sync_trigger();
  return CommandAnswer::value(corner_map_json(*map));
}

CommandAnswer get_preference_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(key, call.args().text("key"));
  auto value = with_connection(*(*state)->db, [&](Connection& c) { return get_setting(c, preference_key(*key)); });
  if (!value) return CommandAnswer::error(value.error());
  if (!*value) return CommandAnswer::null();
  std::string out;
  append_json_string(out, **value);
  return CommandAnswer::value(std::move(out));
}

CommandAnswer set_preference_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(key, call.args().text("key"));
  VELOMARK_TRY(value, call.args().text("value"));
  auto done = with_connection(*(*state)->db, [&](Connection& c) {
    set_setting(c, preference_key(*key), *value);
    return Unit{};
  });
  if (!done) return CommandAnswer::error(done.error());
  sync_trigger();
  return CommandAnswer::null();
}

}  // namespace

std::string corner_names_key(std::string_view game, const std::optional<std::string>& track) {
  std::string key = "corner_names:";
  key += game;
  key += ':';
  if (track) key += *track;
  return key;
}

std::string preference_key(std::string_view key) {
  std::string out = "pref:";
  out += key;
  return out;
}

CornerMap parse_corner_map(std::string_view text) {
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return {};
  CornerMap map;
  for (const auto& [k, v] : value.items()) {
    if (!v.is_string()) return {};
    map.emplace(k, v.get<std::string>());
  }
  return map;
}

std::string corner_map_json(const CornerMap& map) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  for (const auto& [k, v] : map) w.key(k).string(v);
  w.end_object();
  return out;
}

std::string apex_key(double apexM) {
  const double r = std::round(apexM);  // halves away from zero
  std::int64_t v = 0;
  if (std::isnan(r))
    v = 0;
  else if (r >= 9223372036854775808.0)
    v = std::numeric_limits<std::int64_t>::max();
  else if (r <= -9223372036854775808.0)
    v = std::numeric_limits<std::int64_t>::min();
  else
    v = static_cast<std::int64_t>(r);
  return std::to_string(v);
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back to the first byte of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const std::uint32_t cp = decode_at(s, start, len);
    if (start + len != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

CornerMap read_corner_names(Connection& conn, std::string_view game, const std::optional<std::string>& track) {
  const auto stored = get_setting(conn, corner_names_key(game, track));
  if (!stored) return {};
  return parse_corner_map(*stored);
}

CornerMap store_corner_name(Connection& conn, std::string_view game, const std::optional<std::string>& track,
                            double apexM, std::string_view name) {
  const std::string key = corner_names_key(game, track);
  const auto stored = get_setting(conn, key);
  CornerMap map = stored ? parse_corner_map(*stored) : CornerMap{};
  const std::string apex = apex_key(apexM);
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty())
    map.erase(apex);
  else
    map[apex] = std::string(trimmed);
  // An emptied map stays stored as "{}"; an unchanged one leaves the row alone.
  set_setting(conn, key, corner_map_json(map));
  return map;
}

void register_preference_commands(Dispatcher& d) {
  d.define("get_corner_names", get_corner_names_body);
  d.define("set_corner_name", set_corner_name_body);
  d.define("get_preference", get_preference_body);
  d.define("set_preference", set_preference_body);
}

}  // namespace velomark
