/*
 * Brings saved laps in line with the official results a frame carries. Each official lap is looked
 * up by number in state.savedLaps; if it differs, the database row is updated through the entry's
 * row id, the entry takes the new values and the change is logged. The entry therefore remembers
 * what was last applied, and a frame that repeats the same result stops at the comparison without
 * touching the database.
 */
#include "recorder/corrections.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/time.h"
#include "recorder/lap_in_progress.h"

namespace velomark {

namespace {

// Sector changes up to this size are rounding between the live and the
// official timing, not worth a log line.
constexpr std::int64_t kSectorNoteToleranceMs = 5;

// Compares exactly, so even a 1 ms sector change updates the row; kSectorNoteToleranceMs only
// decides what is logged.
bool same(const SavedLapEntry& entry, const OfficialLap& result) {
  return entry.lapTimeMs == result.lapTimeMs && entry.valid == result.valid && entry.sector1Ms == result.sector1Ms &&
         entry.sector2Ms == result.sector2Ms && entry.sector3Ms == result.sector3Ms;
}

bool sector_noteworthy(const std::optional<std::uint32_t>& before, const std::optional<std::uint32_t>& after) {
  if (before.has_value() != after.has_value()) return true;
  if (!before) return false;
  // Widened to signed 64 bits first: as unsigned 32-bit values, 30000 - 30004 would wrap to a huge
  // number instead of -4.
  const std::int64_t diff = static_cast<std::int64_t>(*before) - static_cast<std::int64_t>(*after);
  return diff > kSectorNoteToleranceMs || -diff > kSectorNoteToleranceMs;
}

// With neither member set, the statements ran but no row has that id.
struct Outcome {
  std::optional<std::string> error;
  std::optional<LapRecord> record;
};

Outcome write_correction(DbHandle& db, std::int64_t row_id, const OfficialLap& result) {
  Outcome out;
  auto guard = db.lock();
  if (!guard) {
    out.error = guard.error();
    return out;
  }
  try {
    Connection& conn = guard->conn();
    // The MAX makes updated_at grow with every correction, even if the clock stands still or was
    // set back: a stored 1000 and a clock of 990 give 1001.
    conn.prepare(
            "UPDATE laps SET lap_time_ms = ?2, sector1_ms = ?3, sector2_ms = ?4, sector3_ms = ?5, valid = ?6, "
            "updated_at = MAX(?7, updated_at + 1) WHERE id = ?1")
        .bind(1, row_id)
        .bind(2, result.lapTimeMs)
        .bind(3, result.sector1Ms)
        .bind(4, result.sector2Ms)
        .bind(5, result.sector3Ms)
        .bind(6, result.valid ? 1 : 0)
        .bind(7, static_cast<std::int64_t>(now_unix_ms()))
        .run();
    // Read back under the same lock, so the answer holds the row as stored, including the stamp
    // computed by the update.
    Statement read = conn.prepare("SELECT " + std::string(LAP_COLUMNS) + " FROM laps WHERE id = ?1");
    read.bind(1, row_id);
    if (read.step()) out.record = read_lap_row(read);
  } catch (const DbError& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace

void apply_official_corrections(RecorderState& state, const TelemetryFrame& frame, std::vector<LapRecord>& answer) {
  if (state.savedLaps.empty()) return;
  for (const OfficialLap& result : frame.officialLaps) {
    const auto it = state.savedLaps.find(result.lapNumber);
    if (it == state.savedLaps.end()) continue;
    SavedLapEntry& entry = it->second;
    if (same(entry, result)) continue;

    // A copy, because entry is a reference that is overwritten below while the log line still
    // needs the old values.
    const SavedLapEntry before = entry;
    Outcome outcome = write_correction(*state.db, entry.rowId, result);
    // Taken whatever the outcome: a failed correction is not retried.
    entry.lapTimeMs = result.lapTimeMs;
    entry.sector1Ms = result.sector1Ms;
    entry.sector2Ms = result.sector2Ms;
    entry.sector3Ms = result.sector3Ms;
    entry.valid = result.valid;

    const std::string lap = "Lap " + std::to_string(result.lapNumber);
    if (outcome.error) {
      push_recorder_log(state, lap + " correction failed: " + *outcome.error);
      continue;
    }
    // The row is gone: the entry keeps the new values, but nothing is logged or answered.
    if (!outcome.record) continue;

    std::string notes;
    const auto note = [&](const std::string& text) {
      if (!notes.empty()) notes += ", ";
      notes += text;
    };
    if (before.lapTimeMs != result.lapTimeMs) {
      note(format_lap_time(before.lapTimeMs) + " \xE2\x86\x92 " + format_lap_time(result.lapTimeMs));
    }
    if (before.valid != result.valid) note(result.valid ? "now valid" : "now invalid");
    if (sector_noteworthy(before.sector1Ms, result.sector1Ms) ||
        sector_noteworthy(before.sector2Ms, result.sector2Ms) ||
        sector_noteworthy(before.sector3Ms, result.sector3Ms)) {
      note("sectors");
    }
    // A sector change of 3 ms alone leaves notes empty: the row is still updated and answered,
    // just without a log line.
    if (!notes.empty()) push_recorder_log(state, lap + " corrected from game results: " + notes);
    answer.push_back(std::move(*outcome.record));
  }
}

}  // namespace velomark
