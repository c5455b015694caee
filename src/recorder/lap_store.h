#pragma once
// The lap store: the one place where lap rows, their traces, setups and tyre data are written,
// read and deleted, and where a recorder session first gets its sessions row. What takes the
// DbHandle locks it and answers a Result; what takes a held Connection throws DbError, so that a
// caller runs several of them under one catch (the commands' with_connection).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "common/result.h"
#include "db/db_handle.h"
#include "db/sqlite.h"
#include "recorder/lap_trace.h"
#include "telemetry/frame.h"

namespace velomark {

// The 19 lap columns in LapRecord order; every query read with read_lap_row selects them first.
inline constexpr std::string_view LAP_COLUMNS =
    "id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, top_speed_kph, "
    "length_m, created_at, source, driver, kind, tyre_compound, tyre_age, fuel_start, fuel_end, tyre_wear";
inline constexpr int kLapColumnCount = 19;

// LAP_COLUMNS with each name prefixed, e.g. lap_columns_prefixed("l.") -> "l.id, l.session_id, ...".
std::string lap_columns_prefixed(std::string_view prefix);

// A stored lap as commands answer it and velomark://lap carries it.
struct LapRecord {
  std::int64_t id = 0;
  std::int64_t sessionId = 0;
  std::int64_t lapNumber = 0;
  std::int64_t lapTimeMs = 0;
  std::optional<std::int64_t> sector1Ms;
  std::optional<std::int64_t> sector2Ms;
  std::optional<std::int64_t> sector3Ms;
  bool valid = false;
  double topSpeedKph = 0.0;
  double lengthM = 0.0;
  std::int64_t createdAt = 0;  // Unix ms
  std::string source;          // player, rival, pb_ghost
  std::optional<std::string> driver;
  std::string kind;  // flying, out, in, pit, sc, estimated, sprint
  std::optional<std::string> tyreCompound;
  std::optional<std::int64_t> tyreAge;
  std::optional<double> fuelStart;
  std::optional<double> fuelEnd;
  std::optional<std::array<double, 4>> tyreWear;  // FL FR RL RR, percent

  friend bool operator==(const LapRecord&, const LapRecord&) = default;
};

// Reads a row whose first 19 columns are LAP_COLUMNS. A column of an unexpected storage type throws
// a DbError naming it; an unreadable tyre_wear text gives an absent tyreWear.
LapRecord read_lap_row(const Statement& row);

// Four numbers from a JSON array of exactly four numbers; nothing for anything else.
std::optional<std::array<double, 4>> parse_tyre_wear(std::string_view text);
// The stored tyre wear text: "[a,b,c,d]" with the 32-bit float rule, null for a non-finite value.
std::string tyre_wear_text(const std::array<float, 4>& wear);

// Appends the record's JSON object (19 members, no whitespace).
void serialize_lap_record(const LapRecord& lap, JsonWriter& w);
void serialize_lap_record(const LapRecord& lap, std::string& out);
std::string lap_record_to_json(const LapRecord& lap);

// What the recorder hands to save_lap for every lap it stores.
struct CompletedLap {
  std::optional<std::uint32_t> sector1Ms;
  std::optional<std::uint32_t> sector2Ms;
  std::optional<std::uint32_t> sector3Ms;
  std::string kind = "flying";
  std::optional<std::string> tyreCompound;
  std::optional<float> fuelStart;
  std::optional<float> fuelEnd;
  std::optional<std::array<float, 4>> tyreWear;
  std::optional<std::uint8_t> tyreAge;
  LapTrace trace;                 // its last d is the stored length
  std::string source = "player";  // player, pb_ghost, rival
  std::optional<CarSetup> setup;
  std::optional<std::string> driver;  // absent for player laps
  std::uint32_t lapNumber = 0;
  std::uint32_t lapTimeMs = 0;
  float topSpeedKph = 0.0f;
  bool valid = false;
};

// The recorder's current session as the lap store sees it: its key ("<game word>:<sessionUid>")
// and, once save_lap has stored it, the row id of its sessions row.
struct RecorderSession {
  std::string key;
  std::optional<std::int64_t> rowId;  // absent: known but not stored yet
};

// Names a new Forza Horizon session from the lap that creates its row (route catalogue, earlier
// laps). Answers nothing when no route fits; must not throw. Runs with the database held.
using HorizonRouteIdentifier =
    std::function<std::optional<std::string>(Connection& conn, std::string_view lap_kind, const LapTrace& trace)>;

// The outcome of one attempt to write a lap. `passing` marks failures that go away by themselves
// (the file locked by another program, a full disk, an I/O error): the lap is worth trying again.
struct LapSaveAttempt {
  std::optional<LapRecord> record;
  std::string error;
  bool passing = false;
};

// True for the SQLite result codes of failures that pass: busy, locked, full, I/O.
bool is_passing_db_failure(int code) noexcept;

// save_lap as one attempt that waits at most `busyTimeoutMs` for a database locked elsewhere
// (negative: the connection's own time-out). The session row id is kept in `session` as in save_lap.
LapSaveAttempt attempt_save_lap(DbHandle& db, std::optional<RecorderSession>& session, const TelemetryFrame& frame,
                                const CompletedLap& lap, const HorizonRouteIdentifier& identify_route,
                                int busy_timeout_ms);

// Writes one finished lap and answers it as stored. Locks `db` itself for the whole save.
// Errors: "poisoned lock: another task failed inside", "no active session", or the database's text.
// The session row is made on the session's first saved lap (and re-made when it was deleted while
// the session ran); later laps refresh its track, car and session type.
Result<LapRecord> save_lap(DbHandle& db, std::optional<RecorderSession>& session, const TelemetryFrame& frame,
                           const CompletedLap& lap, const HorizonRouteIdentifier& identify_route = {});

// Sets track, car and session type where the given value is not null, and updated_at to now.
// Answers whether the row exists (false: no row had that id; nothing changed).
bool update_session_meta(Connection& conn, std::int64_t session_id, const std::optional<std::string>& track,
                         const std::optional<std::string>& car, const std::optional<std::string>& session_type);

// "Horizon Sprint #1a2b3c4d" / "Horizon Circuit #1a2b3c4d" from the row's uuid.
std::string horizon_fallback_name(Connection& conn, std::int64_t session_id, bool sprint);

// One lap with its context, as get_lap answers it.
struct LapDetail {
  LapRecord lap;
  std::string game;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::optional<CarSetup> setup;  // none when null or unreadable
  LapTrace trace;                 // empty when unreadable, and when traceText holds the trace
  // The stored text, when the load was asked to keep it and it is exactly what serialize_lap_trace writes for the
  // trace it holds (is_written_lap_trace): writing it as it is gives the same bytes as reading and writing it.
  std::optional<std::string> traceText;
};

// How load_lap_detail hands over the stored trace.
enum class TraceLoad : std::uint8_t {
  Read,             // read into `trace`
  WrittenTextAsIs,  // kept in `traceText` when it is in the written form, else read into `trace`
};

// Loads a lap; nothing when no lap has that id. The caller holds the DbHandle. Writes nothing.
std::optional<LapDetail> load_lap_detail(Connection& conn, std::int64_t lap_id, TraceLoad trace_load = TraceLoad::Read);

// Deletes a lap and, when it had been uploaded, records its uuid in sync_deletions, in one
// transaction. A missing id succeeds and changes nothing. The caller holds the DbHandle.
void delete_lap_with_tombstone(Connection& conn, std::int64_t lap_id);

}  // namespace velomark
