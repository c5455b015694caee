#include "commands/local_calendar.h"

#include <ctime>

#include "db/column_read.h"

namespace velomark {

namespace {

// The database converts with the C library only for UTC years 1971 to 2037 and maps other instants
// to an offset of its own; those few laps are asked of the database itself.
constexpr std::int64_t kFirstLocalSecond = 31'536'000;   // 1971-01-01
constexpr std::int64_t kEndLocalSecond = 2'145'916'800;  // 2038-01-01
constexpr std::int64_t kMixed = INT64_MIN;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

LocalSlot slot_of_local_seconds(std::int64_t local) {
  const std::int64_t day = floor_div(local, 86'400);
  const std::int64_t second = local - day * 86'400;
  return LocalSlot{day, static_cast<int>(((day + 4) % 7 + 7) % 7), static_cast<int>(second / 3600), {}};
}

}  // namespace

std::string local_day_text(std::int64_t day) {
  const Civil c = civil_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
  return buf;
}

LocalCalendar::LocalCalendar(Connection& conn) : conn_(conn) {
  // The C library reads the zone once unless asked again; the database's 'localtime' uses it too.
  tzset();
}

// The offset as the database computes it: the local wall-clock fields read back as if UTC.
std::int64_t LocalCalendar::offset_at(std::int64_t unix_seconds) const {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) throw DbError(SQLITE_ERROR, "local time unavailable");
  const std::int64_t days = days_from_civil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                            static_cast<unsigned>(local.tm_mday));
  return days * 86'400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec - unix_seconds;
}

LocalSlot LocalCalendar::slot(std::int64_t created_at_ms) {
  const std::int64_t seconds = created_at_ms / 1000;  // truncated, as the query's integer division
  if (seconds < kFirstLocalSecond || seconds >= kEndLocalSecond) return slot_from_database(created_at_ms);
  const std::int64_t hour = seconds / 3600;
  if (hour != last_hour_) {
    auto [it, fresh] = hour_offsets_.try_emplace(hour, 0);
    if (fresh) {
      // Zones change their offset months apart: equal at both ends means constant in between.
      const std::int64_t first = offset_at(hour * 3600);
      it->second = first == offset_at(hour * 3600 + 3599) ? first : kMixed;
    }
    last_hour_ = hour;
    last_offset_ = it->second;
  }
  const std::int64_t offset = last_offset_ == kMixed ? offset_at(seconds) : last_offset_;
  return slot_of_local_seconds(seconds + offset);
}

LocalSlot LocalCalendar::slot_from_database(std::int64_t created_at_ms) {
  if (!fallback_)
    fallback_.emplace(
        conn_.prepare("SELECT date(?1 / 1000, 'unixepoch', 'localtime') AS day, "
                      "CAST(strftime('%w', ?1 / 1000, 'unixepoch', 'localtime') AS INTEGER), "
                      "CAST(strftime('%H', ?1 / 1000, 'unixepoch', 'localtime') AS INTEGER)"));
  Statement& st = *fallback_;
  st.reset();
  st.bind(1, created_at_ms);
  if (!st.step()) throw DbError(SQLITE_ERROR, "local time unavailable");
  LocalSlot slot;
  slot.text = col::text(st, 0);
  slot.weekday = static_cast<int>(col::integer(st, 1));
  slot.hour = static_cast<int>(col::integer(st, 2));
  return slot;
}

}  // namespace velomark
