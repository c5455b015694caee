#include "recorder/horizon/horizon_hooks.h"

#include <string_view>
#include <utility>

#include "recorder/horizon/horizon_events.h"
#include "recorder/horizon/horizon_free_roam.h"
#include "recorder/horizon/horizon_rewind.h"
#include "recorder/horizon/horizon_routes.h"

namespace velomark {
namespace {

constexpr std::string_view kHorizonKeyPrefix = "forza_horizon:";

// Outside an event (no race position) a frame opens no session and runs no lap step; the first
// such frame after a Horizon event ends it, which may save its last lap.
bool outside_event(RecorderState& state, const TelemetryFrame& frame, std::vector<LapRecord>& answer) {
  if (frame.racePosition != 0) return false;
  if (state.session && state.session->key.starts_with(kHorizonKeyPrefix)) {
    if (auto lap = finish_horizon_event(state)) answer.push_back(std::move(*lap));
  }
  return true;
}

void keep_event_frame(RecorderState& state, const TelemetryFrame& frame, const std::optional<LapRecord>& saved) {
  if (state.previousFrame) {
    *state.previousFrame = frame;  // reuses the held frame's buffers
  } else {
    state.previousFrame = clone_frame(frame);
  }
  if (saved) state.horizonLapLengthM = saved->lengthM;
}

void end_idle_period(RecorderState& state) {
  state.freeRoam.hasPrevious = false;
  if (state.freeRoam.movingMs != 0) flush_free_roam(state);
}

constexpr GameHooks kHorizonHooks{
    .game = GameId::ForzaHorizon,
    .everyFrame = account_free_roam,
    .outsideSession = outside_event,
    .beforeLapStep = apply_horizon_rewinds,
    .afterLapStep = keep_event_frame,
    .idle = end_idle_period,
};

}  // namespace

const GameHooks& horizon_hooks() noexcept { return kHorizonHooks; }

void attach_horizon(RecorderState& state) {
  state.gameHooks.push_back(&kHorizonHooks);
  state.identifyRoute = identify_horizon_route;
}

}  // namespace velomark
