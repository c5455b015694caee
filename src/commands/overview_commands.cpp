#include "commands/overview_commands.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "commands/dispatcher.h"
#include "commands/local_calendar.h"
#include "commands/local_data_support.h"
#include "commands/player_laps.h"
#include "common/json_writer.h"
#include "common/time.h"
#include "core/app_state.h"

namespace velomark {

namespace {

// What a personal best is filed under: the game and track, and for a session without a track that
// session too. Such sessions may each have been driven on another circuit (the game did not say),
// so none of them is compared with another.
struct BestKey {
  TrackKey where;
  std::int64_t sessionId = 0;  // 0 for a known track
  bool operator==(const BestKey&) const = default;
  bool operator<(const BestKey& o) const {
    if (!(where == o.where)) return where < o.where;
    return sessionId < o.sessionId;
  }
};

struct BestKeyHash {
  std::size_t operator()(const BestKey& k) const {
    const std::size_t h = TrackKeyHash{}(k.where);
    return h ^ (std::hash<std::int64_t>{}(k.sessionId) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

CommandAnswer get_overview_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  const auto now = static_cast<std::int64_t>(now_unix_ms());
  VELOMARK_TRY(overview, with_connection(*(*state)->db, [&](Connection& c) { return query_overview(c, now); }));
  return CommandAnswer::value(overview_json(*overview));
}

}  // namespace

// The totals, the personal bests and the activity come from one pass over the player laps (from a
// covering index). Of laps sharing a best time, the earliest set (then the smallest id) is the best;
// bests set at the same millisecond are listed by game and track (then session). A session without
// a track has a personal best of its own.
Overview query_overview(Connection& conn, std::int64_t now_ms) {
  LocalCalendar calendar(conn);
  Overview o;
  {
    Statement st =
        conn.prepare("SELECT COUNT(*) FROM sessions WHERE EXISTS (SELECT 1 FROM laps WHERE session_id = sessions.id)");
    if (st.step()) o.totalSessions = col::integer(st, 0);
  }
  const std::unordered_map<std::int64_t, SessionRow> sessions = read_sessions(conn);
  const std::int64_t cutoff = now_ms - kActivityWindowMs;

  PlayerLapTotals totals;
  LocalDayCounts activity;
  struct Best {
    PersonalBest pb;
    bool set = false;
  };
  std::unordered_map<BestKey, Best, BestKeyHash> bests;
  std::int64_t currentId = 0;
  Best* current = nullptr;  // the entry of the current lap's game and track
  const SessionRow* currentRow = nullptr;
  bool currentKnown = false;
  for_each_player_lap(conn, [&](const PlayerLap& lap) {
    totals.add(lap);
    if (lap.createdAt >= cutoff) activity.add(calendar.slot(lap.createdAt), lap.lapTimeMs);
    if (!(lap.validOne && lap.flying)) return;
    if (!currentKnown || lap.sessionId != currentId) {
      current = nullptr;
      currentRow = nullptr;
      if (auto row = sessions.find(lap.sessionId); row != sessions.end()) {
        const SessionRow& r = row->second;
        current = &bests[BestKey{TrackKey{r.game, r.track}, r.track ? 0 : lap.sessionId}];
        currentRow = &r;
      }
      currentId = lap.sessionId;
      currentKnown = true;
    }
    if (current == nullptr) return;  // no session row: no game or track to file it under
    PersonalBest& pb = current->pb;
    if (!current->set || lap.lapTimeMs < pb.lapTimeMs ||
        (lap.lapTimeMs == pb.lapTimeMs &&
         (lap.createdAt < pb.setAt || (lap.createdAt == pb.setAt && lap.id < pb.lapId)))) {
      current->set = true;
      pb.car = currentRow->car;
      pb.lapId = lap.id;
      pb.sessionId = lap.sessionId;
      pb.lapTimeMs = lap.lapTimeMs;
      pb.setAt = lap.createdAt;
    }
  });

  o.totalLaps = totals.laps;
  o.validLaps = totals.validLaps;
  o.totalDistanceKm = totals.lengthM / 1000.0;
  o.totalTimeMs = totals.drivingMs;

  std::vector<std::pair<BestKey, PersonalBest>> sorted;
  sorted.reserve(bests.size());
  for (auto& [key, best] : bests) sorted.emplace_back(key, std::move(best.pb));
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.second.setAt != b.second.setAt) return a.second.setAt > b.second.setAt;
    return a.first < b.first;
  });
  o.personalBests.reserve(sorted.size());
  for (auto& [key, pb] : sorted) {
    pb.game = key.where.game;
    pb.track = key.where.track;
    o.personalBests.push_back(std::move(pb));
  }
  for (const auto& [day, count] : activity.by_text()) o.activity.push_back({day, count.laps});
  return o;
}

std::string overview_json(const Overview& o) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("totalSessions").integer(o.totalSessions);
  w.key("totalLaps").integer(o.totalLaps);
  w.key("validLaps").integer(o.validLaps);
  w.key("totalDistanceKm").f64(o.totalDistanceKm);
  w.key("totalTimeMs").integer(o.totalTimeMs);
  w.key("personalBests");
  w.begin_array();
  for (const auto& pb : o.personalBests) {
    w.begin_object();
    w.key("game").string(pb.game);
    w.key("track").opt_string(pb.track);
    w.key("car").opt_string(pb.car);
    w.key("lapId").integer(pb.lapId);
    w.key("sessionId").integer(pb.sessionId);
    w.key("lapTimeMs").integer(pb.lapTimeMs);
    w.key("setAt").integer(pb.setAt);
    w.end_object();
  }
  w.end_array();
  w.key("activity");
  w.begin_array();
  for (const auto& d : o.activity) {
    w.begin_object();
    w.key("day").string(d.day);
    w.key("laps").integer(d.laps);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

void register_overview_commands(Dispatcher& d) { d.define("get_overview", get_overview_body); }

}  // namespace velomark
