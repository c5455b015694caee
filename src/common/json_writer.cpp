/*
 * Turns values into JSON text appended to a string the caller owns. Floats are formatted in a
 * stack buffer, strings are escaped straight onto the output, and JsonWriter adds the commas, line
 * breaks and brackets around them. Each value and key call first passes through before_value,
 * which decides on the separator from a stack with one flag per open container and from the mark
 * that key leaves. Calls must therefore nest properly: the writer does not check that a key has a
 * value or that an end call matches its begin.
 */
#include "common/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velomark {
namespace {

// Longest text: "-" + 17 digits laid out plainly with up to 12 leading fraction zeros, or an
// exponent form; 64 bytes leave room for both.
constexpr size_t kFloatBuf = 64;

// to_chars(scientific) gives the shortest round-trip digits; lay them out plainly for ordinary
// magnitudes and as d.ddde±x for very large or small ones. Returns the end of the text in `p`.
template <class T>
char* write_float(char* p, T v) {
  // Tested first because to_chars would write inf or nan, which JSON does not have.
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  // -0.0 == 0 holds too, so the sign has to come from signbit.
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // Well inside the plain range, and where the spacing of values is below 1, the shortest fixed
  // text has the same digits as the laid-out scientific one; only a missing ".0" is added.
  const T mag = std::fabs(v);
  // From 2^23 = 8388608 on, neighbouring floats lie 1 or more apart and fixed output can spell out
  // digits beyond the shortest, so the float limit stays below that. The double limit stays below
  // 1e13, where exponent form begins.
  if (mag >= T(1.001e-6) && mag < (sizeof(T) == 4 ? T(8e6) : T(9.99e12))) {
    // The two bytes held back are for the ".0" that may follow.
    const auto res = std::to_chars(p, p + kFloatBuf - 2, v, std::chars_format::fixed);
    char* end = res.ptr;
    if (std::memchr(p, '.', static_cast<size_t>(end - p)) == nullptr) {
      *end++ = '.';
      *end++ = '0';
    }
    return end;
  }
  char sci[kFloatBuf];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  // Mantissa digits without the point.
  char digits[24];
  int n = 0;
  for (; s < res.ptr && *s != 'e'; ++s) {
    if (*s != '.') digits[n++] = *s;
  }
  // s points at 'e'; the exponent has an explicit sign and at least two digits.
  ++s;
  const bool exp_negative = *s == '-';
  ++s;
  int exp10 = 0;
  for (; s < res.ptr; ++s) exp10 = exp10 * 10 + (*s - '0');
  if (exp_negative) exp10 = -exp10;

  // The exponent is rewritten without padding: to_chars gives 1e-07, this gives 1e-7.
  if (exp10 < -6 || exp10 >= 13) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = exp_negative ? '-' : '+';
    const int mag = exp_negative ? -exp10 : exp10;
    if (mag >= 100) *p++ = static_cast<char>('0' + mag / 100);
    if (mag >= 10) *p++ = static_cast<char>('0' + (mag / 10) % 10);
    *p++ = static_cast<char>('0' + mag % 10);
    return p;
  }
  // Only magnitudes from 1e-6 up to the fixed path's lower limit get here: 1e-6 has digits "1" and
  // exp10 -6, so five zeros follow the point, giving 0.000001.
  if (exp10 < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -exp10 - 1; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(n));
    return p + n;
  }
  const int int_digits = exp10 + 1;
  // The float 134217728 has the digits 13421773 and exp10 8: nine integer places for eight digits,
  // so one zero is added, giving 134217730.0, which reads back as the same float.
  if (int_digits >= n) {
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
    for (int i = n; i < int_digits; ++i) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  // The point falls inside the digits: the float 8388607.5 has eight digits and exp10 6, so seven
  // go before it.
  std::memcpy(p, digits, static_cast<size_t>(int_digits));
  p += int_digits;
  *p++ = '.';
  std::memcpy(p, digits + int_digits, static_cast<size_t>(n - int_digits));
  return p + (n - int_digits);
}

template <class T>
void append_float(std::string& out, T v) {
  char buf[kFloatBuf];
  char* end = write_float(buf, v);
  out.append(buf, end);
}

template <class T>
std::string format_float(T v) {
  char buf[kFloatBuf];
  char* end = write_float(buf, v);
  return std::string(buf, end);
}

}  // namespace

std::string format_f32(float v) { return format_float(v); }
std::string format_f64(double v) { return format_float(v); }
void append_f32(std::string& out, float v) { append_float(out, v); }
void append_f64(std::string& out, double v) { append_float(out, v); }

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of characters copied as they are
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
    // control characters.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain characters before this one; for a"b that is "a", and the next run starts
    // at b.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 8:
        out += "\\b";
        break;
      case 9:
        out += "\\t";
        break;
      case 10:
        out += "\\n";
        break;
      case 12:
        out += "\\f";
        break;
      case 13:
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Writes what must stand between the previous output and the next key or value. Right after a key
// that is nothing, since the key already placed the comma and line break. At top level nothing is
// written either, so two values in a row would run together.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
    if (indent_ > 0) newline_at(first_.size());
  }
}

void JsonWriter::newline_at(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// Needs an open container, as back() on an empty stack is undefined. The flag is popped before the
// line break so that the bracket lines up with the line that opened the container.
void JsonWriter::close_container(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  if (indent_ > 0 && !empty) newline_at(first_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed after before_value, which has to see and update the parent's flag, not this one.
  first_.push_back(true);
}

void JsonWriter::end_object() { close_container('}'); }

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}

void JsonWriter::end_array() { close_container(']'); }

JsonWriter& JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::integer(int64_t v) {
  before_value();
  // The longest 64-bit texts, signed or unsigned, take 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::uinteger(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void JsonWriter::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

// The text is neither checked nor re-indented, so it must be exactly one valid JSON value.
void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

// Non-finite elements become null, so the array keeps its length and positions.
void JsonWriter::f32_array(std::span<const float> values) {
  begin_array();
  for (float v : values) f32(v);
  end_array();
}

void JsonWriter::f64_array(std::span<const double> values) {
  begin_array();
  for (double v : values) f64(v);
  end_array();
}

}  // namespace velomark
