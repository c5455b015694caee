#pragma once
// Readable names for parameterised tests. Without a name GoogleTest numbers the cases, and a case
// it cannot print shows up in listings (and in ctest's names) as raw object bytes, which change
// with every link.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace velomark::test {

// A name from free text: letters and digits kept, every other run of characters one '_', none at
// either end ("CET-1CEST,M3.5.0" -> "CET_1CEST_M3_5_0").
inline std::string test_name_from(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The name generator of cases that carry their own `name`.
struct NameMember {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return test_name_from(info.param.name);
  }
};

// The name generator of cases that are text.
struct NameFromText {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return test_name_from(info.param);
  }
};

}  // namespace velomark::test
