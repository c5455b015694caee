#pragma once
// This process's resident memory, for the benchmarks that report it.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace velomark::test {

// A /proc/self/status figure in KiB (VmHWM: the peak, resettable through clear_refs; VmRSS: now).
inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace velomark::test
