#pragma once
// Corner names per game and track, and the web interface's own preferences: small texts in the
// settings table that the cloud sync uploads with the other settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace velomark {

class Dispatcher;

// Apex position in whole metres as decimal text -> corner name; byte order of the keys ("1000"
// before "250").
using CornerMap = std::map<std::string, std::string>;

// "corner_names:f1_24:Monza"; a missing track gives "corner_names:f1_24:".
std::string corner_names_key(std::string_view game, const std::optional<std::string>& track);
// "pref:" + key
std::string preference_key(std::string_view key);

// A stored map; anything that is not a JSON object of strings reads as the empty map.
CornerMap parse_corner_map(std::string_view text);
std::string corner_map_json(const CornerMap& map);

// The map key of an apex: rounded half away from zero, clamped to the signed 64-bit range
// (NaN gives 0). 123.5 -> "124", -12.5 -> "-13".
std::string apex_key(double apex_m);

// The caller holds the DbHandle. Throw DbError.
CornerMap read_corner_names(Connection& conn, std::string_view game, const std::optional<std::string>& track);
// Sets (or, for a blank name, removes) one corner and stores the map; answers the new map.
CornerMap store_corner_name(Connection& conn, std::string_view game, const std::optional<std::string>& track,
                            double apex_m, std::string_view name);

void register_preference_commands(Dispatcher& dispatcher);

}  // namespace velomark
