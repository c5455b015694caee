/*
 * Checks the text form of floats and doubles, the escaping of strings, and a writer that appends
 * JSON to a caller's string. Numbers must come out as the shortest text that reads back to the
 * same value, and NaN and infinity become null, as JSON has no form for them.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace velomark {
namespace {

TEST(FormatF32, ShortestRoundTripText) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.3f, "0.3"},
      {0.1f, "0.1"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {250.0f, "250.0"},
      {-1.5f, "-1.5"},
      {123.456f, "123.456"},
      {1e12f, "1000000000000.0"},
      {1.5e20f, "1.5e+20"},
      {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
}

TEST(FormatF32, TextReadsBackAsSameFloat) {
  // Covers values that round on the way in: 16777217 does not fit the 24-bit significand of a
  // float and is stored as 16777216, and 7.0e-45 is subnormal.
  for (float v : {0.1f, 1.0f / 3.0f, 16777217.0f, 1e-30f, 7.0e-45f, 98765.43f}) {
    EXPECT_EQ(std::strtof(format_f32(v).c_str(), nullptr), v);
  }
}

TEST(FormatF64, ShortestRoundTripTextOfDoubles) {
  // A float widened to double needs more digits, because the text must now tell it from
  // neighbouring doubles: 312.48f gives 312.4800109863281.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {static_cast<double>(312.48f), "312.4800109863281"},
      {0.1, "0.1"},
      {250.0, "250.0"},
      {-0.0, "-0.0"},
      {1e13, "1e+13"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {9999999999999.0, "9999999999999.0"},
      {1e300, "1e+300"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "null");
}

// Random bit patterns over the whole float range: the text reads back exactly, uses plain
// notation exactly for decimal exponents -6..12, keeps a fraction digit, and matches append_f32.
TEST(FormatF32, RandomBitPatternsFollowTheLayoutRules) {
  // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    const std::string text = format_f32(v);
    // The leading "x" shows that append_f32 adds to the text already there instead of replacing
    // it.
    std::string appended = "x";
    append_f32(appended, v);
    ASSERT_EQ(appended, "x" + text);
    if (!std::isfinite(v)) {
      ASSERT_EQ(text, "null");
      continue;
    }
    const float back = std::strtof(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal. NaN has already been
    // skipped above.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    const double mag = std::fabs(static_cast<double>(v));
    const bool has_exp = text.find('e') != std::string::npos;
    // The limits stand a little off 1e-6 and 1e13, so values close to a switch of notation are not
    // held to either form here.
    if (v != 0 && (mag < 9.5e-7 || mag >= 1.05e13)) {
      ASSERT_TRUE(has_exp) << text;
    }
    if (v == 0 || (mag >= 1.05e-6 && mag < 9.5e12)) {
      ASSERT_FALSE(has_exp) << text;
      ASSERT_NE(text.find('.'), std::string::npos) << text;
      ASSERT_NE(text.back(), '.') << text;
    }
    if (has_exp) {
      // The exponent carries a sign and no leading zero, as in 1e-7 rather than 1e-07.
      const auto e = text.find('e');
      ASSERT_TRUE(text[e + 1] == '+' || text[e + 1] == '-') << text;
      ASSERT_NE(text[e + 2], '0') << text;
    }
  }
}

TEST(JsonString, Escapes) {
  std::string out;
  // The 14 is the byte count of the literal, with the two bytes of the last letter counted singly.
  // The slash and that letter pass through unescaped.
  append_json_string(out, std::string("a\"b\\c\b\t\n\f\r\x01/\xc3\xa9", 14));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001/\xc3\xa9\"");
}

TEST(JsonWriter, NestedMembersInOrder) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // "b" is written before "a" to show that members keep the order of the calls and are not sorted.
  w.key("b").integer(-2);
  w.key("a").begin_array();
  w.f32(1.0f);
  w.null();
  w.f32(std::nanf(""));
  w.end_array();
  w.key("c").begin_object();
  w.end_object();
  w.key("d").opt_string(std::nullopt);
  w.end_object();
  EXPECT_EQ(out, R"({"b":-2,"a":[1.0,null,null],"c":{},"d":null})");
}

}  // namespace
}  // namespace velomark
