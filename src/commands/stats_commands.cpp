/*
 * Computes the statistics page's figures and writes them as JSON for get_stats. query_stats reads
 * the free-roam totals and the sessions first, then passes once over the laps, adding each to
 * overall, per-day, per-session and per-track figures. Steps after the pass derive what needs
 * whole sessions: the first best of a track, the car and game totals and the longest session. The
 * accumulators point into each other's hash maps, which works because elements of an unordered_map
 * keep their address when it grows. Those maps have no useful order, so each list built from them
 * is sorted with a tie-break.
 */
#include "commands/stats_commands.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <utility>

#include "commands/dispatcher.h"
#include "commands/local_calendar.h"
#include "commands/local_data_support.h"
#include "commands/player_laps.h"
#include "common/json_writer.h"
#include "core/app_state.h"

namespace velomark {

namespace {

// Sessions without a car are totalled under this name, together with any car really called that.
const std::string kUnknownCar = "Unknown car";

CommandAnswer get_stats_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  // Only the query runs inside with_connection; the JSON is built afterwards from the returned
  // figures.
  VELOMARK_TRY(stats, with_connection(*(*state)->db, [](Connection& c) { return query_stats(c); }));
  return CommandAnswer::value(stats_json(*stats));
}

// What one session adds up to during the lap pass. `row` points into the session map and `track`
// into the per-track map, so both maps must outlive it.
struct SessionFigures {
  const SessionRow* row = nullptr;  // null for laps whose session row is gone: they count only in the totals
  std::int64_t laps = 0;            // sprint runs left out
  std::int64_t drivingMs = 0;       // sprint runs included
  std::optional<std::int64_t> bestFlyingMs;
  TrackStats* track = nullptr;  // set by the first lap that is not a sprint run
};

// Most laps first; equal counts ordered by `before`.
template <class T, class Before>
void sort_by_laps(std::vector<T>& list, Before before) {
  // std::sort is not stable, so `before` has to settle every tie for the order to be the same on
  // each call.
  std::sort(list.begin(), list.end(), [&](const T& a, const T& b) {
    if (a.laps != b.laps) return a.laps > b.laps;
    return before(a, b);
  });
}

std::vector<NameTotals> name_totals(const std::map<std::string, NameTotals>& by_name) {
  std::vector<NameTotals> out;
  out.reserve(by_name.size());
  for (const auto& [name, totals] : by_name) out.push_back(totals);
  // Equal counts go by name from the last: A with 5 laps, B with 5 and C with 9 come out as C, B,
  // A.
  sort_by_laps(out, [](const NameTotals& a, const NameTotals& b) { return a.name > b.name; });
  return out;
}

}  // namespace

// One pass over the player laps (from a covering index) gives every lap figure; sessions are read
// once and local dates come from the calendar's per-hour offsets. Ties keep the order the earlier
// queries gave them: tracks with equal lap counts by game and track (an absent track first), cars
// and games by name from the last; the top speed of the smallest lap id, the longest session and
// the first session of a track by smallest id.
Stats query_stats(Connection& conn) {
  LocalCalendar calendar(conn);
  Stats s;
  {
    // SUM over no rows is NULL, which COALESCE turns into 0. The number of rows is taken as the
    // number of active days.
    Statement st = conn.prepare(
        "SELECT COALESCE(SUM(moving_ms), 0), COALESCE(SUM(distance_m), 0), COUNT(*) FROM horizon_free_roam");
    if (st.step()) {
      s.freeRoam.movingMs = col::integer(st, 0);
      s.freeRoam.distanceKm = col::real(st, 1) / 1000.0;
      s.freeRoam.activeDays = col::integer(st, 2);
    }
  }
  const std::unordered_map<std::int64_t, SessionRow> sessions = read_sessions(conn);

  PlayerLapTotals totals;
  LocalDayCounts days;
  std::array<std::array<std::int64_t, 24>, 7> heat{};
  std::unordered_map<std::int64_t, SessionFigures> perSession;
  std::unordered_map<TrackKey, TrackStats, TrackKeyHash> perTrack;
  std::optional<PlayerLap> top;
  // Remembers the session of the previous lap, so a run of laps from one session needs a single
  // lookup. Laps in any other order still give correct figures, only with more lookups.
  std::int64_t currentId = 0;
  SessionFigures* current = nullptr;

  for_each_player_lap(conn, [&](const PlayerLap& lap) {
    // Totals, days and heat map come before the test for a missing session row, so they include
    // laps whose session is gone.
    totals.add(lap);
    const LocalSlot slot = calendar.slot(lap.createdAt);
    days.add(slot, lap.lapTimeMs);
    // The range test protects the array index. A lap that fails it is missing from the heat map
    // only.
    if (slot.weekday >= 0 && slot.weekday < 7 && slot.hour >= 0 && slot.hour < 24) ++heat[slot.weekday][slot.hour];

    if (current == nullptr || lap.sessionId != currentId) {
      auto [it, fresh] = perSession.try_emplace(lap.sessionId);
      // The row is looked up once per session. If it is gone, the entry remains with a null row
      // and still counts in the number of sessions.
      if (fresh)
        if (auto row = sessions.find(lap.sessionId); row != sessions.end()) it->second.row = &row->second;
      current = &it->second;
      currentId = lap.sessionId;
    }
    SessionFigures& session = *current;
    if (session.row == nullptr) return;

    // Equal speeds go to the smaller lap id, so the record does not depend on the order in which
    // laps arrive.
    if (!top || lap.topSpeedKph > top->topSpeedKph || (lap.topSpeedKph == top->topSpeedKph && lap.id < top->id))
      top = lap;
    // Added before sprint runs leave the function, because a session's driving time includes them.
    session.drivingMs += lap.lapTimeMs;
    const bool bestCandidate = lap.validOne && lap.flying;
    if (bestCandidate && (!session.bestFlyingMs || lap.lapTimeMs < *session.bestFlyingMs))
      session.bestFlyingMs = lap.lapTimeMs;
    if (lap.sprint) return;

    ++session.laps;
    // The track entry is made by the session's first lap that is not a sprint run. A session with
    // sprint runs alone therefore adds no track and is not counted in one.
    if (session.track == nullptr) {
      TrackStats& t = perTrack[TrackKey{session.row->game, session.row->track}];
      session.track = &t;
      ++t.sessions;
    }
    TrackStats& t = *session.track;
    ++t.laps;
    t.distanceKm += lap.lengthM;  // metres until the end
    t.drivingMs += lap.lapTimeMs;
    if (bestCandidate && (!t.bestLapMs || lap.lapTimeMs < *t.bestLapMs)) t.bestLapMs = lap.lapTimeMs;
    // The count was just raised, so 1 means the track's first lap, whose time is taken without
    // comparing it to the initial 0.
    if (t.laps == 1 || lap.createdAt > t.lastDriven) t.lastDriven = lap.createdAt;
  });

  s.totalLaps = totals.laps;
  s.validLaps = totals.validLaps;
  s.flyingLaps = totals.flyingLaps;
  s.sprintRuns = totals.sprintRuns;
  s.distanceKm = totals.lengthM / 1000.0;
  s.drivingMs = totals.drivingMs;
  s.firstLapAt = totals.firstAt;
  s.lastLapAt = totals.lastAt;
  s.sessions = static_cast<std::int64_t>(perSession.size());

  // The first session of each track (by start) that has a valid flying lap gives firstBestMs.
  std::vector<std::pair<std::int64_t, const SessionFigures*>> withBest;
  // Collected into a vector because the sessions have to be visited by start time.
  for (const auto& [id, f] : perSession)
    if (f.row != nullptr && f.bestFlyingMs) withBest.emplace_back(id, &f);
  std::sort(withBest.begin(), withBest.end(), [](const auto& a, const auto& b) {
    if (a.second->row->startedAt != b.second->row->startedAt)
      return a.second->row->startedAt < b.second->row->startedAt;
    return a.first < b.first;
  });
  for (const auto& [id, f] : withBest) {
    // Uses find, not [], so that a session with only sprint runs does not create a track without
    // laps.
    auto it = perTrack.find(TrackKey{f->row->game, f->row->track});
    // The earliest session wins, even if a later one is faster: session bests of 92000 and then
    // 90500 ms give a firstBestMs of 92000.
    if (it != perTrack.end() && !it->second.firstBestMs) it->second.firstBestMs = f->bestFlyingMs;
  }

  s.tracks.reserve(perTrack.size());
  for (auto& [key, figures] : perTrack) {
    // Moves the figures out, so the `track` pointers of the sessions must not be read from here
    // on.
    TrackStats t = std::move(figures);
    t.game = key.game;
    t.track = key.track;
    t.distanceKm /= 1000.0;
    s.tracks.push_back(std::move(t));
  }
  sort_by_laps(s.tracks, [](const TrackStats& a, const TrackStats& b) {
    return TrackKey{a.game, a.track} < TrackKey{b.game, b.track};
  });

  std::map<std::string, NameTotals> cars, games;
  std::optional<std::pair<std::int64_t, const SessionFigures*>> longest;
  for (const auto& [id, f] : perSession) {
    if (f.row == nullptr) continue;
    // Each session is added once by car and once by game. One with only sprint runs is listed with
    // 0 laps but with its driving time.
    for (auto* byName : {&cars, &games}) {
      const std::string& name = byName == &games ? f.row->game : f.row->car ? *f.row->car : kUnknownCar;
      NameTotals& n = (*byName)[name];
      n.name = name;
      n.laps += f.laps;
      n.drivingMs += f.drivingMs;
    }
    // Longest means most driving time, not the span from start to end. A tie goes to the smaller
    // id, as the map's order is arbitrary.
    if (!longest || f.drivingMs > longest->second->drivingMs ||
        (f.drivingMs == longest->second->drivingMs && id < longest->first))
      longest.emplace(id, &f);
  }
  s.cars = name_totals(cars);
  s.games = name_totals(games);

  for (const auto& [day, count] : days.by_text()) s.days.push_back({day, count.laps, count.drivingMs});
  // Hours without laps are left out, so the reader has to fill the gaps. Cells come out by
  // weekday, then hour.
  for (int w = 0; w < 7; ++w)
    for (int h = 0; h < 24; ++h)
      if (heat[w][h] > 0) s.heatmap.push_back({w, h, heat[w][h]});

  if (top) {
    // The row is sure to exist, since only laps with a session row can become the top speed.
    const SessionRow& row = sessions.at(top->sessionId);
    s.topSpeed = TopSpeed{top->topSpeedKph, row.game, row.track, top->id};
  }
  if (longest) {
    const auto& [id, f] = *longest;
    s.longestSession = LongestSession{id, f->row->game, f->row->track, f->laps, f->drivingMs, f->row->startedAt};
  }
  return s;
}

// Every key is written even when there is no data: lists come out empty and the two records as
// null.
std::string stats_json(const Stats& s) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("freeRoam");
  w.begin_object();
  w.key("movingMs").integer(s.freeRoam.movingMs);
  w.key("distanceKm").f64(s.freeRoam.distanceKm);
  w.key("activeDays").integer(s.freeRoam.activeDays);
  w.end_object();
  w.key("totalLaps").integer(s.totalLaps);
  w.key("sprintRuns").integer(s.sprintRuns);
  w.key("validLaps").integer(s.validLaps);
  w.key("flyingLaps").integer(s.flyingLaps);
  w.key("distanceKm").f64(s.distanceKm);
  w.key("drivingMs").integer(s.drivingMs);
  w.key("sessions").integer(s.sessions);
  w.key("firstLapAt").opt_integer(s.firstLapAt);
  w.key("lastLapAt").opt_integer(s.lastLapAt);

  w.key("tracks");
  w.begin_array();
  for (const auto& t : s.tracks) {
    w.begin_object();
    w.key("game").string(t.game);
    w.key("track").opt_string(t.track);
    w.key("laps").integer(t.laps);
    w.key("distanceKm").f64(t.distanceKm);
    w.key("drivingMs").integer(t.drivingMs);
    w.key("sessions").integer(t.sessions);
    w.key("bestLapMs").opt_integer(t.bestLapMs);
    w.key("firstBestMs").opt_integer(t.firstBestMs);
    w.key("lastDriven").integer(t.lastDriven);
    w.end_object();
  }
  w.end_array();

  // Writes only the array, so the caller must write its key first.
  auto names = [&w](const std::vector<NameTotals>& list) {
    w.begin_array();
    for (const auto& n : list) {
      w.begin_object();
      w.key("name").string(n.name);
      w.key("laps").integer(n.laps);
      w.key("drivingMs").integer(n.drivingMs);
      w.end_object();
    }
    w.end_array();
  };
  w.key("cars");
  names(s.cars);
  w.key("games");
  names(s.games);

  w.key("days");
  w.begin_array();
  for (const auto& d : s.days) {
    w.begin_object();
    w.key("day").string(d.day);
    w.key("laps").integer(d.laps);
    w.key("drivingMs").integer(d.drivingMs);
    w.end_object();
  }
  w.end_array();

  w.key("heatmap");
  w.begin_array();
  for (const auto& c : s.heatmap) {
    w.begin_object();
    w.key("weekday").integer(c.weekday);
    w.key("hour").integer(c.hour);
    w.key("laps").integer(c.laps);
    w.end_object();
  }
  w.end_array();

  w.key("topSpeed");
  if (s.topSpeed) {
    w.begin_object();
    w.key("kph").f64(s.topSpeed->kph);
    w.key("game").string(s.topSpeed->game);
    w.key("track").opt_string(s.topSpeed->track);
    w.key("lapId").integer(s.topSpeed->lapId);
    w.end_object();
  } else {
    w.null();
  }

  w.key("longestSession");
  if (s.longestSession) {
    const auto& l = *s.longestSession;
    w.begin_object();
    w.key("sessionId").integer(l.sessionId);
    w.key("game").string(l.game);
    w.key("track").opt_string(l.track);
    w.key("laps").integer(l.laps);
    w.key("drivingMs").integer(l.drivingMs);
    w.key("startedAt").integer(l.startedAt);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

void register_stats_commands(Dispatcher& d) { d.define("get_stats", get_stats_body); }

}  // namespace velomark
