// The main of every test program: runs a child entry when asked for one (see child_entry.h), the
// tests otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "support/child_entry.h"

int main(int argc, char** argv) {
  using namespace velomark::test;
  if (argc >= 2 && std::string_view(argv[1]).starts_with(kChildFlag)) {
    const std::string name(std::string_view(argv[1]).substr(std::string_view(kChildFlag).size()));
    const auto it = child_entries().find(name);
    if (it == child_entries().end()) {
      std::fprintf(stderr, "no child entry %s\n", name.c_str());
      return 125;
    }
    return it->second();
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
