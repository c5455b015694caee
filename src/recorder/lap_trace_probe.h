#pragma once
// A look at a stored lap trace text without reading all of it.

#include <optional>
#include <string_view>

namespace velomark {

// The first distance, last distance, first x and first z of a stored trace.
struct TraceProbe {
  float d0, dLast, x0, z0;
};

// Reads those four values straight from the text of a trace in either stored form (object or
// array). Nothing when the text is not shaped like a trace, when a column it needs is empty, or
// when a number might read differently in the full reader. When both this and read_lap_trace
// succeed on a text, they agree on the four values.
std::optional<TraceProbe> probe_lap_trace(std::string_view text);

}  // namespace velomark
