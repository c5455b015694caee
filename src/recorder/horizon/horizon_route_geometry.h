#pragma once
// Route geometry: fitting a lap to a catalogue route, and comparing two laps' paths.

#include <optional>
#include <string>

#include "recorder/horizon/horizon_catalogue.h"
#include "recorder/lap_trace.h"

namespace velomark {

// Two traces whose starts lie further apart than this cannot be the same route.
inline constexpr float kCompareEndLimitM = 40.0f;

struct RoutePoint {
  float x, z;
};

// The point at distance t along the trace, interpolated between the samples around it; nothing
// when the trace has no samples or no position there.
std::optional<RoutePoint> point_at(const LapTrace& trace, float t);

// Lengths that can belong to the same route: both at least 100 m and within 5 % of each other.
bool comparable_lengths(float la, float lb);

// The one route of the wanted kind that fits the lap's start (120 m), length (2 %) and extent;
// nothing when none or several fit.
std::optional<std::string> match_route_catalogue(const RouteCatalogue& catalogue, bool sprint, const LapTrace& trace);

// Both traces sampled at 65 equal fractions of their own lengths: the root mean square distance
// between the paired points in metres, or nothing when the traces cannot be the same route
// (shorter than 100 m, lengths more than 5 % apart, a point more than 40 m apart at either end
// or 65 m between them).
std::optional<float> compare_route_traces(const LapTrace& a, const LapTrace& b);

}  // namespace velomark
