#include "commands/stats_commands.h"

#include <ctime>
#include <functional>
#include <unordered_map>

#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "common/json_writer.h"
#include "core/app_state.h"

namespace velomark {

namespace {

// (game, track); an absent track is a key of its own.
struct TrackKey {
  std::string game;
  std::optional<std::string> track;
  bool operator==(const TrackKey&) const = default;
};

struct TrackKeyHash {
  std::size_t operator()(const TrackKey& k) const {
    std::size_t h = std::hash<std::string>{}(k.game);
    const std::size_t t = k.track ? std::hash<std::string>{}(*k.track) : 0x9e3779b97f4a7c15ULL;
    return h ^ (t + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

std::vector<NameTotals> read_name_totals(Statement& st) {
  std::vector<NameTotals> out;
  while (st.step()) out.push_back({col::text(st, 0), col::integer(st, 1), col::integer(st, 2)});
  return out;
}

CommandAnswer get_stats_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  auto stats = with_connection(*(*state)->db, [](Connection& c) { return query_stats(c); });
  if (!stats) return CommandAnswer::error(stats.error());
  return CommandAnswer::value(stats_json(*stats));
}

}  // namespace

Stats query_stats(Connection& conn) {
  // The database's 'localtime' uses the C library's zone, which is read once unless asked again.
  tzset();
  Stats s;
  {
    Statement st = conn.prepare(
        "SELECT COALESCE(SUM(moving_ms), 0), COALESCE(SUM(distance_m), 0), COUNT(*) FROM horizon_free_roam");
    if (st.step()) {
      s.freeRoam.movingMs = col::integer(st, 0);
      s.freeRoam.distanceKm = col::real(st, 1) / 1000.0;
      s.freeRoam.activeDays = col::integer(st, 2);
    }
  }
  {
    Statement st = conn.prepare(
        "SELECT COUNT(CASE WHEN l.kind != 'sprint' THEN 1 END), COALESCE(SUM(l.valid AND l.kind != 'sprint'), 0), "
        "COALESCE(SUM(l.kind = 'flying'), 0), "
        "COALESCE(SUM(l.length_m), 0), COALESCE(SUM(l.lap_time_ms), 0), "
        "MIN(l.created_at), MAX(l.created_at), COUNT(DISTINCT l.session_id), "
        "COUNT(CASE WHEN l.kind = 'sprint' THEN 1 END) "
        "FROM laps l WHERE l.source = 'player'");
    if (st.step()) {
      s.totalLaps = col::integer(st, 0);
      s.validLaps = col::integer(st, 1);
      s.flyingLaps = col::integer(st, 2);
      s.distanceKm = col::real(st, 3) / 1000.0;
      s.drivingMs = col::integer(st, 4);
      s.firstLapAt = col::opt_integer(st, 5);
      s.lastLapAt = col::opt_integer(st, 6);
      s.sessions = col::integer(st, 7);
      s.sprintRuns = col::integer(st, 8);
    }
  }
  std::unordered_map<TrackKey, std::int64_t, TrackKeyHash> firstBest;
  {
    Statement st = conn.prepare(
        "SELECT s.game, s.track, MIN(l.lap_time_ms) "
        "FROM laps l JOIN sessions s ON s.id = l.session_id "
        "WHERE l.source = 'player' AND l.valid = 1 AND l.kind = 'flying' "
        "GROUP BY s.id ORDER BY s.started_at");
    while (st.step()) {
      TrackKey key{col::text(st, 0), col::opt_text(st, 1)};
      const std::int64_t best = col::integer(st, 2);
      firstBest.try_emplace(std::move(key), best);  // the earliest session wins
    }
  }
  {
    Statement st = conn.prepare(
        "SELECT s.game, s.track, COUNT(*), COALESCE(SUM(l.length_m), 0), COALESCE(SUM(l.lap_time_ms), 0), "
        "COUNT(DISTINCT s.id), "
        "MIN(CASE WHEN l.valid = 1 AND l.kind = 'flying' THEN l.lap_time_ms END), "
        "MAX(l.created_at) "
        "FROM laps l JOIN sessions s ON s.id = l.session_id "
        "WHERE l.source = 'player' AND l.kind != 'sprint' "
        "GROUP BY s.game, s.track ORDER BY COUNT(*) DESC");
    while (st.step()) {
      TrackStats t;
      t.game = col::text(st, 0);
      t.track = col::opt_text(st, 1);
      t.laps = col::integer(st, 2);
      t.distanceKm = col::real(st, 3) / 1000.0;
      t.drivingMs = col::integer(st, 4);
      t.sessions = col::integer(st, 5);
      t.bestLapMs = col::opt_integer(st, 6);
      t.lastDriven = col::integer(st, 7);
      if (auto it = firstBest.find(TrackKey{t.game, t.track}); it != firstBest.end()) t.firstBestMs = it->second;
      s.tracks.push_back(std::move(t));
    }
  }
  {
    Statement st = conn.prepare(
        "SELECT COALESCE(s.car, 'Unknown car'), COUNT(CASE WHEN l.kind != 'sprint' THEN 1 END), "
        "COALESCE(SUM(l.lap_time_ms), 0) "
        "FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.source = 'player' "
        "GROUP BY 1 ORDER BY 2 DESC");
    s.cars = read_name_totals(st);
  }
  {
    Statement st = conn.prepare(
        "SELECT s.game, COUNT(CASE WHEN l.kind != 'sprint' THEN 1 END), COALESCE(SUM(l.lap_time_ms), 0) "
        "FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.source = 'player' "
        "GROUP BY 1 ORDER BY 2 DESC");
    s.games = read_name_totals(st);
  }
  {
    Statement st = conn.prepare(
        "SELECT date(l.created_at / 1000, 'unixepoch', 'localtime') AS day, COUNT(*), "
        "COALESCE(SUM(l.lap_time_ms), 0) "
        "FROM laps l WHERE l.source = 'player' GROUP BY day ORDER BY day");
    while (st.step()) s.days.push_back({col::text(st, 0), col::integer(st, 1), col::integer(st, 2)});
  }
  {
    Statement st = conn.prepare(
        "SELECT CAST(strftime('%w', l.created_at / 1000, 'unixepoch', 'localtime') AS INTEGER), "
        "CAST(strftime('%H', l.created_at / 1000, 'unixepoch', 'localtime') AS INTEGER), "
        "COUNT(*) "
        "FROM laps l WHERE l.source = 'player' GROUP BY 1, 2");
    while (st.step()) s.heatmap.push_back({col::integer(st, 0), col::integer(st, 1), col::integer(st, 2)});
  }
  {
    Statement st = conn.prepare(
        "SELECT l.top_speed_kph, s.game, s.track, l.id "
        "FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.source = 'player' "
        "ORDER BY l.top_speed_kph DESC LIMIT 1");
    if (st.step()) s.topSpeed = TopSpeed{col::real(st, 0), col::text(st, 1), col::opt_text(st, 2), col::integer(st, 3)};
  }
  {
    Statement st = conn.prepare(
        "SELECT s.id, s.game, s.track, COUNT(CASE WHEN l.kind != 'sprint' THEN 1 END), SUM(l.lap_time_ms), "
        "s.started_at "
        "FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.source = 'player' "
        "GROUP BY s.id ORDER BY SUM(l.lap_time_ms) DESC LIMIT 1");
    if (st.step())
      s.longestSession = LongestSession{col::integer(st, 0), col::text(st, 1),    col::opt_text(st, 2),
                                        col::integer(st, 3), col::integer(st, 4), col::integer(st, 5)};
  }
  return s;
}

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
