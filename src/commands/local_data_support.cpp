#include "commands/local_data_support.h"

namespace velomark {

LapRecord lap_row(const Statement& row) {
  Result<LapRecord> lap = read_lap_row(row);
  if (!lap) throw DbError(SQLITE_MISMATCH, lap.error());
  return std::move(lap).value();
}

std::vector<LapRecord> collect_lap_records(Statement& query) {
  std::vector<LapRecord> laps;
  while (query.step()) laps.push_back(lap_row(query));
  return laps;
}

std::string lap_not_found_text(std::int64_t id) { return "Lap " + std::to_string(id) + " not found"; }

}  // namespace velomark
