#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velomark {
namespace {

TEST(FormatF32, ShortestRoundTripText) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.3f, "0.3"},         {0.1f, "0.1"},        {1e13f, "1e+13"},     {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},       {-0.0f, "-0.0"},      {0.0f, "0.0"},        {250.0f, "250.0"},
      {-1.5f, "-1.5"},       {123.456f, "123.456"}, {1e12f, "1000000000000.0"},
      {1.5e20f, "1.5e+20"},  {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
}

TEST(FormatF32, TextReadsBackAsSameFloat) {
  for (float v : {0.1f, 1.0f / 3.0f, 16777217.0f, 1e-30f, 7.0e-45f, 98765.43f}) {
    EXPECT_EQ(std::strtof(format_f32(v).c_str(), nullptr), v);
  }
}

TEST(JsonString, Escapes) {
  std::string out;
  append_json_string(out, std::string("a\"b\\c\b\t\n\f\r\x01/\xc3\xa9", 14));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001/\xc3\xa9\"");
}

TEST(JsonWriter, NestedMembersInOrder) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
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
