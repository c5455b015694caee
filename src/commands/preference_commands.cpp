/*
 * Serves corner names and interface preferences out of the settings table, with one read and one
 * write command for each. A command body takes its arguments, runs a single operation inside
 * with_connection and turns the result into JSON; the two writers trigger the sync wake sender
 * after their write. All corners of one game and track share one row holding a JSON object, so
 * naming a corner rewrites that whole object.
 */
#include "commands/preference_commands.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "core/app_state.h"
#include "core/sync_wake.h"
#include "db/settings.h"

namespace velomark {

namespace {

CommandAnswer get_corner_names_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(game, call.args().text("game"));
  VELOMARK_TRY(track, call.args().optional_text("track"));
  VELOMARK_TRY(map, with_connection(*(*state)->db, [&](Connection& c) { return read_corner_names(c, *game, *track); }));
  return CommandAnswer::value(corner_map_json(*map));
}

CommandAnswer set_corner_name_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(game, call.args().text("game"));
  VELOMARK_TRY(track, call.args().optional_text("track"));
  VELOMARK_TRY(apex, call.args().number("apexM"));
  VELOMARK_TRY(name, call.args().text("name"));
  // The whole read-change-write holds the connection, so two changes of one track never lose one another.
  VELOMARK_TRY(map, with_connection(*(*state)->db,
                                    [&](Connection& c) { return store_corner_name(c, *game, *track, *apex, *name); }));
  (*state)->shared->sync_wake_sender.trigger();
  return CommandAnswer::value(corner_map_json(*map));
}

CommandAnswer get_preference_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(key, call.args().text("key"));
  VELOMARK_TRY(value,
               with_connection(*(*state)->db, [&](Connection& c) { return get_setting(c, preference_key(*key)); }));
  // The first dereference gives the optional setting, the second its text. A key without a row
  // answers null, a stored text a JSON string.
  if (!*value) return CommandAnswer::null();
  std::string out;
  append_json_string(out, **value);
  return CommandAnswer::value(std::move(out));
}

CommandAnswer set_preference_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(key, call.args().text("key"));
  VELOMARK_TRY(value, call.args().text("value"));
  VELOMARK_TRY_VOID(
      with_connection(*(*state)->db, [&](Connection& c) { set_setting(c, preference_key(*key), *value); }));
  (*state)->shared->sync_wake_sender.trigger();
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

// The prefix keeps a caller's key away from the other settings: "corner_names:x" becomes
// "pref:corner_names:x".
std::string preference_key(std::string_view key) {
  std::string out = "pref:";
  out += key;
  return out;
}

CornerMap parse_corner_map(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return {};
  CornerMap map;
  for (const auto& [k, v] : value.items()) {
    // One value that is not a string empties the whole result, including the entries already
    // copied.
    if (!v.is_string()) return {};
    map.emplace(k, v.get<std::string>());
  }
  return map;
}

// The map iterates in key order, so equal maps give the same text whatever order the corners were
// named in.
std::string corner_map_json(const CornerMap& map) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  for (const auto& [k, v] : map) w.key(k).string(v);
  w.end_object();
  return out;
}

std::string apex_key(double apex_m) {
  const double r = std::round(apex_m);  // halves away from zero
  std::int64_t v = 0;
  // These tests must come before the cast, since converting NaN or an out-of-range double to an
  // integer is undefined. The upper bound is 2^63, one above the largest value, hence >=.
  if (std::isnan(r))
    v = 0;
  else if (r >= 9223372036854775808.0)
    v = std::numeric_limits<std::int64_t>::max();
  else if (r <= -9223372036854775808.0)
    v = std::numeric_limits<std::int64_t>::min();
  else
    v = static_cast<std::int64_t>(r);
  // -0.4 rounds to -0.0 and the cast makes that 0, so the key is "0" and not "-0".
  return std::to_string(v);
}

CornerMap read_corner_names(Connection& conn, std::string_view game, const std::optional<std::string>& track) {
  const auto stored = get_setting(conn, corner_names_key(game, track));
  if (!stored) return {};
  return parse_corner_map(*stored);
}

CornerMap store_corner_name(Connection& conn, std::string_view game, const std::optional<std::string>& track,
                            double apex_m, std::string_view name) {
  const std::string key = corner_names_key(game, track);
  const auto stored = get_setting(conn, key);
  CornerMap map = stored ? parse_corner_map(*stored) : CornerMap{};
  // Positions that round to the same metre are one corner: a name for 124.2 replaces the one
  // stored for 123.5, both under "124".
  const std::string apex = apex_key(apex_m);
  const std::string_view trimmed = utf8::trim_white_space(name);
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
