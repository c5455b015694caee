/*
 * Maps the numeric ids of the F1 packets to display text with plain array lookups and range tests.
 * Known ids give a name, and unknown ones give a numbered or generic text or an empty optional, so
 * callers need no range check of their own. Nothing is stored between calls.
 */
#include "telemetry/f1/f1_tables.h"

#include <array>

namespace velomark::f1 {

namespace {

// The position is the track id, so an entry may not be moved or dropped; the upper bound of 32 in
// track_name has to match the size.
constexpr std::array<std::string_view, 33> kTracks0To32 = {
    "Melbourne",    "Paul Ricard", "Shanghai",   "Bahrain",       "Barcelona",         "Monaco",
    "Montreal",     "Silverstone", "Hockenheim", "Hungaroring",   "Spa-Francorchamps", "Monza",
    "Singapore",    "Suzuka",      "Abu Dhabi",  "Austin",        "Interlagos",        "Red Bull Ring",
    "Sochi",        "Mexico City", "Baku",       "Bahrain Short", "Silverstone Short", "Austin Short",
    "Suzuka Short", "Hanoi",       "Zandvoort",  "Imola",         "Portimao",          "Jeddah",
    "Miami",        "Las Vegas",   "Losail",
};

constexpr std::array<std::string_view, 3> kTracks39To41 = {"Silverstone Reverse", "Red Bull Ring Reverse",
                                                           "Zandvoort Reverse"};

constexpr std::array<std::string_view, 10> kTeamsBefore2026 = {
    "Mercedes",     "Ferrari", "Red Bull Racing", "Williams", "Aston Martin", "Alpine",
    "Racing Bulls", "Haas",    "McLaren",         "Sauber",
};

}  // namespace

// Both bounds are tested before the cast to an index, since the id is signed: 40 picks entry 1,
// "Red Bull Ring Reverse", and -1 becomes "Track #-1".
std::string track_name(std::int8_t track_id) {
  if (track_id >= 0 && track_id <= 32) return std::string(kTracks0To32[static_cast<std::size_t>(track_id)]);
  if (track_id >= 39 && track_id <= 41) return std::string(kTracks39To41[static_cast<std::size_t>(track_id - 39)]);
  return "Track #" + std::to_string(static_cast<int>(track_id));
}

std::string_view session_type_name(std::uint8_t session_type) noexcept {
  if (session_type >= 1 && session_type <= 4) return "Practice";
  if (session_type >= 5 && session_type <= 9) return "Qualifying";
  if (session_type >= 10 && session_type <= 14) return "Sprint Shootout";
  if (session_type >= 15 && session_type <= 17) return "Race";
  if (session_type == 18) return "Time Trial";
  return "Session";
}

std::string team_name(std::uint16_t packet_format, std::uint16_t team_id) {
  // The same id differs between formats: 8 is "McLaren" below 2026 and "2026 team #8" from then
  // on.
  if (packet_format >= 2026) {
    if (team_id == 155) return "Konnersport";
    if (team_id == 484 || team_id == 486) return "McLaren";
    return "2026 team #" + std::to_string(team_id);
  }
  if (team_id < kTeamsBefore2026.size()) return std::string(kTeamsBefore2026[team_id]);
  if (team_id == 104 || team_id == 255) return "My Team";
  // Every car of an online lobby carries it.
  if (team_id == 41) return "F1 Generic";
  return "Team #" + std::to_string(team_id);
}

// An empty result makes on_car_status drop the stored compound name. The views point to string
// literals, so they stay valid.
std::optional<std::string_view> tyre_compound_name(std::uint8_t visual_compound) noexcept {
  switch (visual_compound) {
    case 7:
      return "Inter";
    case 8:
      return "Wet";
    case 16:
      return "Soft";
    case 17:
      return "Medium";
    case 18:
      return "Hard";
    default:
      return std::nullopt;
  }
}

}  // namespace velomark::f1
