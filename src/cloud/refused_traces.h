#pragma once
// Traces the cloud refuses for good. A lap whose trace was refused with the same 4xx status on
// kRefusalsBeforeSetAside passes is set aside: later passes leave it out and go on with the laps
// after it, until the lap changes (its updated_at moves) or another account is linked. Kept in a
// settings row (never uploaded), so the count survives a restart; the lap row is not touched.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace velomark {

inline constexpr std::string_view kSettingSyncRefusedTraces = "sync_refused_traces";
inline constexpr int kRefusalsBeforeSetAside = 3;

struct TraceRefusal {
  int64_t updated_at = 0;  // of the lap whose trace was refused
  uint16_t status = 0;
  int passes = 0;  // passes in a row that got this status for this state of the lap

  bool set_aside() const { return passes >= kRefusalsBeforeSetAside; }
};

using TraceRefusals = std::map<std::string, TraceRefusal>;  // by lap uuid

// A refused lap as the user is told about it.
struct RefusedLap {
  std::string label;  // "lap 3 at Monza"
  uint16_t status = 0;
};

// A refusal that waiting will not cure: 4xx other than 401 (signed out), 408 and 429.
bool refused_for_good(uint16_t status);

// The kept refusals; an unreadable row counts as none. The caller holds the DbHandle; these
// throw DbError.
TraceRefusals load_trace_refusals(Connection& conn);
// Counts one pass's refusal of the lap's trace; answers the lap when this one sets it aside.
std::optional<RefusedLap> count_trace_refusal(Connection& conn, const std::string& uuid, int64_t updated_at,
                                              uint16_t status);
// Forgets the lap's refusals once its trace went up.
void forget_trace_refusal(Connection& conn, const std::string& uuid);
// The laps set aside that still exist unchanged, oldest first; drops what no longer applies.
std::vector<RefusedLap> set_aside_laps(Connection& conn);

// "1 lap was refused by the cloud: 413 Payload Too Large (lap 3 at Monza)"
std::string refused_laps_text(const std::vector<RefusedLap>& laps);
// The recorder log line of a lap just set aside.
std::string set_aside_note(const RefusedLap& lap);

}  // namespace velomark
