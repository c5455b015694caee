#pragma once
// Laps that could not be written for a passing reason (the database locked by another program, a
// full disk, an I/O error) wait here, in the order they were driven, and are tried again every few
// seconds from the processor's tick. One quick attempt at a time: the intake never waits for them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recorder/lap_store.h"
#include "telemetry/frame.h"

namespace velomark {

struct RecorderState;

using HeldLapClock = std::function<std::chrono::steady_clock::time_point()>;

struct HeldLapSettings {
  std::chrono::milliseconds retryEvery{3000};
  // A lap still not written this long after it was driven is given up.
  std::chrono::milliseconds giveUpAfter{10 * 60 * 1000};
  // How long one attempt waits for a database locked elsewhere.
  int attemptBusyTimeoutMs = 100;
  // Memory bound: ten minutes of the shortest accepted laps (10 s) with both ghost roles is about
  // 180 laps; a long Horizon sprint trace is about 1 MB. Past either bound the oldest lap goes.
  std::size_t maxLaps = 200;
  std::size_t maxBytes = std::size_t{64} << 20;
  HeldLapClock clock = [] { return std::chrono::steady_clock::now(); };
};

// Whose lap it is: decides the log lines and what a successful save updates.
enum class LapOrigin { Player, Ghost, HorizonRun };

// How the log names a lap and reports its end.
struct LapLogText {
  std::string name;        // "Lap 2", "PB ghost lap", "Horizon run"
  std::string savedLine;   // "Lap 2 saved: 1:23.456"
  std::string failedLine;  // "Lap 2 not saved: database error: " (the error text follows)
};

struct HeldLap {
  CompletedLap lap;
  TelemetryFrame meta;  // game, track, car and session type of the frame that ended the lap
  RecorderSession session;
  std::uint64_t sessionSerial = 0;
  LapOrigin origin = LapOrigin::Player;
  LapLogText text;
  std::chrono::steady_clock::time_point heldSince;
  std::string lastError;
  std::size_t bytes = 0;
};

struct HeldLaps {
  HeldLapSettings settings;
  std::deque<HeldLap> laps;
  std::size_t bytes = 0;
  std::chrono::steady_clock::time_point nextAttempt;
};

// Writes a finished lap, or holds it when the save failed for a passing reason or an older lap is
// still held (laps are written in the order they were driven). Writes the lap's log line(s) and
// answers the stored lap when it was written now.
std::optional<LapRecord> store_lap(RecorderState& state, const TelemetryFrame& frame, CompletedLap lap,
                                   LapOrigin origin, LapLogText text);

// When a retry is due, writes held laps in order until one still fails; gives up laps held past
// the time limit. Answers the laps written, in order.
std::vector<LapRecord> retry_held_laps(RecorderState& state);

// The program ends: one last attempt for every held lap; those that still fail are given up.
std::vector<LapRecord> last_attempt_held_laps(RecorderState& state);

std::size_t held_lap_count(const RecorderState& state);
// True while a lap of the current session waits to be written.
bool current_session_has_held_laps(const RecorderState& state);

}  // namespace velomark
