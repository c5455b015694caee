/*
 * Saves finished laps and queues in state.held those the database cannot take for the moment.
 * store_lap tries at once, but a lap that fails in passing, or that arrives while others wait,
 * joins the back of the queue, so laps are written in the order they came. retry_held_laps is to
 * be called repeatedly; it makes at most one pass per call, spaced by the retry interval, and
 * drops laps held too long. last_attempt_held_laps leaves the queue empty whatever the outcome.
 * The byte count in state.held has to match the queued laps.
 */
#include "recorder/held_laps.h"

#include <exception>
#include <utility>

#include "recorder/recorder_state.h"

namespace velomark {

namespace {

using Clock = std::chrono::steady_clock;

// The rest of a lap is small next to its trace.
std::size_t held_bytes(const CompletedLap& lap) {
  return sizeof(HeldLap) + lap.trace.sample_count() * kLapTraceSampleBytes;
}

// duration_cast cuts off the fraction, so the added half second rounds to the nearest: 1.4 s gives
// 1 and 1.6 s gives 2.
std::string whole_seconds(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count());
}

// An exception counts as a lasting failure (passing is false), so the lap is given up instead of
// blocking the queue behind it.
LapSaveAttempt attempt(RecorderState& state, std::optional<RecorderSession>& session, const TelemetryFrame& meta,
                       const CompletedLap& lap) {
  try {
    return attempt_save_lap(*state.db, session, meta, lap, state.identifyRoute,
                            state.held.settings.attemptBusyTimeoutMs);
  } catch (const std::exception& e) {
    return LapSaveAttempt{std::nullopt, e.what(), false};
  }
}

// What a written lap changes besides its row: the count, the current session's saved-lap map and
// the log line.
void on_saved(RecorderState& state, LapOrigin origin, const CompletedLap& lap, std::uint64_t session_serial,
              const LapRecord& record, const LapLogText& text, const std::string& late_note) {
  const bool current = state.session && session_serial == state.sessionSerial;
  if (origin == LapOrigin::Player) {
    ++state.playerLapsSaved;
    // A late lap of an earlier session must stay out of savedLaps: its number could replace a lap
    // of the running session, and apply_official_corrections would then change the wrong row.
    if (current) {
      state.savedLaps[lap.lapNumber] = SavedLapEntry{
          .rowId = record.id,
          .lapTimeMs = lap.lapTimeMs,
          .sector1Ms = lap.sector1Ms,
          .sector2Ms = lap.sector2Ms,
          .sector3Ms = lap.sector3Ms,
          .valid = lap.valid,
      };
    }
  }
  push_recorder_log(state, text.savedLine + late_note);
}

void give_up(RecorderState& state, const HeldLap& held) {
  push_recorder_log(state, held.text.failedLine + held.lastError);
}

void pop_front(HeldLaps& held) {
  // Subtracts the size noted when the lap was held, so the total returns to exactly what it was
  // before.
  held.bytes -= held.laps.front().bytes;
  held.laps.pop_front();
}

// Needs state.session to be set, as it is copied below; both calls in store_lap come after that
// check.
void hold(RecorderState& state, const TelemetryFrame& frame, CompletedLap lap, LapOrigin origin, LapLogText text,
          std::string error) {
  HeldLaps& held = state.held;
  HeldLap entry;
  // Spare vector capacity is not counted by held_bytes, so it is released to keep the memory bound
  // meaningful.
  lap.trace.shrink_to_fit();
  entry.bytes = held_bytes(lap);
  entry.lap = std::move(lap);
  // Only these fields of the frame are kept for later attempts; a save that comes to depend on
  // another one needs it copied here too.
  entry.meta.game = frame.game;
  entry.meta.sessionUid = frame.sessionUid;
  entry.meta.track = frame.track;
  entry.meta.car = frame.car;
  entry.meta.sessionType = frame.sessionType;
  // A copy, so the lap can still be written to its own session after another has begun.
  entry.session = *state.session;
  entry.sessionSerial = state.sessionSerial;
  entry.origin = origin;
  entry.text = std::move(text);
  entry.heldSince = held.settings.clock();
  entry.lastError = std::move(error);
  held.bytes += entry.bytes;
  held.laps.push_back(std::move(entry));

  // Past the memory bound the oldest lap goes: it is the nearest to being given up anyway.
  while (held.laps.size() > 1 && (held.laps.size() > held.settings.maxLaps || held.bytes > held.settings.maxBytes)) {
    give_up(state, held.laps.front());
    pop_front(held);
  }
}

bool same_lap(const HeldLap& held, const TelemetryFrame& frame, const CompletedLap& lap, std::uint64_t serial) {
  return held.sessionSerial == serial && held.meta.game == frame.game && held.meta.track == frame.track &&
         held.lap.source == lap.source && held.lap.driver == lap.driver && held.lap.lapNumber == lap.lapNumber &&
         held.lap.lapTimeMs == lap.lapTimeMs;
}

// Writes held laps in order. A passing failure stops the pass (or, on the last chance, gives up
// every lap still held); a lasting one gives that lap up and goes on with the next.
std::vector<LapRecord> write_held(RecorderState& state, bool last_chance) {
  HeldLaps& held = state.held;
  std::vector<LapRecord> written;
  while (!held.laps.empty()) {
    HeldLap& front = held.laps.front();
    const bool current = state.session && front.sessionSerial == state.sessionSerial;
    std::optional<RecorderSession> own;
    if (!current) own = front.session;
    // For the running session this is state.session itself, so a row id made by this write also
    // serves its later laps. For an ended session it is the local copy, whose row id the loop
    // below passes on.
    std::optional<RecorderSession>& session = current ? state.session : own;

    LapSaveAttempt result = attempt(state, session, front.meta, front.lap);

    // The first lap written for a session made its row: the session's other held laps use it.
    if (session && session->rowId) {
      for (HeldLap& other : held.laps) {
        if (other.sessionSerial == front.sessionSerial) other.session.rowId = session->rowId;
      }
    }

    if (result.record) {
      const std::string late =
          " (written " + whole_seconds(held.settings.clock() - front.heldSince) + " s late: " + front.lastError + ")";
      // Must come before pop_front, since on_saved is given references into the front entry.
      on_saved(state, front.origin, front.lap, front.sessionSerial, *result.record, front.text, late);
      written.push_back(std::move(*result.record));
      pop_front(held);
      continue;
    }
    front.lastError = std::move(result.error);
    // The remaining laps keep their place for the next pass, which preserves the order and avoids
    // waiting out the busy timeout once per lap.
    if (result.passing && !last_chance) break;
    if (result.passing) {
      for (HeldLap& rest : held.laps) {
        if (rest.lastError.empty()) rest.lastError = front.lastError;
        give_up(state, rest);
      }
      held.laps.clear();
      held.bytes = 0;
      break;
    }
    give_up(state, front);
    pop_front(held);
  }
  return written;
}

}  // namespace

std::optional<LapRecord> store_lap(RecorderState& state, const TelemetryFrame& frame, CompletedLap lap,
                                   LapOrigin origin, LapLogText text) {
  HeldLaps& held = state.held;
  if (!held.laps.empty() && state.session) {
    // Seen again while the first sighting waits (a ghost's lap stays on screen): hold it once.
    for (const HeldLap& h : held.laps) {
      if (same_lap(h, frame, lap, state.sessionSerial)) return std::nullopt;
    }
    push_recorder_log(state, text.name + " waiting: an earlier lap is not saved yet");
    // This lap has not been tried itself, so it inherits the reason of the lap ahead of it for
    // later log lines. nextAttempt is left alone, so new arrivals do not push the next pass back.
    std::string error = held.laps.back().lastError;
    hold(state, frame, std::move(lap), origin, std::move(text), std::move(error));
    return std::nullopt;
  }

  // The lap is passed without being moved, because it must still be whole if it has to be held.
  LapSaveAttempt result = attempt(state, state.session, frame, lap);
  if (result.record) {
    on_saved(state, origin, lap, state.sessionSerial, *result.record, text, "");
    return std::move(result.record);
  }
  // A lap without a session cannot be held, as hold copies the session; like a lasting failure, it
  // is given up at once.
  if (!result.passing || !state.session) {
    push_recorder_log(state, text.failedLine + result.error);
    return std::nullopt;
  }
  push_recorder_log(state, text.name + " not saved yet: database error: " + result.error + "; trying again every " +
                               whole_seconds(held.settings.retryEvery) + " s");
  hold(state, frame, std::move(lap), origin, std::move(text), std::move(result.error));
  held.nextAttempt = held.settings.clock() + held.settings.retryEvery;
  return std::nullopt;
}

std::vector<LapRecord> retry_held_laps(RecorderState& state) {
  HeldLaps& held = state.held;
  if (held.laps.empty()) return {};
  // Read once before the pass, so the next interval counts from the start of this pass, however
  // long the writes take.
  const auto now = held.settings.clock();
  std::vector<LapRecord> written;
  if (now >= held.nextAttempt) {
    written = write_held(state, false);
    held.nextAttempt = now + held.settings.retryEvery;
  }
  // Runs after the pass, so an overdue lap still gets its try if one was due. Looking at the front
  // is enough because laps are queued in the order of heldSince.
  while (!held.laps.empty() && now - held.laps.front().heldSince >= held.settings.giveUpAfter) {
    give_up(state, held.laps.front());
    pop_front(held);
  }
  return written;
}

std::vector<LapRecord> last_attempt_held_laps(RecorderState& state) { return write_held(state, true); }

std::size_t held_lap_count(const RecorderState& state) { return state.held.laps.size(); }

// Compares serials, since the session of a held lap may not have a row id yet.
bool current_session_has_held_laps(const RecorderState& state) {
  if (!state.session) return false;
  for (const HeldLap& h : state.held.laps) {
    if (h.sessionSerial == state.sessionSerial) return true;
  }
  return false;
}

}  // namespace velomark
