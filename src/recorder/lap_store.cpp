#include "recorder/lap_store.h"

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "common/time.h"
#include "db/column_read.h"
#include "db/database.h"
#include "recorder/car_setup.h"
#include "telemetry/frame_json.h"

namespace velomark {
namespace {

// The first 11 of LAP_COLUMNS: those stored before the trace.
LapRecord read_lap_columns_before_trace(const Statement& row) {
  LapRecord r;
  r.id = col::integer(row, 0);
  r.sessionId = col::integer(row, 1);
  r.lapNumber = col::integer(row, 2);
  r.lapTimeMs = col::integer(row, 3);
  r.sector1Ms = col::opt_integer(row, 4);
  r.sector2Ms = col::opt_integer(row, 5);
  r.sector3Ms = col::opt_integer(row, 6);
  r.valid = col::integer(row, 7) == 1;
  r.topSpeedKph = col::real(row, 8);
  r.lengthM = col::real(row, 9);
  r.createdAt = col::integer(row, 10);
  return r;
}

LapRecord read_lap_columns(const Statement& row) {
  LapRecord r = read_lap_columns_before_trace(row);
  r.source = col::text(row, 11);
  r.driver = col::opt_text(row, 12);
  r.kind = col::text(row, 13);
  r.tyreCompound = col::opt_text(row, 14);
  r.tyreAge = col::opt_integer(row, 15);
  r.fuelStart = col::opt_real(row, 16);
  r.fuelEnd = col::opt_real(row, 17);
  if (auto wear = col::opt_text(row, 18)) r.tyreWear = parse_tyre_wear(*wear);
  return r;
}

bool is_sprint(std::string_view kind) { return kind == "sprint"; }

// Inserts the session row (and, for an unnamed Horizon session, its fallback name) as one unit:
// a failure leaves no row behind. Answers the new row id. Throws DbError.
std::int64_t insert_session_row(Connection& conn, const RecorderSession& session, const TelemetryFrame& frame,
                                const CompletedLap& lap, const LapTrace& trace,
                                const HorizonRouteIdentifier& identify_route) {
  const bool horizon = frame.game == GameId::ForzaHorizon;
  std::optional<std::string> routeName;
  if (horizon && identify_route) {
    try {
      routeName = identify_route(conn, lap.kind, trace);
    } catch (...) {
      routeName.reset();  // naming never fails a save
    }
  }

  Savepoint sp(conn, "lap_store_session");
  const std::int64_t now = static_cast<std::int64_t>(now_unix_ms());
  auto insert = conn.prepare(
      "INSERT INTO sessions (game, session_key, track, car, session_type, started_at, updated_at, uuid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, lower(hex(randomblob(16))))");
  insert.bind(1, game_id_word(frame.game));
  insert.bind(2, session.key);
  insert.bind(3, routeName ? routeName : frame.track);
  insert.bind(4, frame.car);
  insert.bind(5, frame.sessionType);
  insert.bind(6, now);
  insert.run();
  const std::int64_t rowId = conn.last_insert_rowid();

  if (horizon && !routeName) {
    update_session_meta(conn, rowId, horizon_fallback_name(conn, rowId, is_sprint(lap.kind)), std::nullopt,
                        std::nullopt);
  }
  sp.release();
  return rowId;
}

}  // namespace

std::string lap_columns_prefixed(std::string_view prefix) {
  std::string out;
  std::string_view rest = LAP_COLUMNS;
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    if (!out.empty()) out += ", ";
    out += prefix;
    out += rest.substr(0, comma);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return out;
}

LapRecord read_lap_row(const Statement& row) { return read_lap_columns(row); }

std::optional<std::array<double, 4>> parse_tyre_wear(std::string_view text) {
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array() || value.size() != 4) return std::nullopt;
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    out[i] = value[i].get<double>();
  }
  return out;
}

std::string tyre_wear_text(const std::array<float, 4>& wear) {
  std::string out = "[";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) out.push_back(',');
    append_f32(out, wear[i]);
  }
  out.push_back(']');
  return out;
}

void serialize_lap_record(const LapRecord& r, JsonWriter& w) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("sessionId").integer(r.sessionId);
  w.key("lapNumber").integer(r.lapNumber);
  w.key("lapTimeMs").integer(r.lapTimeMs);
  w.key("sector1Ms").opt_integer(r.sector1Ms);
  w.key("sector2Ms").opt_integer(r.sector2Ms);
  w.key("sector3Ms").opt_integer(r.sector3Ms);
  w.key("valid").boolean(r.valid);
  w.key("topSpeedKph").f64(r.topSpeedKph);
  w.key("lengthM").f64(r.lengthM);
  w.key("createdAt").integer(r.createdAt);
  w.key("source").string(r.source);
  w.key("driver").opt_string(r.driver);
  w.key("kind").string(r.kind);
  w.key("tyreCompound").opt_string(r.tyreCompound);
  w.key("tyreAge").opt_integer(r.tyreAge);
  w.key("fuelStart").opt_f64(r.fuelStart);
  w.key("fuelEnd").opt_f64(r.fuelEnd);
  w.key("tyreWear");
  if (r.tyreWear) {
    w.f64_array(*r.tyreWear);
  } else {
    w.null();
  }
  w.end_object();
}

void serialize_lap_record(const LapRecord& lap, std::string& out) {
  JsonWriter w(out);
  serialize_lap_record(lap, w);
}

std::string lap_record_to_json(const LapRecord& lap) {
  std::string out;
  serialize_lap_record(lap, out);
  return out;
}

bool update_session_meta(Connection& conn, std::int64_t session_id, const std::optional<std::string>& track,
                         const std::optional<std::string>& car, const std::optional<std::string>& session_type) {
  const std::int64_t now = static_cast<std::int64_t>(now_unix_ms());
  auto st = conn.prepare(
      "UPDATE sessions SET track = COALESCE(?2, track), car = COALESCE(?3, car), "
      "session_type = COALESCE(?4, session_type), updated_at = ?5 WHERE id = ?1");
  st.bind(1, session_id);
  st.bind(2, track);
  st.bind(3, car);
  st.bind(4, session_type);
  st.bind(5, now);
  st.run();
  return conn.changes() > 0;
}

std::string horizon_fallback_name(Connection& conn, std::int64_t session_id, bool sprint) {
  auto st = conn.prepare("SELECT substr(uuid, 1, 8) FROM sessions WHERE id = ?1");
  st.bind(1, session_id);
  if (!st.step()) throw DbError(SQLITE_NOTFOUND, "Query returned no rows");
  const std::string head = col::text(st, 0);
  return std::string("Horizon ") + (sprint ? "Sprint" : "Circuit") + " #" + head;
}

bool is_passing_db_failure(int code) noexcept {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return true;
    default:
      return false;
  }
}

namespace {

// Sets the connection's busy time-out for one holder of the DbHandle and puts the usual one back.
class BusyTimeoutScope {
 public:
  BusyTimeoutScope(Connection& conn, int ms) : conn_(conn), active_(ms >= 0) {
    if (active_) sqlite3_busy_timeout(conn_.raw(), ms);
  }
  ~BusyTimeoutScope() {
    if (active_) sqlite3_busy_timeout(conn_.raw(), kDbBusyTimeoutMs);
  }
  BusyTimeoutScope(const BusyTimeoutScope&) = delete;
  BusyTimeoutScope& operator=(const BusyTimeoutScope&) = delete;

 private:
  Connection& conn_;
  bool active_;
};

Result<LapRecord> save_lap_locked(Connection& conn, std::optional<RecorderSession>& session,
                                  const TelemetryFrame& frame, const CompletedLap& lap,
                                  const HorizonRouteIdentifier& identify_route);

}  // namespace

LapSaveAttempt attempt_save_lap(DbHandle& db, std::optional<RecorderSession>& session, const TelemetryFrame& frame,
                                const CompletedLap& lap, const HorizonRouteIdentifier& identify_route,
                                int busy_timeout_ms) {
  LapSaveAttempt out;
  auto guard = db.lock();
  if (!guard) {
    out.error = guard.error();
    return out;
  }
  if (!session) {
    out.error = "no active session";
    return out;
  }
  Connection& conn = guard->conn();
  BusyTimeoutScope busy(conn, busy_timeout_ms);
  try {
    auto saved = save_lap_locked(conn, session, frame, lap, identify_route);
    if (saved) {
      out.record = std::move(saved).value();
    } else {
      out.error = saved.error();
    }
  } catch (const DbError& e) {
    out.error = e.what();
    out.passing = is_passing_db_failure(e.code());
    // A full disk or an I/O error can leave the transaction open where the savepoints could not
    // close it; the next user of the connection must not find it half done.
    if (conn.in_transaction()) {
      try {
        conn.exec("ROLLBACK");
      } catch (const DbError&) {}
    }
  }
  return out;
}

Result<LapRecord> save_lap(DbHandle& db, std::optional<RecorderSession>& session, const TelemetryFrame& frame,
                           const CompletedLap& lap, const HorizonRouteIdentifier& identify_route) {
  LapSaveAttempt attempt = attempt_save_lap(db, session, frame, lap, identify_route, -1);
  if (attempt.record) return std::move(*attempt.record);
  return Error{std::move(attempt.error)};
}

namespace {

// Gives back the memory of an unusually long trace (a long Horizon run) once the save is done.
class TraceBufferTrim {
 public:
  explicit TraceBufferTrim(std::string& buffer) : buffer_(buffer) {}
  TraceBufferTrim(const TraceBufferTrim&) = delete;
  TraceBufferTrim& operator=(const TraceBufferTrim&) = delete;
  ~TraceBufferTrim() {
    if (buffer_.capacity() > kKeepBytes) std::string().swap(buffer_);
  }

 private:
  static constexpr std::size_t kKeepBytes = std::size_t{2} << 20;
  std::string& buffer_;
};

// The body of a save, with the connection held. Throws DbError.
Result<LapRecord> save_lap_locked(Connection& conn, std::optional<RecorderSession>& session,
                                  const TelemetryFrame& frame, const CompletedLap& lap,
                                  const HorizonRouteIdentifier& identify_route) {
  // Only complete samples with finite values are stored: the reader refuses null elements, so a
  // single bad sample would otherwise make the whole stored trace unreadable.
  const bool clean = lap.trace.columns_equal_length() && all_values_finite(lap.trace);
  LapTrace filtered;
  if (!clean) filtered = finite_samples_only(lap.trace);
  const LapTrace& trace = clean ? lap.trace : filtered;

  {
    if (session->rowId) {
      // The row is gone (the user deleted the session while it was recorded): make it anew
      // rather than fail every later lap on its foreign key.
      if (!update_session_meta(conn, *session->rowId, frame.track, frame.car, frame.sessionType))
        session->rowId.reset();
    }
    if (!session->rowId) session->rowId = insert_session_row(conn, *session, frame, lap, trace, identify_route);

    // One trace text per saving thread, kept between laps: a fresh buffer of a few hundred kB is
    // mapped and faulted in on every save, which cost more than the insert itself.
    thread_local std::string traceText;
    traceText.clear();
    serialize_lap_trace(trace, traceText);
    const TraceBufferTrim trim(traceText);
    std::optional<std::string> setupText;
    if (lap.setup) setupText = car_setup_to_json(*lap.setup);
    std::optional<std::string> wearText;
    if (lap.tyreWear) wearText = tyre_wear_text(*lap.tyreWear);
    const double length = trace.d.empty() ? 0.0 : static_cast<double>(trace.d.back());
    const std::int64_t now = static_cast<std::int64_t>(now_unix_ms());

    // Insert and read-back as one unit: a lap reported as not saved is really not stored.
    Savepoint sp(conn, "lap_store_lap");
    auto insert = conn.prepare(
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
        "top_speed_kph, length_m, created_at, trace, setup, source, driver, kind, tyre_compound, tyre_age, "
        "fuel_start, fuel_end, tyre_wear, uuid, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "lower(hex(randomblob(16))), ?10)");
    insert.bind(1, *session->rowId);
    insert.bind(2, lap.lapNumber);
    insert.bind(3, lap.lapTimeMs);
    insert.bind(4, lap.sector1Ms);
    insert.bind(5, lap.sector2Ms);
    insert.bind(6, lap.sector3Ms);
    insert.bind(7, lap.valid ? 1 : 0);
    insert.bind(8, static_cast<double>(lap.topSpeedKph));
    insert.bind(9, length);
    insert.bind(10, now);
    insert.bind_unowned(11, traceText);
    insert.bind(12, setupText);
    insert.bind(13, lap.source);
    insert.bind(14, lap.driver);
    insert.bind(15, lap.kind);
    insert.bind(16, lap.tyreCompound);
    if (lap.tyreAge) {
      insert.bind(17, static_cast<std::int64_t>(*lap.tyreAge));
    } else {
      insert.bind_null(17);
    }
    if (lap.fuelStart) {
      insert.bind(18, static_cast<double>(*lap.fuelStart));
    } else {
      insert.bind_null(18);
    }
    if (lap.fuelEnd) {
      insert.bind(19, static_cast<double>(*lap.fuelEnd));
    } else {
      insert.bind_null(19);
    }
    insert.bind(20, wearText);
    insert.run();
    const std::int64_t lapId = conn.last_insert_rowid();

    // The read-back takes only the columns stored before the trace: the later ones would mean
    // walking every overflow page of the trace just written. Those are the bound values, as
    // SQLite keeps them (a NaN real is stored as NULL).
    auto select = conn.prepare(
        "SELECT id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
        "top_speed_kph, length_m, created_at FROM laps WHERE id = ?1");
    select.bind(1, lapId);
    if (!select.step()) return Error{"Query returned no rows"};
    LapRecord record = read_lap_columns_before_trace(select);
    select.reset();  // no statement left running when the savepoint is released
    const auto stored_real = [](const std::optional<float>& v) -> std::optional<double> {
      if (!v || std::isnan(*v)) return std::nullopt;
      return static_cast<double>(*v);
    };
    record.source = lap.source;
    record.driver = lap.driver;
    record.kind = lap.kind;
    record.tyreCompound = lap.tyreCompound;
    if (lap.tyreAge) record.tyreAge = static_cast<std::int64_t>(*lap.tyreAge);
    record.fuelStart = stored_real(lap.fuelStart);
    record.fuelEnd = stored_real(lap.fuelEnd);
    if (wearText) record.tyreWear = parse_tyre_wear(*wearText);
    sp.release();
    return record;
  }
}

}  // namespace

std::optional<LapDetail> load_lap_detail(Connection& conn, std::int64_t lap_id, TraceLoad trace_load) {
  auto st = conn.prepare("SELECT " + lap_columns_prefixed("l.") +
                         ", s.game, s.track, s.car, l.trace, l.setup "
                         "FROM laps l JOIN sessions s ON s.id = l.session_id "
                         "WHERE l.id = ?1");
  st.bind(1, lap_id);
  if (!st.step()) return std::nullopt;
  const std::string_view traceText = col::text_view(st, 22);  // points into the row: used while `st` stays on it
  const std::optional<std::string> setupText = col::opt_text(st, 23);
  LapDetail detail;
  detail.lap = read_lap_columns(st);
  detail.game = col::text(st, 19);
  detail.track = col::opt_text(st, 20);
  detail.car = col::opt_text(st, 21);
  if (setupText) detail.setup = car_setup_from_json(*setupText);
  if (trace_load == TraceLoad::WrittenTextAsIs && is_written_lap_trace(traceText))
    detail.traceText.emplace(traceText);
  else
    detail.trace = lap_trace_or_empty(read_lap_trace(traceText));
  return detail;
}

void delete_lap_with_tombstone(Connection& conn, std::int64_t lap_id) {
  const std::int64_t now = static_cast<std::int64_t>(now_unix_ms());
  Transaction tx(conn, "BEGIN DEFERRED");
  auto tomb = conn.prepare(
      "INSERT OR REPLACE INTO sync_deletions (uuid, kind, deleted_at) "
      "SELECT uuid, 'lap', ?2 FROM laps WHERE id = ?1 AND synced_at IS NOT NULL");
  tomb.bind(1, lap_id);
  tomb.bind(2, now);
  tomb.run();
  auto del = conn.prepare("DELETE FROM laps WHERE id = ?1");
  del.bind(1, lap_id);
  del.run();
  tx.commit();
}

}  // namespace velomark
