#pragma once
// Reads telemetry frames back from JSON: the object serialize_frame writes, plus the recorder-only
// members `gameClockMs` (also accepted as `gameTimeMs`) and `officialLaps`. Used to replay recorded
// or scripted frames through the recorder.

#include <string_view>

#include "common/result.h"
#include "telemetry/frame.h"

namespace velomark {

// `game` is required; any other member may be left out and keeps its empty value (absent, 0, false,
// empty list). A float written as null reads as NaN. Unknown members are ignored. A member of the
// wrong kind or out of range fails with a message naming it.
Result<TelemetryFrame> read_frame_json(std::string_view json);

}  // namespace velomark
