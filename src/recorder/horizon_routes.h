#pragma once
// Forza Horizon telemetry carries no track name. A new Horizon session is named from its first
// saved lap: a route of the built-in catalogue that fits the lap's start, length and extent, else
// an earlier named session whose lap followed the same path (the numbered fallback name is the lap
// store's horizon_fallback_name).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/sqlite.h"
#include "recorder/lap_store.h"
#include "recorder/lap_trace.h"

namespace velomark {

struct HorizonRoute {
    std::string name;
    std::string kind;              // "sprint" or "circuit"
    std::array<float, 2> start{};  // world x, z of the start, m
    float length = 0.0f;           // m
    std::array<float, 2> span{};   // largest minus smallest x, and z, m
};

struct RouteCatalogue {
    std::uint32_t version = 0;
    std::string game;
    std::vector<HorizonRoute> routes;
};

// The built-in catalogue text, byte for byte (CR LF line ends).
std::string_view route_catalogue_text() noexcept;

// Reads a catalogue text: an object with version (integer 0..4294967295), game (string) and routes
// (array of route objects with name, kind, start, span, length); every member at most once, other
// members skipped. Answers the reader's description on failure. Does not check version or game.
Result<RouteCatalogue> parse_route_catalogue(std::string_view text);

// The built-in catalogue, read once per process; nothing when it cannot be read or is not
// version 1 of "fh6". Safe to call from any thread.
const RouteCatalogue* route_catalogue();

// The one route of the wanted kind that fits the lap's start (120 m), length (2 %) and extent;
// nothing when none or several fit.
std::optional<std::string> match_route_catalogue(const RouteCatalogue& catalogue, bool sprint, const LapTrace& trace);

// Both traces sampled at 65 equal fractions of their own lengths: the root mean square distance
// between the paired points in metres, or nothing when the traces cannot be the same route
// (shorter than 100 m, lengths more than 5 % apart, a point more than 40 m apart at either end
// or 65 m between them).
std::optional<float> compare_route_traces(const LapTrace& a, const LapTrace& b);

// The track of the earlier named Horizon session whose earliest player lap of the same kind
// (sprint, or flying for a circuit) and a length within 6 % follows the same path; nothing when
// none does or two fit about equally well. The caller holds the database.
std::optional<std::string> match_earlier_laps(Connection& conn, bool sprint, const LapTrace& trace);

// Catalogue first, then earlier laps. Never throws; every failure counts as no name.
// Fits HorizonRouteIdentifier, so a recorder names its Horizon sessions with
// `state.identifyRoute = identify_horizon_route;`.
std::optional<std::string> identify_horizon_route(Connection& conn, std::string_view lapKind,
                                                  const LapTrace& trace) noexcept;

}  // namespace velomark
