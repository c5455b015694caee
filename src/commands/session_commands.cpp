/*
 * Reads and deletes recorded sessions and laps for the commands registered at the end. Each body
 * fetches its arguments, runs one database operation inside with_connection and builds the JSON
 * from the returned structs after that callback has ended. The session list and the single session
 * share one SELECT and one row reader, so their lap counts and best laps follow the same rules.
 * The two deletes also trigger the sync wake sender once their rows are gone.
 */
#include "commands/session_commands.h"

#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "common/time.h"
#include "core/app_state.h"
#include "core/sync_wake.h"
#include "recorder/lap_trace.h"
#include "telemetry/frame_json.h"

namespace velomark {

namespace {

// One seek per session into idx_laps_session_summary (session_id, source, kind, valid, lap_time_ms): the
// count walks only that session's player entries and the best is the first entry of its valid flying ones.
constexpr std::string_view kSessionSummarySelect =
    "SELECT s.id, s.game, s.track, s.car, s.session_type, s.started_at, s.updated_at, "
    "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id AND l.source = 'player' AND l.kind != 'sprint'), "
    "(SELECT MIN(l.lap_time_ms) FROM laps l "
    "WHERE l.session_id = s.id AND l.source = 'player' AND l.kind = 'flying' AND l.valid = 1) "
    "FROM sessions s";

// Reads by position, so the indexes must follow the column order of kSessionSummarySelect; a
// column inserted there shifts all those after it. COUNT gives 0 for a session without matching
// laps, but MIN gives NULL, which is why only the best lap is optional.
SessionSummary read_summary(const Statement& row) {
  SessionSummary s;
  s.id = col::integer(row, 0);
  s.game = col::text(row, 1);
  s.track = col::opt_text(row, 2);
  s.car = col::opt_text(row, 3);
  s.sessionType = col::opt_text(row, 4);
  s.startedAt = col::integer(row, 5);
  s.updatedAt = col::integer(row, 6);
  s.lapCount = col::integer(row, 7);
  s.bestLapMs = col::opt_integer(row, 8);
  return s;
}

CommandAnswer list_sessions_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(list, with_connection(*(*state)->db, [](Connection& c) { return query_session_list(c); }));
  return CommandAnswer::value(session_list_json(*list));
}

CommandAnswer get_session_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(id, call.args().integer("id"));
  VELOMARK_TRY(detail, with_connection(*(*state)->db, [&](Connection& c) { return query_session_detail(c, *id); }));
  // The query itself succeeded here; an empty optional means that no session has this id, and the
  // caller gets an error text instead of null.
  if (!*detail) return CommandAnswer::error(session_not_found_text(*id));
  return CommandAnswer::value(session_detail_json(**detail));
}

// An id without a session deletes nothing and still answers null, where get_session would answer
// an error.
CommandAnswer delete_session_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(id, call.args().integer("id"));
  VELOMARK_TRY_VOID(with_connection(*(*state)->db, [&](Connection& c) { delete_session_rows(c, *id); }));
  (*state)->shared->sync_wake_sender.trigger();
  return CommandAnswer::null();
}

CommandAnswer get_lap_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(id, call.args().integer("id"));
  // The session page measures every lap but draws only one: it asks the others for fewer columns.
  VELOMARK_TRY(channels, call.args().optional_name_list("channels", kLapTraceMembers, "an array of trace columns"));
  VELOMARK_TRY(detail, with_connection(*(*state)->db, [&](Connection& c) {
                 return load_lap_detail(c, *id, TraceLoad::WrittenTextAsIs);
               }));
  if (!*detail) return CommandAnswer::error(lap_not_found_text(*id));
  // Without a "channels" argument every trace column is written.
  return CommandAnswer::value(
      lap_detail_json(**detail, *channels ? lap_trace_columns_named(**channels) : kAllLapTraceColumns));
}

CommandAnswer delete_lap_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(id, call.args().integer("id"));
  VELOMARK_TRY_VOID(with_connection(*(*state)->db, [&](Connection& c) { delete_lap_with_tombstone(c, *id); }));
  (*state)->shared->sync_wake_sender.trigger();
  return CommandAnswer::null();
}

CommandAnswer list_reference_laps_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(game, call.args().text("game"));
  VELOMARK_TRY(track, call.args().optional_text("track"));
  VELOMARK_TRY(laps,
               with_connection(*(*state)->db, [&](Connection& c) { return query_reference_laps(c, *game, *track); }));
  return CommandAnswer::value(lap_list_json(*laps));
}

}  // namespace

std::vector<SessionSummary> query_session_list(Connection& conn) {
  // Most recently updated first; the id settles equal times, so the order does not vary between
  // calls.
  Statement st = conn.prepare(std::string(kSessionSummarySelect) + " ORDER BY s.updated_at DESC, s.id");
  std::vector<SessionSummary> out;
  while (st.step()) out.push_back(read_summary(st));
  return out;
}

std::optional<SessionDetail> query_session_detail(Connection& conn, std::int64_t session_id) {
  Statement st = conn.prepare(std::string(kSessionSummarySelect) + " WHERE s.id = ?1");
  st.bind(1, session_id);
  // An unknown id ends here, before the laps are queried, so a session that exists without laps
  // stays distinct from a missing one: it has a detail with an empty list.
  if (!st.step()) return std::nullopt;
  SessionDetail detail;
  detail.session = read_summary(st);

  // Nothing is filtered by source, kind or validity, so this list can be longer than the session's
  // lapCount. With two player laps, one sprint run and one ghost lap, lapCount is 2 and the list
  // holds 4.
  Statement laps =
      conn.prepare("SELECT " + std::string(LAP_COLUMNS) + " FROM laps WHERE session_id = ?1 ORDER BY lap_number, id");
  laps.bind(1, session_id);
  detail.laps = collect_lap_records(laps);
  return detail;
}

void delete_session_rows(Connection& conn, std::int64_t session_id) {
  const auto now = static_cast<std::int64_t>(now_unix_ms());
  // The order inside the transaction matters: the insert selects the uuid and the synced_at values
  // from the very rows that the delete removes, so after the delete it would find nothing to
  // record. A session that was never sent but has one lap with a synced_at is still recorded; if
  // neither has one, only the delete takes effect.
  Transaction tx(conn, "BEGIN DEFERRED");
  // Recorded when the cloud may hold the session or any of its laps (a synced_at is set once a row
  // has gone into a sync request).
  conn.prepare(
          "INSERT OR REPLACE INTO sync_deletions (uuid, kind, deleted_at) "
          "SELECT uuid, 'session', ?2 FROM sessions WHERE id = ?1 AND (synced_at IS NOT NULL OR "
          "EXISTS (SELECT 1 FROM laps WHERE session_id = ?1 AND synced_at IS NOT NULL))")
      .bind(1, session_id)
      .bind(2, now)
      .run();
  // The laps go with their session (ON DELETE CASCADE); the cloud drops them with the session.
  conn.prepare("DELETE FROM sessions WHERE id = ?1").bind(1, session_id).run();
  // Other connections see neither change before this commit, so a sync cannot find the deletion
  // recorded while the session is still there.
  tx.commit();
}

std::vector<LapRecord> query_reference_laps(Connection& conn, const std::string& game,
                                            const std::optional<std::string>& track) {
  // The track is compared with IS because "= NULL" is never true in SQL: a missing track would
  // then match no session instead of those without one. The "l." prefix is needed since both
  // tables have an id column. Laps are not tested for validity.
  Statement st = conn.prepare("SELECT " + lap_columns_prefixed("l.") +
                              " FROM laps l JOIN sessions s ON s.id = l.session_id"
                              " WHERE l.source != 'player' AND s.game = ?1 AND s.track IS ?2"
                              " ORDER BY l.lap_time_ms");
  st.bind(1, game);
  st.bind(2, track);
  return collect_lap_records(st);
}

// Writes one complete object and no key, so it fits both as an array element in the list and as
// the value after "session" in the detail.
void write_session_summary(const SessionSummary& s, JsonWriter& w) {
  w.begin_object();
  w.key("id").integer(s.id);
  w.key("game").string(s.game);
  w.key("track").opt_string(s.track);
  w.key("car").opt_string(s.car);
  w.key("sessionType").opt_string(s.sessionType);
  w.key("startedAt").integer(s.startedAt);
  w.key("updatedAt").integer(s.updatedAt);
  w.key("lapCount").integer(s.lapCount);
  w.key("bestLapMs").opt_integer(s.bestLapMs);
  w.end_object();
}

std::string session_list_json(const std::vector<SessionSummary>& list) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& s : list) write_session_summary(s, w);
  w.end_array();
  return out;
}

std::string session_detail_json(const SessionDetail& detail) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("session");
  write_session_summary(detail.session, w);
  w.key("laps");
  w.begin_array();
  for (const auto& lap : detail.laps) serialize_lap_record(lap, w);
  w.end_array();
  w.end_object();
  return out;
}

// The lap's own record does not carry the session's game, track and car here, so they are written
// beside it. The setup key is present even without a setup, with null as its value.
std::string lap_detail_json(const LapDetail& detail, LapTraceColumnSet columns) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("lap");
  serialize_lap_record(detail.lap, w);
  w.key("game").string(detail.game);
  w.key("track").opt_string(detail.track);
  w.key("car").opt_string(detail.car);
  w.key("setup");
  if (detail.setup)
    serialize_car_setup(*detail.setup, w);
  else
    w.null();
  w.key("trace");
  // The trace arrives either as text already written or as a parsed trace. Text wanted in full is
  // copied unchanged, which spares parsing and writing every sample again; text wanted in part
  // goes through a step that appends just the chosen columns. Only a detail without text is
  // serialized from detail.trace. A request for two columns of a lap with text therefore takes the
  // second branch.
  if (detail.traceText && columns.all())
    w.raw(*detail.traceText);
  else if (detail.traceText)
    w.raw_from([&](std::string& text) { append_written_lap_trace_columns(*detail.traceText, columns, text); });
  else
    serialize_lap_trace(detail.trace, w, columns);
  w.end_object();
  return out;
}

// Keeps the order it is given, so the reference laps stay fastest first; no laps give an empty
// array.
std::string lap_list_json(const std::vector<LapRecord>& laps) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& lap : laps) serialize_lap_record(lap, w);
  w.end_array();
  return out;
}

std::string session_not_found_text(std::int64_t id) { return "Session " + std::to_string(id) + " not found"; }

void register_session_commands(Dispatcher& d) {
  d.define("list_sessions", list_sessions_body);
  d.define("get_session", get_session_body);
  d.define("delete_session", delete_session_body);
  d.define("get_lap", get_lap_body);
  d.define("delete_lap", delete_lap_body);
  d.define("list_reference_laps", list_reference_laps_body);
}

}  // namespace velomark
