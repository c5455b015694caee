// Prints the command table and the event names, one a line ("command NAME sync|task", "event KEY
// NAME"), for tools/check_contract.py to hold against the web side's list.
#include <iostream>

#include "commands/command_table.h"
#include "common/event_names.h"

int main() {
  using velomark::CommandMode;
  for (const auto& c : velomark::kCommandTable)
    std::cout << "command " << c.name << ' ' << (c.mode == CommandMode::Task ? "task" : "sync") << '\n';
  for (const auto& e : velomark::kEventTable) std::cout << "event " << e.key << ' ' << e.name << '\n';
  return std::cout.good() ? 0 : 1;
}
