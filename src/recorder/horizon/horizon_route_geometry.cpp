/*
 * Compares the shape of driven laps, either with the catalogue or with each other.
 * match_route_catalogue reduces a trace to its start, extent and length and looks for a single
 * route within tolerance. compare_route_traces first checks that the lengths are compatible, then
 * walks both traces in step through point_at and answers how far apart they run. Tests on measured
 * values are arranged so that NaN leads to no match rather than a false one.
 */
#include "recorder/horizon/horizon_route_geometry.h"

#include <algorithm>
#include <cmath>

namespace velomark {
namespace {

constexpr float kCatalogueStartToleranceM = 120.0f;
constexpr float kCatalogueLengthTolerance = 0.02f;
constexpr float kSpanTolerance = 0.06f;
constexpr float kSpanToleranceMinM = 20.0f;
constexpr float kSpanToleranceMaxM = 70.0f;

constexpr float kCompareMinLengthM = 100.0f;
constexpr float kCompareLengthTolerance = 0.05f;
constexpr int kComparePoints = 65;
constexpr float kCompareInnerLimitM = 65.0f;
constexpr float kCompareMinSegmentM = 0.1f;

// Six percent of the span, held between 20 and 70 m: a span of 100 m allows 20, 500 m allows 30
// and 2000 m allows 70.
float span_tolerance(float span) {
  float t = kSpanTolerance * span;
  if (t < kSpanToleranceMinM) t = kSpanToleranceMinM;
  if (t > kSpanToleranceMaxM) t = kSpanToleranceMaxM;
  return t;
}

struct LapShape {
  float x0, z0, extentX, extentZ, length;
};

bool route_fits(const HorizonRoute& r, std::string_view wanted, const LapShape& s) {
  if (r.kind != wanted) return false;
  const float dx = s.x0 - r.start[0];
  const float dz = s.z0 - r.start[1];
  // Written as "not within" so that a NaN anywhere fails the test.
  if (!(std::sqrt(dx * dx + dz * dz) <= kCatalogueStartToleranceM)) return false;
  if (!(std::fabs(s.length - r.length) <= kCatalogueLengthTolerance * r.length)) return false;
  if (!(std::fabs(s.extentX - r.span[0]) <= span_tolerance(r.span[0]))) return false;
  return std::fabs(s.extentZ - r.span[1]) <= span_tolerance(r.span[1]);
}

}  // namespace

// The distances must be ascending for the binary search. With d = 0, 10, 20 and t = 14 the search
// stops at i = 2, p is 1 and u is 0.4. A t before the first or past the last sample answers that
// end point, as u is clamped.
std::optional<RoutePoint> point_at(const LapTrace& tr, float t) {
  const auto& d = tr.d;
  if (d.empty()) return std::nullopt;
  std::size_t i = static_cast<std::size_t>(std::lower_bound(d.begin(), d.end(), t) - d.begin());
  if (i > d.size() - 1) i = d.size() - 1;
  // p is never above i, so this one check covers both position reads below, even when the columns
  // differ in length.
  if (i >= std::min(tr.x.size(), tr.z.size())) return std::nullopt;
  const std::size_t p = i == 0 ? 0 : i - 1;
  // The minimum segment length prevents a division by zero at the first sample, where p equals i,
  // and between samples at the same distance.
  float u = (t - d[p]) / std::max(d[i] - d[p], kCompareMinSegmentM);
  if (u < 0.0f) u = 0.0f;
  if (u > 1.0f) u = 1.0f;
  return RoutePoint{tr.x[p] + (tr.x[i] - tr.x[p]) * u, tr.z[p] + (tr.z[i] - tr.z[p]) * u};
}

// The tolerance is taken from the longer lap, so the order of the arguments does not matter: 1000
// and 960 m differ by 40, within the allowed 50, while 1000 and 940 m do not fit.
bool comparable_lengths(float la, float lb) {
  if (!std::isfinite(la) || !std::isfinite(lb)) return false;
  if (std::min(la, lb) < kCompareMinLengthM) return false;
  return !(std::fabs(la - lb) > kCompareLengthTolerance * std::max(la, lb));
}

std::optional<std::string> match_route_catalogue(const RouteCatalogue& catalogue, bool sprint, const LapTrace& trace) {
  if (catalogue.routes.empty() || trace.x.empty() || trace.z.empty() || trace.d.empty()) return std::nullopt;
  // Has to come before the minimum and maximum search, whose ordering is not valid with NaN among
  // the values.
  for (float v : trace.x)
    if (!std::isfinite(v)) return std::nullopt;
  for (float v : trace.z)
    if (!std::isfinite(v)) return std::nullopt;

  const auto [minX, maxX] = std::minmax_element(trace.x.begin(), trace.x.end());
  const auto [minZ, maxZ] = std::minmax_element(trace.z.begin(), trace.z.end());
  const LapShape shape{trace.x.front(), trace.z.front(), *maxX - *minX, *maxZ - *minZ, trace.d.back()};
  const std::string_view wanted = sprint ? "sprint" : "circuit";

  const auto& routes = catalogue.routes;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (!route_fits(routes[i], wanted, shape)) continue;
    for (std::size_t j = i + 1; j < routes.size(); ++j) {
      // Several routes fit: the earlier laps decide.
      if (route_fits(routes[j], wanted, shape)) return std::nullopt;
    }
    return routes[i].name;
  }
  return std::nullopt;
}

std::optional<float> compare_route_traces(const LapTrace& a, const LapTrace& b) {
  if (a.d.empty() || b.d.empty()) return std::nullopt;
  const float la = a.d.back();
  const float lb = b.d.back();
  if (!comparable_lengths(la, lb)) return std::nullopt;

  float sum = 0.0f;
  for (int k = 0; k < kComparePoints; ++k) {
    // Runs from 0 to exactly 1, so both ends are compared. Each lap is scaled by its own length:
    // for laps of 1000 and 1020 m, k = 32 pairs the points at 500 and 510 m.
    const float f = static_cast<float>(k) / static_cast<float>(kComparePoints - 1);
    const auto pa = point_at(a, la * f);
    if (!pa) return std::nullopt;
    const auto pb = point_at(b, lb * f);
    if (!pb) return std::nullopt;
    const float dx = pa->x - pb->x;
    const float dz = pa->z - pb->z;
    const float squared = dx * dx + dz * dz;
    const float limit = (k == 0 || k == kComparePoints - 1) ? kCompareEndLimitM : kCompareInnerLimitM;
    if (!(std::sqrt(squared) <= limit)) return std::nullopt;  // also refuses NaN and infinity
    sum += squared;
  }
  // A missing or too distant pair has already ended the comparison, so the sum holds all 65 pairs
  // and the fixed divisor is right.
  return std::sqrt(sum / static_cast<float>(kComparePoints));
}

}  // namespace velomark
