#pragma once
// What the program's threads hand each other while it runs: the live values, the sync worker's
// wake-up, the recorder notes, the held-laps hand-over at the end and the intake counters. AppState
// owns one and passes it to the threads it starts; every holder keeps it alive, so detached threads
// may go on using it until the process ends. Tests build their own.
#include <memory>

#include "core/held_laps_at_exit.h"
#include "core/intake_counters.h"
#include "core/live_values.h"
#include "core/recorder_notes.h"
#include "core/sync_wake.h"

namespace velomark {

struct CrossThreadState {
  LiveValues live;
  SyncWakeCell sync_wake_sender;
  RecorderNotes recorder_notes;
  HeldLapsAtExit held_laps_at_exit;
  IntakeCounters intake;
};

using CrossThreadStatePtr = std::shared_ptr<CrossThreadState>;

}  // namespace velomark
