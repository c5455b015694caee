#pragma once
// get_overview: the dashboard's summary of the whole local history, the personal bests per game
// and track, and the laps per local day of the last 27 days.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace velomark {

class Dispatcher;

// The activity window: 27 days of 86,400,000 ms before now.
inline constexpr std::int64_t kActivityWindowMs = 27LL * 86'400'000LL;

struct PersonalBest {
  std::string game;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::int64_t lapId = 0;
  std::int64_t sessionId = 0;
  std::int64_t lapTimeMs = 0;
  std::int64_t setAt = 0;
};

struct ActivityDay {
  std::string day;  // local date, YYYY-MM-DD
  std::int64_t laps = 0;
};

struct Overview {
  std::int64_t totalSessions = 0;  // sessions holding a lap of any source
  std::int64_t totalLaps = 0;      // player laps, sprint runs left out
  std::int64_t validLaps = 0;
  double totalDistanceKm = 0.0;  // player laps, sprint runs included
  std::int64_t totalTimeMs = 0;
  std::vector<PersonalBest> personalBests;  // newest first
  std::vector<ActivityDay> activity;        // oldest first
};

// The three queries; `nowMs` is the wall clock in Unix ms. Local dates use the machine's time zone
// as it is at the call. The caller holds the DbHandle. Throws DbError.
Overview query_overview(Connection& conn, std::int64_t now_ms);

std::string overview_json(const Overview& overview);

void register_overview_commands(Dispatcher& dispatcher);

}  // namespace velomark
