#include "common/json_record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace velomark::detail {
namespace {

using json = nlohmann::json;

// One number as the tokenizer reported it.
struct Number {
  // Float: a fraction or exponent form that the fast scanner has already read as a float.
  enum class Form : std::uint8_t { Negative, NonNegative, Fraction, Float } form = Form::NonNegative;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double approx = 0.0;
  float f = 0.0f;         // only for Float
  std::string_view text;  // only for Fraction
};

float to_f32(const Number& n) {
  switch (n.form) {
    case Number::Form::Negative:
      return static_cast<float>(n.i);
    case Number::Form::NonNegative:
      return static_cast<float>(n.u);
    case Number::Form::Float:
      return n.f;
    case Number::Form::Fraction:
      break;
  }
  float v = 0.0f;
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  const auto res = std::from_chars(first, last, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large becomes the infinity of its sign; too small the zero of its sign.
    const bool negative = !n.text.empty() && n.text.front() == '-';
    if (std::fabs(n.approx) > 1.0)
      return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return negative ? -0.0f : 0.0f;
  }
  if (res.ec != std::errc() || res.ptr != last) return static_cast<float>(n.approx);
  return v;
}

bool to_integer(const Number& n, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  switch (n.form) {
    case Number::Form::Negative:
      if (n.i < lo || n.i > hi) return false;
      out = n.i;
      return true;
    case Number::Form::NonNegative:
      if (n.u > static_cast<std::uint64_t>(hi)) return false;
      out = static_cast<std::int64_t>(n.u);
      return out >= lo;
    case Number::Form::Fraction:
    case Number::Form::Float:
      return false;
  }
  return false;
}

// Calls fn with the vector behind an array field; does nothing for the other kinds.
template <class Fn>
void with_column(const FieldSpec& f, Fn&& fn) {
  switch (f.kind) {
    case FieldKind::F32Array:
      fn(*static_cast<std::vector<float>*>(f.target));
      break;
    case FieldKind::U32Array:
      fn(*static_cast<std::vector<std::uint32_t>*>(f.target));
      break;
    case FieldKind::I8Array:
      fn(*static_cast<std::vector<std::int8_t>*>(f.target));
      break;
    case FieldKind::F32:
    case FieldKind::U8:
    case FieldKind::F32Quad:
      break;
  }
}

class RecordSax {
 public:
  explicit RecordSax(std::span<const FieldSpec> fields) : fields_(fields), seen_(fields.size(), false) {}

  bool complete() const { return done_; }

  // nlohmann SAX interface.
  bool null() { return non_number(); }
  bool boolean(bool) { return non_number(); }
  bool string(std::string&) { return non_number(); }
  bool binary(json::binary_t&) { return non_number(); }
  bool number_integer(json::number_integer_t v) {
    Number n;
    n.form = Number::Form::Negative;
    n.i = v;
    n.approx = static_cast<double>(v);
    return number(n);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Number n;
    n.form = Number::Form::NonNegative;
    n.u = v;
    n.approx = static_cast<double>(v);
    return number(n);
  }
  bool number_float(json::number_float_t v, const std::string& text) {
    Number n;
    n.form = Number::Form::Fraction;
    n.approx = v;
    n.text = text;
    return number(n);
  }
  // From the fast scanner: a fraction or exponent form it read as a float within range.
  bool number_f32(float v) {
    Number n;
    n.form = Number::Form::Float;
    n.f = v;
    return number(n);
  }
  bool start_object(std::size_t) { return start_container(false); }
  bool start_array(std::size_t) { return start_container(true); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }
  bool key(std::string& k) {
    if (skip_depth_ > 0) return true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == k) {
        if (seen_[i]) return false;  // duplicate member
        seen_[i] = true;
        current_ = static_cast<int>(i);
        return true;
      }
    }
    skip_pending_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Mode : std::uint8_t { Top, Object, Array };

  bool is_array_kind(FieldKind k) const { return k != FieldKind::F32 && k != FieldKind::U8; }

  // The field that the next top-level value belongs to; -1 when none may come.
  int take_target() {
    if (mode_ == Mode::Object) {
      const int idx = current_;
      current_ = -1;
      return idx;
    }
    if (mode_ == Mode::Array) {
      if (next_index_ >= fields_.size()) return -1;  // too many elements
      return static_cast<int>(next_index_++);
    }
    return -1;
  }

  bool non_number() {
    if (skip_depth_ > 0) return true;
    if (skip_pending_) {
      skip_pending_ = false;
      return true;
    }
    return false;  // null, booleans and strings are never field values or elements
  }

  bool number(const Number& n) {
    if (skip_depth_ > 0) return true;
    if (skip_pending_) {
      skip_pending_ = false;
      return true;
    }
    if (column_ >= 0) return element(fields_[static_cast<std::size_t>(column_)], n);
    if (done_) return false;
    const int idx = take_target();
    if (idx < 0) return false;
    const FieldSpec& f = fields_[static_cast<std::size_t>(idx)];
    switch (f.kind) {
      case FieldKind::F32:
        *static_cast<float*>(f.target) = to_f32(n);
        return true;
      case FieldKind::U8: {
        std::int64_t v = 0;
        if (!to_integer(n, 0, 255, v)) return false;
        *static_cast<std::uint8_t*>(f.target) = static_cast<std::uint8_t>(v);
        return true;
      }
      default:
        return false;  // an array was expected
    }
  }

  bool element(const FieldSpec& f, const Number& n) {
    switch (f.kind) {
      case FieldKind::F32Array:
        static_cast<std::vector<float>*>(f.target)->push_back(to_f32(n));
        return true;
      case FieldKind::F32Quad:
        if (count_ >= 4) return false;
        (*static_cast<std::array<float, 4>*>(f.target))[count_++] = to_f32(n);
        return true;
      case FieldKind::U32Array: {
        std::int64_t v = 0;
        if (!to_integer(n, 0, 4294967295LL, v)) return false;
        static_cast<std::vector<std::uint32_t>*>(f.target)->push_back(static_cast<std::uint32_t>(v));
        return true;
      }
      case FieldKind::I8Array: {
        std::int64_t v = 0;
        if (!to_integer(n, -128, 127, v)) return false;
        static_cast<std::vector<std::int8_t>*>(f.target)->push_back(static_cast<std::int8_t>(v));
        return true;
      }
      default:
        return false;
    }
  }

  bool start_container(bool is_array) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (skip_pending_) {
      skip_pending_ = false;
      skip_depth_ = 1;
      return true;
    }
    if (column_ >= 0 || done_) return false;  // nothing nests inside a column
    if (mode_ == Mode::Top) {
      mode_ = is_array ? Mode::Array : Mode::Object;
      return true;
    }
    if (!is_array) return false;
    const int idx = take_target();
    if (idx < 0) return false;
    const FieldSpec& f = fields_[static_cast<std::size_t>(idx)];
    if (!is_array_kind(f.kind)) return false;
    column_ = idx;
    count_ = 0;
    reserve(f);
    return true;
  }

  // Columns of one record mostly have one length: the first one read sizes the others.
  void reserve(const FieldSpec& f) const {
    if (longest_ > 0) with_column(f, [this](auto& v) { v.reserve(longest_); });
  }

  static std::size_t column_size(const FieldSpec& f) {
    std::size_t n = 0;
    with_column(f, [&n](const auto& v) { n = v.size(); });
    return n;
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (column_ >= 0) {
      longest_ = std::max(longest_, column_size(fields_[static_cast<std::size_t>(column_)]));
      const bool ok = fields_[static_cast<std::size_t>(column_)].kind != FieldKind::F32Quad || count_ == 4;
      column_ = -1;
      return ok;
    }
    // The record itself closes.
    if (mode_ == Mode::Object) {
      for (bool s : seen_)
        if (!s) return false;  // missing member
    } else if (next_index_ != fields_.size()) {
      return false;  // too few elements
    }
    done_ = true;
    return true;
  }

  std::span<const FieldSpec> fields_;
  std::vector<bool> seen_;
  Mode mode_ = Mode::Top;
  int current_ = -1;            // object form: field named by the last key
  std::size_t next_index_ = 0;  // array form: index of the next element
  int column_ = -1;             // field whose array is open
  std::size_t count_ = 0;
  std::size_t longest_ = 0;  // elements in the longest column read so far
  int skip_depth_ = 0;
  bool skip_pending_ = false;
  bool done_ = false;
};

// Reads the common shape of stored records (numbers, plain member names, nesting up to a small
// depth) with std::from_chars straight from the text, feeding the same events to RecordSax as the
// general parser would. It answers true only when the whole text read as a complete record;
// anything else (a syntax error, escapes or non-ASCII in a string, a number out of range,
// deeper nesting, a refused event) leaves the verdict to the general parser.
class FastScanner {
 public:
  FastScanner(std::string_view text, RecordSax& sax) : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  bool read() {
    if (!value(0)) return false;
    skip_ws();
    return p_ == end_ && sax_.complete();
  }

 private:
  static constexpr int kMaxDepth = 32;

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool value(int depth) {
    skip_ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return depth < kMaxDepth && object(depth + 1);
      case '[':
        return depth < kMaxDepth && array(depth + 1);
      case '"': {
        std::string s;
        return string(s) && sax_.string(s);
      }
      case 't':
        return literal("true") && sax_.boolean(true);
      case 'f':
        return literal("false") && sax_.boolean(false);
      case 'n':
        return literal("null") && sax_.null();
      default:
        return number();
    }
  }

  bool object(int depth) {
    ++p_;
    if (!sax_.start_object(static_cast<std::size_t>(-1))) return false;
    if (eat('}')) return sax_.end_object();
    do {
      skip_ws();
      std::string k;
      if (!string(k) || !sax_.key(k) || !eat(':') || !value(depth)) return false;
    } while (eat(','));
    return eat('}') && sax_.end_object();
  }

  bool array(int depth) {
    ++p_;
    if (!sax_.start_array(static_cast<std::size_t>(-1))) return false;
    if (eat(']')) return sax_.end_array();
    do {
      if (!value(depth)) return false;
    } while (eat(','));
    return eat(']') && sax_.end_array();
  }

  // Printable ASCII without escapes only; the rest needs the general parser's checks.
  bool string(std::string& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out.assign(start, p_);
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
      integer = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
      integer = false;
    }
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        const auto r = std::from_chars(start, p_, v);
        return r.ec == std::errc() && r.ptr == p_ && sax_.number_integer(v);
      }
      std::uint64_t v = 0;
      const auto r = std::from_chars(start, p_, v);
      return r.ec == std::errc() && r.ptr == p_ && sax_.number_unsigned(v);
    }
    float v = 0.0f;
    const auto r = std::from_chars(start, p_, v);
    return r.ec == std::errc() && r.ptr == p_ && sax_.number_f32(v);
  }

  const char* p_;
  const char* end_;
  RecordSax& sax_;
};

// Empties the array targets that a partial read may have filled; the other kinds are written
// whole by every complete read.
void clear_targets(std::span<const FieldSpec> fields) {
  for (const FieldSpec& f : fields) with_column(f, [](auto& v) { v.clear(); });
}

}  // namespace

bool read_json_record_general(std::string_view text, std::span<const FieldSpec> fields) {
  RecordSax sax(fields);
  const bool parsed = json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                      nlohmann::json::input_format_t::json, /*strict=*/true);
  return parsed && sax.complete();
}

bool read_json_record(std::string_view text, std::span<const FieldSpec> fields) {
  {
    RecordSax sax(fields);
    if (FastScanner(text, sax).read()) return true;
  }
  clear_targets(fields);
  return read_json_record_general(text, fields);
}

}  // namespace velomark::detail
