#pragma once
// A lap's recorded samples as ten parallel columns, and their stored JSON text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "common/result.h"

namespace velomark {

// Sample i is the i-th element of every column. Traces built by the recorder have columns of
// equal length, but a trace read back from text has the lengths the text gave it: index only
// below sample_count() (or check each column's own size).
struct LapTrace {
  std::vector<float> d;          // lap distance, m (non-decreasing)
  std::vector<std::uint32_t> t;  // time into the lap, ms
  std::vector<float> speed;      // km/h
  std::vector<float> throttle;   // 0..1
  std::vector<float> brake;      // 0..1
  std::vector<float> steer;      // -1..1
  std::vector<std::int8_t> gear;
  std::vector<float> rpm;
  std::vector<float> x;  // world x, m
  std::vector<float> z;  // world z, m

  // Number of complete samples: the length of the shortest column.
  std::size_t sample_count() const noexcept;
  bool empty() const noexcept { return sample_count() == 0; }
  // True when all ten columns hold the same number of elements.
  bool columns_equal_length() const noexcept;

  void reserve(std::size_t n);
  void push_sample(float d, std::uint32_t t, float speed, float throttle, float brake, float steer, std::int8_t gear,
                   float rpm, float x, float z);
  // Cuts every column back to at most n elements.
  void truncate(std::size_t n);
  void clear();

  friend bool operator==(const LapTrace&, const LapTrace&) = default;
};

// The ten member names in column order.
inline constexpr std::string_view kLapTraceMembers[10] = {"d",     "t",    "speed", "throttle", "brake",
                                                          "steer", "gear", "rpm",   "x",        "z"};

// Appends the trace object ({"d":[...],...,"z":[...]}), no whitespace; non-finite floats as null.
void serialize_lap_trace(const LapTrace& trace, JsonWriter& w);
void serialize_lap_trace(const LapTrace& trace, std::string& out);
std::string lap_trace_to_json(const LapTrace& trace);

// Strict reader: an object with all ten members (any order, unknown members skipped, duplicates
// refused) or an array of the ten columns in order. Null elements, out-of-range integers and
// trailing characters other than whitespace fail the whole read.
Result<LapTrace> read_lap_trace(std::string_view json);

// True only when `text` is byte for byte what serialize_lap_trace writes for the trace that read_lap_trace reads
// from it, so that the text can stand for that trace as it is. One pass over the text, reading only the few numbers
// whose form alone does not settle it. False for every text it cannot vouch for (those must be read and written
// again); the texts the program itself writes pass unless they hold a value in the exponent form.
bool is_written_lap_trace(std::string_view text) noexcept;

// The trace, or the empty trace when the read failed (the failure is dropped).
LapTrace lap_trace_or_empty(Result<LapTrace> read);

// A copy that keeps only the complete samples whose float values are all finite, so one bad
// sample cannot make a stored trace unreadable. Columns of the result have equal length.
LapTrace finite_samples_only(const LapTrace& trace);

}  // namespace velomark
