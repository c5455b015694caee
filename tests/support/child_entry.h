#pragma once
// Child-process entry points of the test programs. A test that needs a second process runs its own
// program with `--child=NAME` (child_entry_args); the program's main then runs that entry and ends
// with its exit code instead of running the tests, so an entry never shows as a test.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velomark::test {

using ChildEntry = std::function<int()>;

inline std::map<std::string, ChildEntry>& child_entries() {
  static std::map<std::string, ChildEntry> entries;
  return entries;
}

// Registers an entry at static initialisation: `const bool kRegistered = register_child_entry(...);`
inline bool register_child_entry(const std::string& name, ChildEntry entry) {
  return child_entries().emplace(name, std::move(entry)).second;
}

inline constexpr const char* kChildFlag = "--child=";

// The arguments that make the test program run entry `name`.
inline std::vector<std::string> child_entry_args(const std::string& name) { return {kChildFlag + name}; }

}  // namespace velomark::test
