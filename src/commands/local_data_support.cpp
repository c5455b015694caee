/*
 * Turns the rows of a prepared lap query into records and words the missing-lap error.
 */
#include "commands/local_data_support.h"

namespace velomark {

std::vector<LapRecord> collect_lap_records(Statement& query) {
  std::vector<LapRecord> laps;
  while (query.step()) laps.push_back(read_lap_row(query));
  return laps;
}

std::string lap_not_found_text(std::int64_t id) { return "Lap " + std::to_string(id) + " not found"; }

}  // namespace velomark
