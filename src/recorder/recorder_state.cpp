/*
 * Bounds the recorder's log, reads single values out of the state and handles the keys that tell
 * sessions apart. Without a session there is no row id, and without a lap the sample count is
 * zero.
 */
#include "recorder/recorder_state.h"

#include "common/time.h"

namespace velomark {

// Room is made before the append, so the log never grows past its capacity.
void push_recorder_log(RecorderState& state, std::string_view message) {
  while (state.log.size() >= kRecorderLogCapacity) state.log.pop_front();
  std::string line = std::to_string(now_unix_secs());
  line += '|';
  line += message;
  state.log.push_back(std::move(line));
}

std::optional<std::int64_t> recorder_session_row_id(const RecorderState& state) {
  if (!state.session) return std::nullopt;
  return state.session->rowId;
}

std::uint32_t recorder_laps_saved(const RecorderState& state) { return state.playerLapsSaved; }

std::size_t recorder_current_lap_samples(const RecorderState& state) {
  return state.lap ? state.lap->trace.sample_count() : 0;
}

std::vector<std::string> recorder_log_lines(const RecorderState& state) { return {state.log.begin(), state.log.end()}; }

std::string session_key_of(const TelemetryFrame& frame) {
  std::string key(game_id_word(frame.game));
  key += ':';
  key += frame.sessionUid;
  return key;
}

// Compares without building a key. The length test must come first to keep key[word.size()] in
// range: a two-character word and a three-character uid need six characters, with the colon at
// index 2.
bool session_key_matches(std::string_view key, const TelemetryFrame& frame) {
  const std::string_view word = game_id_word(frame.game);
  return key.size() == word.size() + 1 + frame.sessionUid.size() && key.starts_with(word) && key[word.size()] == ':' &&
         key.substr(word.size() + 1) == frame.sessionUid;
}

TelemetryFrame clone_frame(const TelemetryFrame& frame) { return frame; }

std::vector<LapRecord> push_saved_lap(std::optional<LapRecord> lap) {
  std::vector<LapRecord> out;
  if (lap) out.push_back(std::move(*lap));
  return out;
}

}  // namespace velomark
