#pragma once
// Local calendar day, weekday and hour of a lap's creation time, as the database's 'localtime'
// gives them for `created_at / 1000`, without calling the C library once per lap.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/sqlite.h"

namespace velomark {

struct LocalSlot {
  std::int64_t day = 0;  // days since 1970-01-01, local; see `text`
  int weekday = 0;       // 0 = Sunday
  int hour = 0;
  // Set, and `day` unused, for the rare instants the database converts by rules of its own
  // (before 1971, from 2038): its date text as it stands.
  std::string text;
};

// "2024-03-31" for a day number from LocalSlot.
std::string local_day_text(std::int64_t day);

struct DayCount {
  std::int64_t laps = 0;
  std::int64_t drivingMs = 0;
};

// Laps and lap time per local day, answered in the database's date-text order.
class LocalDayCounts {
 public:
  void add(const LocalSlot& slot, std::int64_t lap_time_ms) {
    DayCount& c = slot.text.empty() ? by_number_[slot.day] : by_text_[slot.text];
    c.laps += 1;
    c.drivingMs += lap_time_ms;
  }
  // (date text, count) in ascending text order.
  std::map<std::string, DayCount> by_text() const {
    std::map<std::string, DayCount> out = by_text_;
    for (const auto& [day, count] : by_number_) {
      DayCount& c = out[local_day_text(day)];
      c.laps += count.laps;
      c.drivingMs += count.drivingMs;
    }
    return out;
  }

 private:
  std::map<std::int64_t, DayCount> by_number_;
  std::map<std::string, DayCount> by_text_;
};

// Uses the machine's time zone as it is when constructed (it re-reads the zone). Throws DbError.
class LocalCalendar {
 public:
  explicit LocalCalendar(Connection& conn);

  LocalSlot slot(std::int64_t created_at_ms);

 private:
  std::int64_t offset_at(std::int64_t unix_seconds) const;
  LocalSlot slot_from_database(std::int64_t created_at_ms);

  Connection& conn_;
  std::optional<Statement> fallback_;
  // UTC hour -> the zone offset in seconds that holds for the whole hour, or kMixed when it changes
  // inside the hour.
  std::unordered_map<std::int64_t, std::int64_t> hour_offsets_;
  std::int64_t last_hour_ = -1;
  std::int64_t last_offset_ = 0;
};

}  // namespace velomark
