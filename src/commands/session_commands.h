#pragma once
// list_sessions, get_session, get_lap, delete_session, delete_lap and list_reference_laps: reading
// and deleting what the recorder stored. Laps are read and deleted through the lap store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "db/sqlite.h"
#include "recorder/lap_store.h"
#include "recorder/lap_trace.h"

namespace velomark {

class Dispatcher;

struct SessionSummary {
  std::int64_t id = 0;
  std::string game;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::optional<std::string> sessionType;
  std::int64_t startedAt = 0;
  std::int64_t updatedAt = 0;
  // Player laps that are not sprint runs, valid or not.
  std::int64_t lapCount = 0;
  // Fastest valid flying player lap.
  std::optional<std::int64_t> bestLapMs;
};

struct SessionDetail {
  SessionSummary session;
  std::vector<LapRecord> laps;  // lap number order, then id
};

// The operations take the locked connection and throw DbError.
std::vector<SessionSummary> query_session_list(Connection& conn);
std::optional<SessionDetail> query_session_detail(Connection& conn, std::int64_t session_id);
// The session and (by cascade) its laps; one sync_deletions row when the session was uploaded.
// One transaction: a failure leaves both tables as they were.
void delete_session_rows(Connection& conn, std::int64_t session_id);
// Rival and personal-best ghost laps of a game and track (none: sessions without a track), fastest first.
std::vector<LapRecord> query_reference_laps(Connection& conn, const std::string& game,
                                            const std::optional<std::string>& track);

void write_session_summary(const SessionSummary& s, JsonWriter& w);
std::string session_list_json(const std::vector<SessionSummary>& list);
std::string session_detail_json(const SessionDetail& detail);
// With a column set, the trace holds only those columns.
std::string lap_detail_json(const LapDetail& detail, LapTraceColumnSet columns = kAllLapTraceColumns);
std::string lap_list_json(const std::vector<LapRecord>& laps);

// "Session 5 not found"
std::string session_not_found_text(std::int64_t id);

void register_session_commands(Dispatcher& dispatcher);

}  // namespace velomark
