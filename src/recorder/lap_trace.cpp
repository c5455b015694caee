#include "recorder/lap_trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/json_record_reader.h"

namespace velomark {

namespace {

template <class T>
constexpr bool kIsFloatColumn = std::is_floating_point_v<T>;

// How the shared record reader reads a column of this element type.
template <class T>
constexpr detail::FieldKind field_kind() {
  if constexpr (std::is_same_v<T, float>) {
    return detail::FieldKind::F32Array;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::FieldKind::U32Array;
  } else {
    static_assert(std::is_same_v<T, std::int8_t>, "a trace column holds float, uint32_t or int8_t");
    return detail::FieldKind::I8Array;
  }
}

// Float columns are written with the shared rule straight into the text; integers with to_chars.
void append_column(std::string& out, const std::vector<float>& col) {
  out.push_back('[');
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (i) out.push_back(',');
    append_f32(out, col[i]);
  }
  out.push_back(']');
}

template <class Int>
void append_column(std::string& out, const std::vector<Int>& col) {
  out.push_back('[');
  char buf[16];
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (i) out.push_back(',');
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(col[i]));
    out.append(buf, r.ptr);
  }
  out.push_back(']');
}

}  // namespace

std::size_t LapTrace::sample_count() const noexcept {
  std::size_t n = d.size();
  for_each_lap_trace_column([&](const auto& c) { n = std::min(n, (this->*c.column).size()); });
  return n;
}

bool LapTrace::columns_equal_length() const noexcept {
  bool equal = true;
  for_each_lap_trace_column([&](const auto& c) { equal = equal && (this->*c.column).size() == d.size(); });
  return equal;
}

void LapTrace::reserve(std::size_t n) {
  for_each_lap_trace_column([&](const auto& c) { (this->*c.column).reserve(n); });
}

void LapTrace::shrink_to_fit() {
  for_each_lap_trace_column([&](const auto& c) { (this->*c.column).shrink_to_fit(); });
}

void LapTrace::push_sample(const TraceSample& s) {
  for_each_lap_trace_column([&](const auto& c) { (this->*c.column).push_back(s.*c.value); });
}

TraceSample LapTrace::sample(std::size_t i) const {
  TraceSample s;
  for_each_lap_trace_column([&](const auto& c) { s.*c.value = (this->*c.column)[i]; });
  return s;
}

void LapTrace::truncate(std::size_t n) {
  for_each_lap_trace_column([&](const auto& c) {
    auto& col = this->*c.column;
    if (col.size() > n) col.resize(n);
  });
}

void LapTrace::clear() { truncate(0); }

LapTraceColumnSet lap_trace_columns_named(std::span<const std::string> names) {
  LapTraceColumnSet columns;
  for (const std::string& name : names) {
    const auto* at = std::find(kLapTraceMembers.begin(), kLapTraceMembers.end(), name);
    if (at != kLapTraceMembers.end()) columns.set(static_cast<std::size_t>(at - kLapTraceMembers.begin()));
  }
  return columns;
}

void serialize_lap_trace(const LapTrace& tr, std::string& out, LapTraceColumnSet columns) {
  // About 8 bytes per element; one reservation avoids most regrowth for long laps.
  out.reserve(out.size() + 80 + tr.d.size() * 8 * columns.count());
  out.push_back('{');
  bool first = true;
  std::size_t index = 0;
  for_each_lap_trace_column([&](const auto& c) {
    if (!columns[index++]) return;
    out += first ? "\"" : ",\"";
    first = false;
    out += c.name;
    out += "\":";
    append_column(out, tr.*c.column);
  });
  out.push_back('}');
}

void serialize_lap_trace(const LapTrace& trace, JsonWriter& w, LapTraceColumnSet columns) {
  w.raw_from([&](std::string& out) { serialize_lap_trace(trace, out, columns); });
}

std::string lap_trace_to_json(const LapTrace& trace) {
  std::string out;
  serialize_lap_trace(trace, out);
  return out;
}

Result<LapTrace> read_lap_trace(std::string_view json) {
  LapTrace tr;
  std::array<detail::FieldSpec, kLapTraceColumnCount> fields;
  std::size_t k = 0;
  for_each_lap_trace_column([&](const auto& c) {
    using T = typename std::decay_t<decltype(c)>::Value;
    fields[k++] = {c.name, field_kind<T>(), &(tr.*c.column)};
  });
  if (!detail::read_json_record(json, fields)) return Error{"not a lap trace"};
  return tr;
}

namespace {

// Walks a stored trace text along the exact form serialize_lap_trace writes.
class WrittenFormCheck {
 public:
  explicit WrittenFormCheck(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    written_.reserve(32);  // longer than any float's text, so the buffer never grows again
  }

  bool run() {
    bool ok = true;
    bool first = true;
    for_each_lap_trace_column([&](const auto& c) {
      using T = typename std::decay_t<decltype(c)>::Value;
      ok = ok && literal(first ? R"({")" : R"(,")") && literal(c.name) && literal(R"(":)") && column(element<T>());
      first = false;
    });
    return ok && literal("}") && p_ == end_;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool literal(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) return false;
    p_ += s.size();
    return true;
  }

  // Digits from p_ on; answers how many.
  std::size_t digits() {
    const char* start = p_;
    while (p_ != end_ && digit(*p_)) ++p_;
    return static_cast<std::size_t>(p_ - start);
  }

  using Element = bool (WrittenFormCheck::*)();

  template <class T>
  static constexpr Element element() {
    if constexpr (std::is_same_v<T, float>) {
      return &WrittenFormCheck::f32_element;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return &WrittenFormCheck::u32_element;
    } else {
      static_assert(std::is_same_v<T, std::int8_t>, "a trace column holds float, uint32_t or int8_t");
      return &WrittenFormCheck::i8_element;
    }
  }

  bool column(Element element) {
    if (!literal("[")) return false;
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!(this->*element)() || p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // An unsigned decimal without leading zeros, at most 4294967295.
  bool u32_element() {
    const char* start = p_;
    const std::size_t n = digits();
    if (n == 0 || n > 10 || (n > 1 && *start == '0')) return false;
    return n < 10 || std::memcmp(start, "4294967295", 10) <= 0;
  }

  // A decimal without leading zeros from -128 to 127; "-0" is written "0".
  bool i8_element() {
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    const char* start = p_;
    const std::size_t n = digits();
    if (n == 0 || n > 3 || (n > 1 && *start == '0') || (negative && *start == '0')) return false;
    if (n < 3) return true;
    return std::memcmp(start, negative ? "128" : "127", 3) <= 0;
  }

  // A float in the plain form append_f32 writes: -?(0|[1-9][0-9]*)\.[0-9]+ with the value from 1e-6 to below 1e13,
  // no trailing zero in the fraction unless the fraction is the single 0 of a whole value. The reader reads such a
  // number with from_chars. A text of at most 6 significant digits needs nothing more: every decimal of up to 6
  // significant digits in the float range is the only one of up to 6 digits that reads as its float, so it is also
  // that float's shortest text, the one the writer chooses. A text of 7 to 9 digits is read and written again to
  // compare; a longer one is never the shortest text of a float.
  bool f32_element() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* int_begin = p_;
    const std::size_t int_len = digits();
    if (int_len == 0 || int_len > 13 || (int_len > 1 && *int_begin == '0')) return false;
    if (!literal(".")) return false;
    const char* frac_begin = p_;
    const std::size_t frac_len = digits();
    if (frac_len == 0) return false;
    std::size_t significant = 0;
    if (frac_len == 1 && *frac_begin == '0') {
      // A whole value: the zeros that end the integer part are not significant.
      const char* last = int_begin + int_len;
      while (last != int_begin && last[-1] == '0') --last;
      significant = static_cast<std::size_t>(last - int_begin);
    } else {
      if (frac_begin[frac_len - 1] == '0') return false;
      if (int_len == 1 && *int_begin == '0') {
        std::size_t zeros = 0;
        while (frac_begin[zeros] == '0') ++zeros;
        if (zeros > 5) return false;  // below 1e-6: written with an exponent
        significant = frac_len - zeros;
      } else {
        significant = int_len + frac_len;
      }
    }
    if (significant <= 6) return true;
    if (significant > 9) return false;
    float v = 0.0f;
    const auto read = std::from_chars(start, p_, v);
    if (read.ec != std::errc() || read.ptr != p_) return false;
    written_.clear();
    append_f32(written_, v);
    return written_ == std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  const char* p_;
  const char* end_;
  std::string written_;  // reused for every long element
};

}  // namespace

bool is_written_lap_trace(std::string_view text) noexcept {
  try {
    return WrittenFormCheck(text).run();
  } catch (...) {
    return false;  // only the buffer's one allocation can fail
  }
}

void append_written_lap_trace_columns(std::string_view written, LapTraceColumnSet columns, std::string& out) {
  // The written form is {"d":[...],"t":[...],...}: members in column order, one comma between them, and no ']'
  // inside a column, so each member ends at the first ']' after its start.
  out.push_back('{');
  bool first = true;
  std::size_t start = 1;  // past '{'
  for (std::size_t i = 0; i < kLapTraceColumnCount; ++i) {
    const std::size_t close = written.find(']', start);
    if (close == std::string_view::npos) break;  // not the written form
    if (columns[i]) {
      if (!first) out.push_back(',');
      first = false;
      out.append(written, start, close + 1 - start);
    }
    start = close + 2;  // past "]," or "]}"
  }
  out.push_back('}');
}

LapTrace lap_trace_or_empty(Result<LapTrace> read) {
  if (!read) return LapTrace{};
  return std::move(read).value();
}

bool all_values_finite(const LapTrace& tr) noexcept {
  bool finite = true;
  for_each_lap_trace_column([&](const auto& c) {
    if constexpr (kIsFloatColumn<typename std::decay_t<decltype(c)>::Value>) {
      for (float v : tr.*c.column) finite = finite && std::isfinite(v);
    }
  });
  return finite;
}

LapTrace finite_samples_only(const LapTrace& tr) {
  const std::size_t n = tr.sample_count();
  LapTrace out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TraceSample s = tr.sample(i);
    bool finite = true;
    for_each_lap_trace_column([&](const auto& c) {
      if constexpr (kIsFloatColumn<typename std::decay_t<decltype(c)>::Value>)
        finite = finite && std::isfinite(s.*c.value);
    });
    if (finite) out.push_sample(s);
  }
  return out;
}

}  // namespace velomark
