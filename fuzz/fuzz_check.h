#pragma once
// A failed property in a fuzz target: abort, so libFuzzer keeps the input as a finding.
#include <cstdlib>

namespace velomark::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace velomark::fuzz
