#include "commands/player_laps.h"

#include "db/column_read.h"

namespace velomark {

void for_each_player_lap(Connection& conn, const std::function<void(const PlayerLap&)>& on_lap) {
  // Every column is in idx_laps_source_totals, so the rows (and their traces) are never read. The
  // four flags travel as one number: each column read costs more than the expression.
  Statement st = conn.prepare(
      "SELECT id, session_id, "
      "(kind = 'sprint') + 2 * (kind = 'flying') + 4 * (CASE WHEN valid THEN 1 ELSE 0 END) + 8 * (valid = 1), "
      "lap_time_ms, length_m, created_at, top_speed_kph "
      "FROM laps WHERE source = 'player'");
  sqlite3_stmt* raw = st.raw();
  PlayerLap lap;
  while (st.step()) {
    lap.id = sqlite3_column_int64(raw, 0);
    lap.sessionId = sqlite3_column_int64(raw, 1);
    const std::int64_t flags = sqlite3_column_int64(raw, 2);
    lap.sprint = (flags & 1) != 0;
    lap.flying = (flags & 2) != 0;
    lap.valid = (flags & 4) != 0;
    lap.validOne = (flags & 8) != 0;
    lap.lapTimeMs = sqlite3_column_int64(raw, 3);
    lap.lengthM = sqlite3_column_double(raw, 4);
    lap.createdAt = sqlite3_column_int64(raw, 5);
    lap.topSpeedKph = sqlite3_column_double(raw, 6);
    on_lap(lap);
  }
}

std::unordered_map<std::int64_t, SessionRow> read_sessions(Connection& conn) {
  Statement st = conn.prepare("SELECT id, game, track, car, started_at FROM sessions");
  std::unordered_map<std::int64_t, SessionRow> out;
  while (st.step())
    out.emplace(col::integer(st, 0),
                SessionRow{col::text(st, 1), col::opt_text(st, 2), col::opt_text(st, 3), col::integer(st, 4)});
  return out;
}

}  // namespace velomark
