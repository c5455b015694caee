#pragma once
// get_stats: the statistics page's figures over the player's own laps, with breakdowns per track,
// car, game and local day, a weekday-by-hour heat map, two records and the free-roam totals.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace velomark {

class Dispatcher;

struct FreeRoamTotals {
  std::int64_t movingMs = 0;
  double distanceKm = 0.0;
  std::int64_t activeDays = 0;
};

struct TrackStats {
  std::string game;
  std::optional<std::string> track;
  std::int64_t laps = 0;
  double distanceKm = 0.0;
  std::int64_t drivingMs = 0;
  std::int64_t sessions = 0;
  std::optional<std::int64_t> bestLapMs;
  // Best valid flying lap of the earliest session (by start) that has one.
  std::optional<std::int64_t> firstBestMs;
  std::int64_t lastDriven = 0;
};

struct NameTotals {
  std::string name;
  std::int64_t laps = 0;       // sprint runs left out
  std::int64_t drivingMs = 0;  // sprint runs included
};

struct DayTotals {
  std::string day;
  std::int64_t laps = 0;
  std::int64_t drivingMs = 0;
};

struct HeatmapCell {
  std::int64_t weekday = 0;  // 0 = Sunday, local time
  std::int64_t hour = 0;
  std::int64_t laps = 0;
};

struct TopSpeed {
  double kph = 0.0;
  std::string game;
  std::optional<std::string> track;
  std::int64_t lapId = 0;
};

struct LongestSession {
  std::int64_t sessionId = 0;
  std::string game;
  std::optional<std::string> track;
  std::int64_t laps = 0;
  std::int64_t drivingMs = 0;
  std::int64_t startedAt = 0;
};

struct Stats {
  FreeRoamTotals freeRoam;
  std::int64_t totalLaps = 0;
  std::int64_t sprintRuns = 0;
  std::int64_t validLaps = 0;
  std::int64_t flyingLaps = 0;
  double distanceKm = 0.0;
  std::int64_t drivingMs = 0;
  std::int64_t sessions = 0;
  std::optional<std::int64_t> firstLapAt;
  std::optional<std::int64_t> lastLapAt;
  std::vector<TrackStats> tracks;
  std::vector<NameTotals> cars;
  std::vector<NameTotals> games;
  std::vector<DayTotals> days;
  std::vector<HeatmapCell> heatmap;
  std::optional<TopSpeed> topSpeed;
  std::optional<LongestSession> longestSession;
};

// The ten queries. Local dates and hours use the machine's time zone as it is at the call. The
// caller holds the DbHandle. Throws DbError.
Stats query_stats(Connection& conn);

std::string stats_json(const Stats& stats);

void register_stats_commands(Dispatcher& dispatcher);

}  // namespace velomark
