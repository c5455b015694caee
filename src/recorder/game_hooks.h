#pragma once
// What one game adds to the general per-frame step. The recorder names no game: whoever builds a
// recorder attaches the hooks of the games that need more than the general lap rules, and the
// step calls them at fixed points. Every entry may be empty.

#include <optional>
#include <vector>

#include "recorder/lap_store.h"
#include "telemetry/frame.h"

namespace velomark {

struct RecorderState;

struct GameHooks {
  GameId game{};
  // First, for every frame of any game: what the game counts between its own frames, which a
  // frame of another game interrupts.
  void (*everyFrame)(RecorderState&, const TelemetryFrame&) = nullptr;
  // A frame of this game that belongs to no session answers true, and the session and lap steps
  // are skipped. It may end the current session and append that session's last lap to `answer`.
  bool (*outsideSession)(RecorderState&, const TelemetryFrame&, std::vector<LapRecord>& answer) = nullptr;
  // A frame of this game, once its session is settled and before the player-lap step.
  void (*beforeLapStep)(RecorderState&, const TelemetryFrame&) = nullptr;
  // A frame of this game after the player-lap step, with the lap that step saved.
  void (*afterLapStep)(RecorderState&, const TelemetryFrame&, const std::optional<LapRecord>& saved) = nullptr;
  // A status period without frames of any game.
  void (*idle)(RecorderState&) = nullptr;
};

}  // namespace velomark
