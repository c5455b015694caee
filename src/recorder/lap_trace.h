#pragma once
// A lap's recorded samples as parallel columns, and their stored JSON text.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json_writer.h"
#include "common/result.h"

namespace velomark {

// The range a sampled value is held to before it is rounded.
struct SampleRange {
  float lo = -std::numeric_limits<float>::infinity();
  float hi = std::numeric_limits<float>::infinity();
};
inline constexpr SampleRange kAnyValue{};
inline constexpr SampleRange kUnitRange{0.0f, 1.0f};
inline constexpr SampleRange kSignedUnitRange{-1.0f, 1.0f};

// Every trace column, in stored order; everything that handles all columns expands from this list.
// X(member, element type, sampled range, sampling step, CSV title, CSV decimals):
//   a sampled float is held to its range, then stored as the nearest multiple of its step (0: as it comes);
//   the CSV writes a float with that many decimals, or, at -1, as its shortest plain text; integers as integers.
// The reader needs every member: traces stored before a column was added no longer read.
#define VELOMARK_LAP_TRACE_COLUMNS(X)                                                        \
  X(d, float, kAnyValue, 0.1f, "distance_m", 1)       /* lap distance, m (non-decreasing) */ \
  X(t, std::uint32_t, kAnyValue, 0.0f, "time_ms", -1) /* time into the lap, ms */            \
  X(speed, float, kAnyValue, 0.1f, "speed_kph", 1)    /* km/h */                             \
  X(throttle, float, kUnitRange, 0.001f, "throttle", 3)                                      \
  X(brake, float, kUnitRange, 0.001f, "brake", 3)                                            \
  X(steer, float, kSignedUnitRange, 0.001f, "steer", 3)                                      \
  X(gear, std::int8_t, kAnyValue, 0.0f, "gear", -1)                                          \
  X(rpm, float, kAnyValue, 1.0f, "rpm", -1)                                                  \
  X(x, float, kAnyValue, 0.1f, "x", 1) /* world x, m */                                      \
  X(z, float, kAnyValue, 0.1f, "z", 1) /* world z, m */

// One sample: a value for every column.
struct TraceSample {
#define VELOMARK_SAMPLE_VALUE(name, type, ...) type name{};
  VELOMARK_LAP_TRACE_COLUMNS(VELOMARK_SAMPLE_VALUE)
#undef VELOMARK_SAMPLE_VALUE
};

// Sample i is the i-th element of every column. Traces built by the recorder have columns of
// equal length, but a trace read back from text has the lengths the text gave it: index only
// below sample_count() (or check each column's own size).
struct LapTrace {
#define VELOMARK_TRACE_COLUMN(name, type, ...) std::vector<type> name;
  VELOMARK_LAP_TRACE_COLUMNS(VELOMARK_TRACE_COLUMN)
#undef VELOMARK_TRACE_COLUMN

  // Number of complete samples: the length of the shortest column.
  std::size_t sample_count() const noexcept;
  bool empty() const noexcept { return sample_count() == 0; }
  // True when all columns hold the same number of elements.
  bool columns_equal_length() const noexcept;

  void reserve(std::size_t n);
  void shrink_to_fit();
  // Appends the values as they are (the recorder rounds them first: push_trace_sample).
  void push_sample(const TraceSample& sample);
  // Sample i, for i below sample_count().
  TraceSample sample(std::size_t i) const;
  // Cuts every column back to at most n elements.
  void truncate(std::size_t n);
  void clear();

  friend bool operator==(const LapTrace&, const LapTrace&) = default;
};

// One entry of the column list, for code that loops over the columns.
template <class T>
struct LapTraceColumn {
  using Value = T;
  std::string_view name;  // JSON member
  std::vector<T> LapTrace::*column;
  T TraceSample::*value;
  SampleRange range;
  float step;
  std::string_view csvTitle;
  int csvDecimals;
};

inline constexpr auto kLapTraceColumns = std::tuple{
#define VELOMARK_COLUMN_ENTRY(name, type, range, step, csv_title, csv_decimals) \
  LapTraceColumn<type>{#name, &LapTrace::name, &TraceSample::name, range, step, csv_title, csv_decimals},
    VELOMARK_LAP_TRACE_COLUMNS(VELOMARK_COLUMN_ENTRY)
#undef VELOMARK_COLUMN_ENTRY
};

inline constexpr std::size_t kLapTraceColumnCount = std::tuple_size_v<decltype(kLapTraceColumns)>;

// Bytes one sample takes in the columns.
inline constexpr std::size_t kLapTraceSampleBytes = std::apply(
    [](const auto&... c) { return (sizeof(typename std::decay_t<decltype(c)>::Value) + ...); }, kLapTraceColumns);

// Calls fn(column) for every entry of kLapTraceColumns, in column order.
template <class Fn>
constexpr void for_each_lap_trace_column(Fn&& fn) {
  std::apply([&fn](const auto&... c) { (fn(c), ...); }, kLapTraceColumns);
}

// The member names in column order.
inline constexpr std::array<std::string_view, kLapTraceColumnCount> kLapTraceMembers = std::apply(
    [](const auto&... c) { return std::array<std::string_view, kLapTraceColumnCount>{c.name...}; }, kLapTraceColumns);

// Some of the columns: bit i stands for kLapTraceMembers[i].
using LapTraceColumnSet = std::bitset<kLapTraceColumnCount>;
inline constexpr LapTraceColumnSet kAllLapTraceColumns{(1ULL << kLapTraceColumnCount) - 1};

// The columns with these member names; a name that is no member is passed over, a repeated one counts once.
LapTraceColumnSet lap_trace_columns_named(std::span<const std::string> names);

// Appends the trace object ({"d":[...],...,"z":[...]}), no whitespace; non-finite floats as null. With a column
// set, only those members, still in column order (none: {}), each written as the whole object writes it.
void serialize_lap_trace(const LapTrace& trace, JsonWriter& w, LapTraceColumnSet columns = kAllLapTraceColumns);
void serialize_lap_trace(const LapTrace& trace, std::string& out, LapTraceColumnSet columns = kAllLapTraceColumns);
std::string lap_trace_to_json(const LapTrace& trace);

// Strict reader: an object with every member (any order, unknown members skipped, duplicates
// refused) or an array of the columns in order. Null elements, out-of-range integers and
// trailing characters other than whitespace fail the whole read.
Result<LapTrace> read_lap_trace(std::string_view json);

// True only when `text` is byte for byte what serialize_lap_trace writes for the trace that read_lap_trace reads
// from it, so that the text can stand for that trace as it is. One pass over the text, reading only the few numbers
// whose form alone does not settle it. False for every text it cannot vouch for (those must be read and written
// again); the texts the program itself writes pass unless they hold a value in the exponent form.
bool is_written_lap_trace(std::string_view text) noexcept;

// Appends what serialize_lap_trace writes for the columns of the trace `written` holds, cut out of that text as it
// is, without reading a number. `written` must pass is_written_lap_trace.
void append_written_lap_trace_columns(std::string_view written, LapTraceColumnSet columns, std::string& out);

// The trace, or the empty trace when the read failed (the failure is dropped).
LapTrace lap_trace_or_empty(Result<LapTrace> read);

// True when every float value of every column is finite.
bool all_values_finite(const LapTrace& trace) noexcept;

// A copy that keeps only the complete samples whose float values are all finite, so one bad
// sample cannot make a stored trace unreadable. Columns of the result have equal length.
LapTrace finite_samples_only(const LapTrace& trace);

}  // namespace velomark
