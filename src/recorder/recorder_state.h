#pragma once
// The recorder's state: one per run, owned by the telemetry-processor thread and passed to every
// recorder step. Plain members on purpose: the player-lap rules, the corrections and ghost laps,
// and the hooks of a game (Forza Horizon) each read and change their own part of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db_handle.h"
#include "recorder/game_hooks.h"
#include "recorder/held_laps.h"
#include "recorder/lap_store.h"
#include "recorder/lap_trace.h"
#include "telemetry/frame.h"

namespace velomark {

// The player's lap being recorded.
struct LapInProgress {
  LapTrace trace;
  std::optional<std::string> tyreCompound;       // last seen
  std::optional<float> fuelStart;                // first seen
  std::optional<float> fuelEnd;                  // last seen
  std::optional<std::array<float, 4>> tyreWear;  // last seen
  std::optional<std::uint8_t> tyreAge;           // first seen
  std::optional<CarSetup> setup;                 // last seen
  std::string kind = "flying";                   // only moves up the kind ranking
  std::uint32_t lapNumber = 0;
  std::uint32_t sector1Ms = 0;  // 0 = none yet
  std::uint32_t sector2Ms = 0;
  float topSpeedKph = 0.0f;
  bool invalid = false;
  bool seenFromStart = false;
};

// A player lap saved in the current session, as its row stands now.
struct SavedLapEntry {
  std::int64_t rowId = 0;
  std::uint32_t lapTimeMs = 0;
  std::optional<std::uint32_t> sector1Ms;
  std::optional<std::uint32_t> sector2Ms;
  std::optional<std::uint32_t> sector3Ms;
  bool valid = false;
};

// The lap of a ghost car being recorded, per ghost role.
struct GhostTrace {
  LapTrace trace;
  GhostCar last;  // the ghost's values when it was last sampled
  float lastDistanceM = 0.0f;
};

// Forza Horizon driving outside events, accumulated until it is flushed to the database.
struct FreeRoamTracking {
  bool hasPrevious = false;
  std::uint32_t previousGameMs = 0;
  std::array<float, 3> previousPosition{};
  float previousSpeedKph = 0.0f;
  double distanceM = 0.0;
  std::uint32_t movingMs = 0;
};

inline constexpr std::size_t kRecorderLogCapacity = 30;

struct RecorderState {
  explicit RecorderState(DbHandlePtr database) : db(std::move(database)) {}

  DbHandlePtr db;
  // Absent until the first frame reaches the session step; its rowId appears with the first saved lap.
  std::optional<RecorderSession> session;
  // Raised by every new session: tells held laps whether their session is still the current one.
  std::uint64_t sessionSerial = 0;
  // Laps waiting for the database to accept them again.
  HeldLaps held;
  // "unix seconds|message", oldest first, at most kRecorderLogCapacity lines.
  std::deque<std::string> log;
  std::optional<LapInProgress> lap;
  // Forza Horizon only: the last frame that went through the lap steps.
  std::optional<TelemetryFrame> previousFrame;
  // Forza Horizon only: length of the last lap saved in the current session.
  std::optional<double> horizonLapLengthM;
  FreeRoamTracking freeRoam;
  // Number of a lap that finished under the chequered flag; frames of that lap are ignored.
  std::optional<std::uint32_t> chequeredLap;
  // Player laps saved in the current session, by lap number.
  std::unordered_map<std::uint32_t, SavedLapEntry> savedLaps;
  std::unordered_map<GhostRole, GhostTrace> ghostTraces;
  // Player laps saved since the processor started; never reset.
  std::uint32_t playerLapsSaved = 0;
  // Names a new Forza Horizon session when its first lap is saved; empty = no route naming.
  HorizonRouteIdentifier identifyRoute;
  // The games that add steps of their own, at most one entry per game; tables that outlive the state.
  std::vector<const GameHooks*> gameHooks;
};

// Appends "unix seconds|message"; drops the oldest line when the log is full.
void push_recorder_log(RecorderState& state, std::string_view message);

// The values the processor copies into the listener status once a second.
std::optional<std::int64_t> recorder_session_row_id(const RecorderState& state);
std::uint32_t recorder_laps_saved(const RecorderState& state);
std::size_t recorder_current_lap_samples(const RecorderState& state);
std::vector<std::string> recorder_log_lines(const RecorderState& state);

// "<game word>:<sessionUid>"
std::string session_key_of(const TelemetryFrame& frame);
bool session_key_matches(std::string_view key, const TelemetryFrame& frame);

// A full copy of a frame (texts, official laps, ghosts, setup).
TelemetryFrame clone_frame(const TelemetryFrame& frame);

// The answer of an early return: the saved lap, if any, as a list of zero or one.
std::vector<LapRecord> push_saved_lap(std::optional<LapRecord> lap);

}  // namespace velomark
