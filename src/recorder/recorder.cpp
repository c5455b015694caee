#include "recorder/recorder.h"

#include "recorder/corrections.h"
#include "recorder/ghost_laps.h"

#include <cstdint>
#include <string>
#include <utility>

namespace velomark {

namespace {

// Near the line: where a restart or a chequered flag can be seen.
constexpr float kLineZoneM = 50.0f;
// A lap must have got this far for a return to the line to count as a restart.
constexpr float kRestartMinDistanceM = 200.0f;
constexpr std::uint32_t kNearLineTimeMs = 3000;
// Chequered flag: the lap's last sample lay this close to the end of the track ...
constexpr float kChequeredEndZoneM = 150.0f;
// ... and the game's lap time is just after the last sample's time.
constexpr std::uint32_t kChequeredMaxGapMs = 1500;

void start_lap(RecorderState& state, const TelemetryFrame& frame, bool restarted) {
  state.lap = start_lap_in_progress(frame, restarted);
  update_lap_in_progress(*state.lap, frame);
}

bool finished_under_chequered_flag(const TelemetryFrame& frame, float last_d, std::uint32_t last_t) {
  if (!frame.trackLengthM || !(*frame.trackLengthM > 0.0f)) return false;
  return frame.currentLapMs < kNearLineTimeMs && last_d >= *frame.trackLengthM - kChequeredEndZoneM &&
         frame.lastLapMs > last_t && frame.lastLapMs - last_t < kChequeredMaxGapMs;
}

const GameHooks* hooks_of(const RecorderState& state, GameId game) {
  for (const GameHooks* hooks : state.gameHooks) {
    if (hooks->game == game) return hooks;
  }
  return nullptr;
}

}  // namespace

void begin_session(RecorderState& state, const TelemetryFrame& frame) {
  std::string line = "New ";
  line += game_id_word(frame.game);
  line += " session";
  if (frame.track) {
    line += " at ";
    line += *frame.track;
  }
  push_recorder_log(state, line);

  state.session = RecorderSession{session_key_of(frame), std::nullopt};
  ++state.sessionSerial;
  state.lap.reset();
  state.previousFrame.reset();
  state.horizonLapLengthM.reset();
  state.savedLaps.clear();
  state.ghostTraces.clear();
  state.chequeredLap.reset();
}

std::optional<LapRecord> player_lap_step(RecorderState& state, const TelemetryFrame& frame) {
  if (state.chequeredLap) {
    if (*state.chequeredLap == frame.lapNumber) return std::nullopt;
    state.chequeredLap.reset();
  }

  if (!state.lap) {
    start_lap(state, frame, false);
    return std::nullopt;
  }

  LapInProgress& lap = *state.lap;
  if (lap.lapNumber != frame.lapNumber) {
    std::optional<LapRecord> saved;
    LapInProgress ended = std::move(lap);
    state.lap.reset();
    if (std::uint64_t{frame.lapNumber} == std::uint64_t{ended.lapNumber} + 1) {
      // This frame is the first of the next lap; its lastLapMs is the game's time of the ended one.
      saved = finish_player_lap(state, std::move(ended), frame);
    } else {
      push_recorder_log(
          state, lap_label(ended.lapNumber) + " not saved: lap counter jumped to " + std::to_string(frame.lapNumber));
    }
    start_lap(state, frame, false);
    return saved;
  }

  const std::size_t samples = lap.trace.sample_count();
  const float lastD = samples ? lap.trace.d[samples - 1] : 0.0f;
  const std::uint32_t lastT = samples ? lap.trace.t[samples - 1] : 0;

  if (frame.lapDistance < kLineZoneM && finished_under_chequered_flag(frame, lastD, lastT)) {
    // The game keeps the lap number after the flag, so the lap ends here, not at a lap change.
    state.chequeredLap = lap.lapNumber;
    push_recorder_log(state, lap_label(lap.lapNumber) + " finished under the chequered flag");
    LapInProgress ended = std::move(lap);
    state.lap.reset();
    return finish_player_lap(state, std::move(ended), frame);
  }

  if (samples > 0 && lastD > kRestartMinDistanceM && frame.lapDistance < kLineZoneM &&
      frame.currentLapMs < kNearLineTimeMs) {
    push_recorder_log(state, lap_label(lap.lapNumber) + " restarted");
    start_lap(state, frame, true);
    return std::nullopt;
  }

  update_lap_in_progress(lap, frame);
  return std::nullopt;
}

std::vector<LapRecord> recorder_on_frame(RecorderState& state, const TelemetryFrame& frame) {
  std::vector<LapRecord> answer;

  for (const GameHooks* hooks : state.gameHooks) {
    if (hooks->everyFrame) hooks->everyFrame(state, frame);
  }
  const GameHooks* game = hooks_of(state, frame.game);
  if (game && game->outsideSession && game->outsideSession(state, frame, answer)) return answer;

  if (!state.session || !session_key_matches(state.session->key, frame)) begin_session(state, frame);

  if (game && game->beforeLapStep) game->beforeLapStep(state, frame);
  std::optional<LapRecord> playerLap = player_lap_step(state, frame);
  if (game && game->afterLapStep) game->afterLapStep(state, frame, playerLap);
  if (playerLap) answer.push_back(std::move(*playerLap));

  // Corrections from the game's official results, then ghost and rival laps, append here.
  apply_official_corrections(state, frame, answer);
  record_ghost_laps(state, frame, answer);

  return answer;
}

void recorder_idle(RecorderState& state) {
  for (const GameHooks* hooks : state.gameHooks) {
    if (hooks->idle) hooks->idle(state);
  }
}

}  // namespace velomark
