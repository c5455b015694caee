/*
 * Checks JSON parsing with a limit on nesting: values past the limit are left out and flagged,
 * while the rest of the text is still read. The parse result and the depth flag are separate
 * answers, so a text can be both broken and too deep.
 */
#include "common/json_nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nested_json.h"

namespace velomark {
namespace {

using test::nested_json;
using test::nested_objects;

TEST(BoundedJson, LevelsUpToTheBoundAreReadDeeperOnesLeftOut) {
  // Brackets inside a string open no level, so 500 of them stay far below the bound.
  const std::string brackets_in_text = R"({"a":")" + std::string(500, '[') + R"("})";
  // The bound counts objects and arrays together: 40 arrays around 24 objects make 64 levels and
  // pass, and one object more is too deep. An empty innermost container counts as well, so 64
  // objects around "[]" reach level 65.
  const struct {
    std::string text;
    bool parsed;
    bool too_deep;
  } cases[] = {
      {nested_objects(64), true, false},
      {nested_objects(65), true, true},
      {nested_json(64, "[", "]"), true, false},
      {nested_json(65, "[", "]"), true, true},
      {nested_json(40, "[", "]", nested_objects(24)), true, false},
      {nested_json(40, "[", "]", nested_objects(25)), true, true},
      {nested_objects(64, "[]"), true, true},
      {nested_objects(63, "{}"), true, false},
      {brackets_in_text, true, false},
      {nested_objects(400'000), true, true},
      {nested_json(150'000, "[", "]"), true, true},
      // Faults of the text stay faults, also past the bound.
      {nested_json(100, "[", ""), false, true},
      {"[1,", false, false},
      {"{} x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const BoundedJson j = parse_json_bounded(c.text);
    EXPECT_EQ(!j.value.is_discarded(), c.parsed) << c.text.substr(0, 80);
    EXPECT_EQ(j.too_deep, c.too_deep) << c.text.substr(0, 80);
  }
}

TEST(BoundedJson, WhatLiesWithinTheBoundIsKept) {
  const BoundedJson j = parse_json_bounded(R"({"id":7,"args":)" + nested_objects(100'000) + R"(,"cmd":"x"})");
  ASSERT_TRUE(j.too_deep);
  EXPECT_EQ(j.value["id"], 7);
  EXPECT_EQ(j.value["cmd"], "x");
  // The kept part can be copied, compared and written like any value.
  const nlohmann::json copy = j.value;
  EXPECT_EQ(copy, j.value);
  EXPECT_FALSE(copy.dump().empty());
  EXPECT_EQ(json_too_deep_text(), "nested more than 64 levels deep");
}

TEST(BoundedJson, TheCallerSeesOnlyEventsWithinTheBound) {
  std::vector<std::string> keys;
  const auto collect = [&keys](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
    return true;
  };
  // With a bound of 2, the root is level 1 and the value of "a" is level 2. Key "b" lies in level
  // 2 and is reported, but its value would be level 3, so "c" and "d" are not seen and "b" is
  // missing from the result.
  const BoundedJson j = parse_json_bounded(R"({"a":{"b":{"c":{"d":1}}},"e":2})", 2, collect);
  EXPECT_TRUE(j.too_deep);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "e"}));
  EXPECT_EQ(j.value, nlohmann::json::parse(R"({"a":{},"e":2})"));
}

}  // namespace
}  // namespace velomark
