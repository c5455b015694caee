#pragma once
// The one JSON writer for every record the program emits. Members are written in the order the caller
// gives them; numbers go through std::to_chars so 32-bit floats keep their shortest text (0.1f -> 0.1).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velomark {

// Shortest text that reads back as the same float; whole values keep ".0"; non-finite -> "null".
// Plain notation when the decimal exponent lies in [-6, 12] (1e-6 -> 0.000001, 250 -> 250.0),
// otherwise d[.ddd]e±x (1e13 -> 1e+13, 1e-7 -> 1e-7). Zero is 0.0, negative zero -0.0.
std::string format_f32(float v);
// Same rule for doubles, with the shortest text that reads back as the same double.
std::string format_f64(double v);
// Appending forms of the two above, without temporary strings.
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
// Appends `s` as a quoted JSON string (quote, backslash and control characters escaped; UTF-8 copied).
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
 public:
  // Compact: no white space at all.
  explicit JsonWriter(std::string& out) : out_(out) {}
  // Indented: every member and element on its own line, `indent` spaces per level, "key": value;
  // empty containers stay "{}" / "[]"; no newline after the last closing bracket.
  JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Member name inside an object; the next value call writes its value.
  JsonWriter& key(std::string_view k);

  void null();
  void boolean(bool v);
  void integer(int64_t v);
  void uinteger(uint64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);
  // An already-serialized JSON value, copied as it is.
  void raw(std::string_view json);
  // An already-serialized value that `append` writes straight onto the output, for large values
  // that a copy through raw() would hold twice.
  template <class F>
  void raw_from(F&& append) {
    before_value();
    append(out_);
  }

  void opt_string(const std::optional<std::string>& s) { s ? string(*s) : null(); }
  void opt_integer(const std::optional<int64_t>& v) { v ? integer(*v) : null(); }
  void opt_f32(const std::optional<float>& v) { v ? f32(*v) : null(); }
  void opt_f64(const std::optional<double>& v) { v ? f64(*v) : null(); }
  void f32_array(std::span<const float> values);
  void f64_array(std::span<const double> values);

  // Convenience: key + value.
  template <class F>
  void member(std::string_view k, F&& write_value) {
    key(k);
    write_value(*this);
  }

 private:
  void before_value();
  void close_container(char bracket);
  void newline_at(size_t depth);

  std::string& out_;
  int indent_ = 0;
  // One entry per open container: true until its first element is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace velomark
