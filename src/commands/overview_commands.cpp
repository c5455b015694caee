#include "commands/overview_commands.h"

#include <ctime>

#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "common/json_writer.h"
#include "common/time.h"
#include "core/app_state.h"

namespace velomark {

namespace {

CommandAnswer get_overview_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  const auto now = static_cast<std::int64_t>(now_unix_ms());
  auto overview = with_connection(*(*state)->db, [&](Connection& c) { return query_overview(c, now); });
  if (!overview) return CommandAnswer::error(overview.error());
  return CommandAnswer::value(overview_json(*overview));
}

}  // namespace

Overview query_overview(Connection& conn, std::int64_t now_ms) {
  // The database's 'localtime' uses the C library's zone, which is read once unless asked again.
  tzset();
  Overview o;
  {
    Statement st = conn.prepare(
        "SELECT (SELECT COUNT(*) FROM sessions WHERE EXISTS (SELECT 1 FROM laps WHERE session_id = sessions.id)), "
        "COUNT(CASE WHEN kind != 'sprint' THEN 1 END), COALESCE(SUM(valid AND kind != 'sprint'), 0), "
        "COALESCE(SUM(length_m), 0), COALESCE(SUM(lap_time_ms), 0) "
        "FROM laps WHERE source = 'player'");
    if (st.step()) {
      o.totalSessions = col::integer(st, 0);
      o.totalLaps = col::integer(st, 1);
      o.validLaps = col::integer(st, 2);
      o.totalDistanceKm = col::real(st, 3) / 1000.0;
      o.totalTimeMs = col::integer(st, 4);
    }
  }
  {
    // In a grouped query with one MIN, the plain columns come from the row holding the minimum.
    Statement st = conn.prepare(
        "SELECT s.game, s.track, s.car, l.id, l.session_id, MIN(l.lap_time_ms), l.created_at "
        "FROM laps l JOIN sessions s ON s.id = l.session_id "
        "WHERE l.valid = 1 AND l.source = 'player' AND l.kind = 'flying' "
        "GROUP BY s.game, s.track "
        "ORDER BY l.created_at DESC");
    while (st.step()) {
      PersonalBest pb;
      pb.game = col::text(st, 0);
      pb.track = col::opt_text(st, 1);
      pb.car = col::opt_text(st, 2);
      pb.lapId = col::integer(st, 3);
      pb.sessionId = col::integer(st, 4);
      pb.lapTimeMs = col::integer(st, 5);
      pb.setAt = col::integer(st, 6);
      o.personalBests.push_back(std::move(pb));
    }
  }
  {
    Statement st = conn.prepare(
        "SELECT date(created_at / 1000, 'unixepoch', 'localtime') AS day, COUNT(*) "
        "FROM laps WHERE created_at >= ?1 AND source = 'player' GROUP BY day ORDER BY day");
    st.bind(1, now_ms - kActivityWindowMs);
    while (st.step()) o.activity.push_back({col::text(st, 0), col::integer(st, 1)});
  }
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
