/*
 * Reads one JSON record into caller-supplied targets while the text is being tokenized, without
 * building a document tree. The record may be an object, whose members come in any order and whose
 * unknown members are skipped, or an array, whose elements must follow the order of the field
 * list. Parser callbacks drive a small state machine that picks the field for each value, checks
 * its kind and range and writes it at once; the first callback to answer false ends the parse.
 * Because values are stored as they arrive, a failed read can leave some targets already filled.
 */
#include "recorder/json_record_reader.h"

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
  // Decides which member holds the exact value: i for Negative, u for NonNegative, text for
  // Fraction. Integers too large for 64 bits also arrive as Fraction, since the parser hands them
  // over as floating point.
  enum class Form : std::uint8_t { Negative, NonNegative, Fraction } form = Form::NonNegative;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double approx = 0.0;
  std::string_view text;  // only for Fraction
};

// Fractions are converted from their text straight to float, because going through the double
// first could round twice.
float to_f32(const Number& n) {
  switch (n.form) {
    case Number::Form::Negative:
      return static_cast<float>(n.i);
    case Number::Form::NonNegative:
      return static_cast<float>(n.u);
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
    // from_chars reports overflow and underflow with the same code, so the double tells them
    // apart: 1e39 gives infinity, 1e-60 gives zero.
    if (std::fabs(n.approx) > 1.0)
      return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return negative ? -0.0f : 0.0f;
  }
  // When the token is not consumed to its end, the parser's own double is narrowed instead.
  if (res.ec != std::errc() || res.ptr != last) return static_cast<float>(n.approx);
  return v;
}

// Accepts integer tokens only, so 5.0 is refused where 5 passes. hi must not be negative, as it is
// compared unsigned; that test comes before the cast, which therefore cannot overflow.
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
      return false;
  }
  return false;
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
    // The view borrows the parser's string, which is enough because number() finishes with it
    // before this callback returns.
    n.text = text;
    return number(n);
  }
  bool start_object(std::size_t) { return start_container(false); }
  bool start_array(std::size_t) { return start_container(true); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }
  bool key(std::string& k) {
    // Names inside a skipped value are not matched, so a nested member may share a field's name
    // without counting as a duplicate.
    if (skip_depth_ > 0) return true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == k) {
        if (seen_[i]) return false;  // duplicate member
        seen_[i] = true;
        current_ = static_cast<int>(i);
        return true;
      }
    }
    // The next value, scalar or container, uses up this flag.
    skip_pending_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Mode : std::uint8_t { Top, Object, Array };

  // Any kind not listed here counts as an array, so a new scalar kind has to be added.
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
    // The casts below rely on the kind matching the real type behind target.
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
        // Elements are appended without clearing, so a vector has to be empty beforehand to hold
        // just this record's values.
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
        // Checked before narrowing, as 200 would otherwise turn into -56.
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
      // Depth counts the open containers of the skipped value: for [[1],2] it goes 1, 2, 1, 0, and
      // normal reading resumes at 0.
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
    return true;
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (column_ >= 0) {
      // Vectors may have any length, even none, but a quad needs exactly four elements; a fifth is
      // already refused in element().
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
  int skip_depth_ = 0;
  bool skip_pending_ = false;
  bool done_ = false;
};

}  // namespace

bool read_json_record(std::string_view text, std::span<const FieldSpec> fields) {
  RecordSax sax(fields);
  const bool parsed = json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                      nlohmann::json::input_format_t::json, /*strict=*/true);
  // Strict parsing also refuses text after the record.
  return parsed && sax.complete();
}

}  // namespace velomark::detail
