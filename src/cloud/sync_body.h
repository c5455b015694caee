#pragma once
// The records of one sync batch and the body of POST /api/sync written from them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velomark {

struct SyncSession {
  std::string uuid;
  std::string game;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::optional<std::string> session_type;
  int64_t started_at = 0;
  int64_t updated_at = 0;
};

struct SyncLap {
  std::string uuid;
  std::string session_uuid;
  int64_t lap_number = 0;
  int64_t lap_time_ms = 0;
  std::optional<int64_t> sector1_ms;
  std::optional<int64_t> sector2_ms;
  std::optional<int64_t> sector3_ms;
  int64_t valid = 0;  // stored integer: only 1 is a valid lap
  double top_speed_kph = 0;
  double length_m = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string source;
  std::optional<std::string> driver;
  std::string kind;
  std::optional<std::string> tyre_compound;
  std::optional<int64_t> tyre_age;
  std::optional<double> fuel_start;
  std::optional<double> fuel_end;
  std::optional<std::string> tyre_wear;  // stored JSON text
  std::optional<std::string> setup;      // stored JSON text
  std::string trace;                     // not in the body: the trace upload's text
};

struct SyncPreference {
  std::string key;
  std::string value;
  int64_t updated_at = 0;
};

struct SyncDeletion {
  std::string uuid;
  std::string kind;
};

struct SyncRequest {
  std::vector<SyncSession> sessions;
  std::vector<SyncLap> laps;
  std::vector<SyncPreference> preferences;
  std::vector<SyncDeletion> deletions;

  bool empty() const { return sessions.empty() && laps.empty() && preferences.empty() && deletions.empty(); }
};

// Deepest nesting a stored JSON column may have.
inline constexpr int kMaxJsonColumnDepth = 128;

// A stored JSON column as one document: nullopt on a syntax error, trailing text or nesting deeper
// than 128 levels. Of two equal keys the later wins; members come out sorted by key.
std::optional<nlohmann::json> parse_json_column(std::string_view text);

// {"sessions": [...], "laps": [...], "preferences": [...], "deletions": [...]} indented by two
// spaces, members in record order.
std::string sync_body_json(const SyncRequest& request);

}  // namespace velomark
