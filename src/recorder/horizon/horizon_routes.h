#pragma once
// Forza Horizon telemetry carries no track name. A new Horizon session is named from its first
// saved lap: a route of the built-in catalogue that fits the lap's start, length and extent, else
// an earlier named session whose lap followed the same path (the numbered fallback name is the lap
// store's horizon_fallback_name).

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "recorder/horizon/horizon_catalogue.h"
#include "recorder/horizon/horizon_route_geometry.h"
#include "recorder/lap_trace.h"

namespace velomark {

// The track of the earlier named Horizon session whose earliest player lap of the same kind
// (sprint, or flying for a circuit) and a length within 6 % follows the same path; nothing when
// none does or two fit about equally well. The caller holds the database.
std::optional<std::string> match_earlier_laps(Connection& conn, bool sprint, const LapTrace& trace);

// Catalogue first, then earlier laps. Never throws; every failure counts as no name.
// Fits HorizonRouteIdentifier, so a recorder names its Horizon sessions with
// `state.identifyRoute = identify_horizon_route;`.
std::optional<std::string> identify_horizon_route(Connection& conn, std::string_view lap_kind,
                                                  const LapTrace& trace) noexcept;

}  // namespace velomark
