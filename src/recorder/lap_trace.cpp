#include "recorder/lap_trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "recorder/json_record_reader.h"

namespace velomark {

std::size_t LapTrace::sample_count() const noexcept {
  return std::min({d.size(), t.size(), speed.size(), throttle.size(), brake.size(), steer.size(), gear.size(),
                   rpm.size(), x.size(), z.size()});
}

bool LapTrace::columns_equal_length() const noexcept {
  const std::size_t n = d.size();
  return t.size() == n && speed.size() == n && throttle.size() == n && brake.size() == n && steer.size() == n &&
         gear.size() == n && rpm.size() == n && x.size() == n && z.size() == n;
}

void LapTrace::reserve(std::size_t n) {
  d.reserve(n);
  t.reserve(n);
  speed.reserve(n);
  throttle.reserve(n);
  brake.reserve(n);
  steer.reserve(n);
  gear.reserve(n);
  rpm.reserve(n);
  x.reserve(n);
  z.reserve(n);
}

void LapTrace::push_sample(float d, std::uint32_t t, float speed, float throttle, float brake, float steer,
                           std::int8_t gear, float rpm, float x, float z) {
  this->d.push_back(d);
  this->t.push_back(t);
  this->speed.push_back(speed);
  this->throttle.push_back(throttle);
  this->brake.push_back(brake);
  this->steer.push_back(steer);
  this->gear.push_back(gear);
  this->rpm.push_back(rpm);
  this->x.push_back(x);
  this->z.push_back(z);
}

namespace {

template <class V>
void cut(V& v, std::size_t n) {
  if (v.size() > n) v.resize(n);
}

// Float columns are written with the shared rule straight into the text; integers with to_chars.
void append_f32_column(std::string& out, const std::vector<float>& col) {
  out.push_back('[');
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (i) out.push_back(',');
    append_f32(out, col[i]);
  }
  out.push_back(']');
}

template <class Int>
void append_int_column(std::string& out, const std::vector<Int>& col) {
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

void LapTrace::truncate(std::size_t n) {
  cut(d, n);
  cut(t, n);
  cut(speed, n);
  cut(throttle, n);
  cut(brake, n);
  cut(steer, n);
  cut(gear, n);
  cut(rpm, n);
  cut(x, n);
  cut(z, n);
}

void LapTrace::clear() { truncate(0); }

void serialize_lap_trace(const LapTrace& tr, std::string& out) {
  // About 8 bytes per element; one reservation avoids most regrowth for long laps.
  out.reserve(out.size() + 80 + tr.d.size() * 80);
  out += "{\"d\":";
  append_f32_column(out, tr.d);
  out += ",\"t\":";
  append_int_column(out, tr.t);
  out += ",\"speed\":";
  append_f32_column(out, tr.speed);
  out += ",\"throttle\":";
  append_f32_column(out, tr.throttle);
  out += ",\"brake\":";
  append_f32_column(out, tr.brake);
  out += ",\"steer\":";
  append_f32_column(out, tr.steer);
  out += ",\"gear\":";
  append_int_column(out, tr.gear);
  out += ",\"rpm\":";
  append_f32_column(out, tr.rpm);
  out += ",\"x\":";
  append_f32_column(out, tr.x);
  out += ",\"z\":";
  append_f32_column(out, tr.z);
  out.push_back('}');
}

void serialize_lap_trace(const LapTrace& trace, JsonWriter& w) {
  w.raw_from([&](std::string& out) { serialize_lap_trace(trace, out); });
}

std::string lap_trace_to_json(const LapTrace& trace) {
  std::string out;
  serialize_lap_trace(trace, out);
  return out;
}

Result<LapTrace> read_lap_trace(std::string_view json) {
  LapTrace tr;
  using detail::FieldKind;
  const detail::FieldSpec fields[10] = {
      {"d", FieldKind::F32Array, &tr.d},         {"t", FieldKind::U32Array, &tr.t},
      {"speed", FieldKind::F32Array, &tr.speed}, {"throttle", FieldKind::F32Array, &tr.throttle},
      {"brake", FieldKind::F32Array, &tr.brake}, {"steer", FieldKind::F32Array, &tr.steer},
      {"gear", FieldKind::I8Array, &tr.gear},    {"rpm", FieldKind::F32Array, &tr.rpm},
      {"x", FieldKind::F32Array, &tr.x},         {"z", FieldKind::F32Array, &tr.z},
  };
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
    return literal(R"({"d":)") && column(&WrittenFormCheck::f32_element) && literal(R"(,"t":)") &&
           column(&WrittenFormCheck::u32_element) && literal(R"(,"speed":)") &&
           column(&WrittenFormCheck::f32_element) && literal(R"(,"throttle":)") &&
           column(&WrittenFormCheck::f32_element) && literal(R"(,"brake":)") &&
           column(&WrittenFormCheck::f32_element) && literal(R"(,"steer":)") &&
           column(&WrittenFormCheck::f32_element) && literal(R"(,"gear":)") && column(&WrittenFormCheck::i8_element) &&
           literal(R"(,"rpm":)") && column(&WrittenFormCheck::f32_element) && literal(R"(,"x":)") &&
           column(&WrittenFormCheck::f32_element) && literal(R"(,"z":)") && column(&WrittenFormCheck::f32_element) &&
           literal("}") && p_ == end_;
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

  bool column(bool (WrittenFormCheck::*element)()) {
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

LapTrace lap_trace_or_empty(Result<LapTrace> read) {
  if (!read) return LapTrace{};
  return std::move(read).value();
}

LapTrace finite_samples_only(const LapTrace& tr) {
  const std::size_t n = tr.sample_count();
  LapTrace out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool finite = std::isfinite(tr.d[i]) && std::isfinite(tr.speed[i]) && std::isfinite(tr.throttle[i]) &&
                        std::isfinite(tr.brake[i]) && std::isfinite(tr.steer[i]) && std::isfinite(tr.rpm[i]) &&
                        std::isfinite(tr.x[i]) && std::isfinite(tr.z[i]);
    if (!finite) continue;
    out.push_sample(tr.d[i], tr.t[i], tr.speed[i], tr.throttle[i], tr.brake[i], tr.steer[i], tr.gear[i], tr.rpm[i],
                    tr.x[i], tr.z[i]);
  }
  return out;
}

}  // namespace velomark
