/*
 * Samples the ghosts on screen into one trace per role and stores a lap when its ghost crosses the
 * line. A large fall in lap distance marks the crossing: the trace moves out of state.ghostTraces
 * and the same frame starts a new one. Once all ghosts of the frame are sampled, save_finished
 * checks coverage and official time, closes the trace at the line and passes the lap to store_lap.
 * A ghost that leaves the screen loses its unfinished lap.
 */
#include "recorder/ghost_laps.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "recorder/lap_in_progress.h"

namespace velomark {

namespace {

// A ghost whose lap distance falls back this far has crossed the line.
constexpr float kNewLapDropM = 200.0f;
// A ghost lap must cover this share of the track to be stored.
constexpr float kMinCoveredShare = 0.97f;
// The official time must lie within [last sample - 500 ms, last sample + 10 s).
constexpr std::int64_t kOfficialEarliestMs = 500;
constexpr std::int64_t kOfficialLatestMs = 10000;

// The ghost in last is the one sampled before the line, so name, car and sector times belong to
// the finished lap and not to the frame that began the next.
struct FinishedGhostLap {
  LapTrace trace;
  GhostCar last;
};

TraceSample sample_of(const GhostCar& g) {
  TraceSample s;
  s.d = g.lapDistance;
  s.t = g.currentLapMs;
  s.speed = g.speedKph;
  s.throttle = g.throttle;
  s.brake = g.brake;
  s.steer = g.steer;
  s.rpm = g.rpm;
  s.x = g.position[0];
  s.z = g.position[2];
  s.gear = g.gear;
  return s;
}

// A ghost without a role equals no role here, so it keeps no trace alive.
bool role_shown(const TelemetryFrame& frame, GhostRole role) {
  for (const GhostCar& g : frame.ghosts) {
    if (g.role == role) return true;
  }
  return false;
}

// Whether the same lap is stored already: this ghost's lap with the same time,
// or, for the personal-best ghost, the player's own lap it replays. A failed
// check counts as "not stored".
bool already_stored(DbHandle& db, const TelemetryFrame& frame, const std::string& source,
                    const std::optional<std::string>& driver, std::uint32_t lap_time_ms) {
  auto guard = db.lock();
  if (!guard) return false;
  try {
    // IS matches NULL with NULL where = would not, so a lap whose driver is unknown is still
    // found.
    Statement q = guard->conn().prepare(
        "SELECT EXISTS(SELECT 1 FROM laps l JOIN sessions s ON s.id = l.session_id "
        "WHERE s.game = ?1 AND s.track IS ?2 AND l.lap_time_ms = ?5 "
        "AND ((l.source = ?3 AND l.driver IS ?4) OR (?3 = 'pb_ghost' AND l.source = 'player')))");
    q.bind(1, game_id_word(frame.game)).bind(2, frame.track).bind(3, source).bind(4, driver).bind(5, lap_time_ms);
    return q.step() && q.column_int64(0) != 0;
  } catch (const DbError&) {
    return false;
  }
}

// NaN speeds are skipped; a trace without a usable speed gives 0.
float top_speed(const LapTrace& trace) {
  float top = 0.0f;
  for (float v : trace.speed) {
    if (!std::isnan(v) && v > top) top = v;
  }
  return top;
}

void save_finished(RecorderState& state, const TelemetryFrame& frame, FinishedGhostLap lap,
                   std::vector<LapRecord>& answer) {
  const GhostRole role = lap.last.role.value_or(GhostRole::PbGhost);
  const std::string label = ghost_label(role, lap.last.name);
  LapTrace& trace = lap.trace;
  const std::size_t samples = trace.sample_count();
  if (samples == 0) return;

  const float trackLength = frame.trackLengthM.value_or(0.0f);
  const float lastD = trace.d[samples - 1];
  // The negated comparison also turns away a NaN track length. On a 5000 m track the last sample
  // must lie at about 4850 m or further: a ghost last seen at 4800 m is dropped and logged as 96%.
  // Laps with too few samples or no track length are dropped silently.
  if (!(trackLength > 0.0f) || samples < kMinLapSamples || lastD < kMinCoveredShare * trackLength) {
    if (trackLength > 0.0f && samples >= kMinLapSamples) {
      char pct[32];
      std::snprintf(pct, sizeof pct, "%.0f", static_cast<double>(lastD / trackLength * 100.0f));
      push_recorder_log(state, label + " lap not saved: only saw " + pct + "% of it");
    }
    return;
  }
  if (trace.t.empty()) return;

  const std::int64_t lastT = trace.t[samples - 1];
  const std::optional<std::uint32_t> official = lap.last.lapTimeMs;
  // With the last sample at 80000 ms, official times from 79500 to 89999 ms are accepted. The
  // signed 64-bit arithmetic keeps the lower bound from wrapping when lastT is below 500. Without
  // this check, a time from another lap could be stored with this trace.
  if (!official || static_cast<std::int64_t>(*official) < lastT - kOfficialEarliestMs ||
      static_cast<std::int64_t>(*official) >= lastT + kOfficialLatestMs) {
    push_recorder_log(state, label + " lap not saved: no official lap time");
    return;
  }
  const std::uint32_t lapTime = *official;

  // Close the trace at the line with the game's time.
  TraceSample closing = trace.sample(samples - 1);
  closing.d = trackLength;
  closing.t = lapTime;
  push_trace_sample(trace, closing);

  const std::string source(ghost_role_word(role));
  const std::optional<std::string> driver = ghost_driver_text(lap.last.name, lap.last.car);
  // A ghost replays the same lap again and again, and each replay ends up here as a finished lap;
  // this check keeps it from adding a row every time.
  if (already_stored(*state.db, frame, source, driver, lapTime)) return;

  CompletedLap completed;
  completed.sector1Ms = lap.last.sectorMs[0];
  completed.sector2Ms = lap.last.sectorMs[1];
  completed.sector3Ms = lap.last.sectorMs[2];
  completed.kind = "flying";
  completed.topSpeedKph = top_speed(trace);
  completed.trace = std::move(trace);
  completed.source = source;
  completed.driver = driver;
  // Ghost laps share the number 0, so the duplicate check in store_lap tells them apart by source,
  // driver and time.
  completed.lapNumber = 0;
  completed.lapTimeMs = lapTime;
  completed.valid = true;

  auto saved = store_lap(state, frame, std::move(completed), LapOrigin::Ghost,
                         LapLogText{label + " lap", label + " lap saved: " + format_lap_time(lapTime),
                                    label + " lap not saved: database error: "});
  if (saved) answer.push_back(std::move(*saved));
}

}  // namespace

std::string ghost_label(GhostRole role, const std::optional<std::string>& name) {
  if (role == GhostRole::PbGhost) return "PB ghost";
  return "Rival " + name.value_or("?");
}

std::optional<std::string> ghost_driver_text(const std::optional<std::string>& name,
                                             const std::optional<std::string>& car) {
  if (name && car) return *name + " \xC2\xB7 " + *car;
  if (name) return name;
  return car;
}

void record_ghost_laps(RecorderState& state, const TelemetryFrame& frame, std::vector<LapRecord>& answer) {
  // Ghosts that left the screen take their traces with them.
  std::erase_if(state.ghostTraces, [&](const auto& entry) { return !role_shown(frame, entry.first); });
  if (frame.ghosts.empty()) return;

  std::vector<FinishedGhostLap> finished;
  for (const GhostCar& ghost : frame.ghosts) {
    if (!ghost.role) continue;
    GhostTrace& gt = state.ghostTraces[*ghost.role];
    std::size_t samples = gt.trace.sample_count();
    // A step from 4990 m to 12 m starts a new lap, while a slip back of 30 m does not.
    // lastDistanceM means something only once the trace has a sample, hence the first condition.
    if (samples > 0 && ghost.lapDistance < gt.lastDistanceM - kNewLapDropM) {
      FinishedGhostLap done{std::move(gt.trace), gt.last};
      // If the official time was still missing at the last sample, the value shown on the first
      // frame after the line is used; save_finished then checks that it fits the trace.
      if (!done.last.lapTimeMs) done.last.lapTimeMs = ghost.lapTimeMs;
      finished.push_back(std::move(done));
      gt.trace = LapTrace{};
      samples = 0;
    }
    // A frame whose time lies behind the last sample is skipped whole, so the trace's times do not
    // run backwards and lastDistanceM and last keep describing the sample stored last. An equal
    // time is let through.
    if (samples > 0 && ghost.currentLapMs < gt.trace.t[samples - 1]) continue;
    push_trace_sample(gt.trace, sample_of(ghost));
    gt.lastDistanceM = ghost.lapDistance;
    gt.last = ghost;
  }
  for (FinishedGhostLap& lap : finished) save_finished(state, frame, std::move(lap), answer);
}

}  // namespace velomark
