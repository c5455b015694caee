#pragma once
// One pass over the player's own laps for the overview and the statistics: the columns their
// figures need, read from a covering index (the rows hold the trace before these columns), and the
// sessions they belong to.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/sqlite.h"

namespace velomark {

struct PlayerLap {
  std::int64_t id = 0;
  std::int64_t sessionId = 0;
  bool sprint = false;
  bool flying = false;
  bool valid = false;     // the stored value is true (counts as a valid lap)
  bool validOne = false;  // the stored value is exactly 1 (can be a best lap)
  std::int64_t lapTimeMs = 0;
  double lengthM = 0.0;
  std::int64_t createdAt = 0;
  double topSpeedKph = 0.0;
};

// Calls `onLap` for every lap whose source is 'player'. Throws DbError.
void for_each_player_lap(Connection& conn, const std::function<void(const PlayerLap&)>& on_lap);

// The figures over all player laps that both commands answer.
struct PlayerLapTotals {
  std::int64_t laps = 0;       // sprint runs left out
  std::int64_t validLaps = 0;  // sprint runs left out
  std::int64_t flyingLaps = 0;
  std::int64_t sprintRuns = 0;
  double lengthM = 0.0;        // sprint runs included
  std::int64_t drivingMs = 0;  // sprint runs included
  std::optional<std::int64_t> firstAt;
  std::optional<std::int64_t> lastAt;

  void add(const PlayerLap& lap) {
    if (lap.sprint) {
      ++sprintRuns;
    } else {
      ++laps;
      if (lap.valid) ++validLaps;
    }
    if (lap.flying) ++flyingLaps;
    lengthM += lap.lengthM;
    drivingMs += lap.lapTimeMs;
    if (!firstAt || lap.createdAt < *firstAt) firstAt = lap.createdAt;
    if (!lastAt || lap.createdAt > *lastAt) lastAt = lap.createdAt;
  }
};

struct SessionRow {
  std::string game;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::int64_t startedAt = 0;
};

// Every session by id. Throws DbError.
std::unordered_map<std::int64_t, SessionRow> read_sessions(Connection& conn);

// (game, track); an absent track is a key of its own.
struct TrackKey {
  std::string game;
  std::optional<std::string> track;
  bool operator==(const TrackKey&) const = default;
  // The database's order: by game, then track with an absent track first.
  bool operator<(const TrackKey& o) const {
    if (game != o.game) return game < o.game;
    return track < o.track;
  }
};

struct TrackKeyHash {
  std::size_t operator()(const TrackKey& k) const {
    const std::size_t h = std::hash<std::string>{}(k.game);
    const std::size_t t = k.track ? std::hash<std::string>{}(*k.track) : 0x9e3779b97f4a7c15ULL;
    return h ^ (t + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace velomark
