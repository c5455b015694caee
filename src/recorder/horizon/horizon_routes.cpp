#include "recorder/horizon/horizon_routes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "recorder/lap_trace_probe.h"

namespace velomark {
namespace {

constexpr float kEarlierLengthWindow = 0.06f;
constexpr float kEarlierMaxScoreM = 28.0f;
constexpr float kEarlierMarginM = 8.0f;

// True only when the stored trace certainly cannot pass compare_route_traces against `lap`
// (whose length and start point are given): lengths too far apart, or starts more than 40 m apart.
// Stored distances never decrease, so a trace whose first distance is not below 0 starts at its
// first sample.
bool surely_another_route(std::string_view stored_text, float lap_length, RoutePoint lap_start) {
  const auto probe = probe_lap_trace(stored_text);
  if (!probe) return false;
  if (!comparable_lengths(lap_length, probe->dLast)) return true;
  if (!(probe->d0 >= 0.0f)) return false;
  const float dx = lap_start.x - probe->x0;
  const float dz = lap_start.z - probe->z0;
  return !(std::sqrt(dx * dx + dz * dz) <= kCompareEndLimitM);
}

struct RouteCandidate {
  float score;
  std::string track;
};

}  // namespace

std::optional<std::string> match_earlier_laps(Connection& conn, bool sprint, const LapTrace& trace) {
  const float length = trace.d.empty() ? 0.0f : trace.d.back();
  const float low = (1.0f - kEarlierLengthWindow) * length;
  const float high = (1.0f + kEarlierLengthWindow) * length;
  const std::optional<RoutePoint> start = trace.d.empty() ? std::nullopt : point_at(trace, 0.0f * length);

  // Per named Horizon track, its earliest player lap of the wanted kind and a length within 6 %,
  // tracks in ascending order. In a laps row the trace text lies before source and kind, so every
  // test of those two walks the whole stored trace: a single statement with a subquery per
  // session tests them for every lap of the track once per session of the track (about two
  // minutes with 1,000 sessions). Here the laps in the length window are listed without their
  // trace, and each track's laps are tested in id order only until the first one qualifies.
  std::vector<RouteCandidate> candidates;
  try {
    struct Listed {
      std::string track;
      std::int64_t lapId;
    };
    std::vector<Listed> listed;
    {
      auto st = conn.prepare(
          "SELECT s.track, l.id FROM sessions s JOIN laps l ON l.session_id = s.id "
          "WHERE s.game = 'forza_horizon' AND s.track IS NOT NULL AND l.length_m BETWEEN ?1 AND ?2 "
          "ORDER BY s.track, l.id");
      st.bind(1, static_cast<double>(low));
      st.bind(2, static_cast<double>(high));
      while (st.step()) {
        if (st.column_type(0) != SQLITE_TEXT) return std::nullopt;
        listed.push_back({st.column_text(0), st.column_int64(1)});
      }
    }

    auto lap = conn.prepare(
        "SELECT source = 'player' AND kind = CASE WHEN ?2 THEN 'sprint' ELSE 'flying' END, trace "
        "FROM laps WHERE id = ?1");
    for (std::size_t at = 0; at < listed.size();) {
      std::size_t end = at;
      while (end < listed.size() && listed[end].track == listed[at].track) ++end;
      for (std::size_t k = at; k < end; ++k) {
        lap.reset();
        lap.bind(1, listed[k].lapId);
        lap.bind(2, sprint ? 1 : 0);
        if (!lap.step() || lap.column_type(0) != SQLITE_INTEGER || lap.column_int64(0) != 1) continue;
        // The track's candidate lap: compared, and the track done either way.
        if (lap.column_type(1) != SQLITE_TEXT) return std::nullopt;
        sqlite3_stmt* raw = lap.raw();
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        const std::string_view traceText(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        if (start && surely_another_route(traceText, length, *start)) break;
        auto earlier = read_lap_trace(traceText);
        if (!earlier.ok()) break;
        const auto score = compare_route_traces(trace, *earlier);
        if (score && *score <= kEarlierMaxScoreM) candidates.push_back({*score, listed[at].track});
        break;
      }
      at = end;
    }
  } catch (const DbError&) {
    return std::nullopt;
  }

  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return std::move(candidates.front().track);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RouteCandidate& x, const RouteCandidate& y) { return x.score < y.score; });
  if (candidates[1].score - candidates[0].score >= kEarlierMarginM) return std::move(candidates[0].track);
  return std::nullopt;
}

std::optional<std::string> identify_horizon_route(Connection& conn, std::string_view lap_kind,
                                                  const LapTrace& trace) noexcept {
  try {
    const bool sprint = lap_kind == "sprint";
    if (const RouteCatalogue* cat = route_catalogue()) {
      if (auto name = match_route_catalogue(*cat, sprint, trace)) return name;
    }
    return match_earlier_laps(conn, sprint, trace);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velomark
