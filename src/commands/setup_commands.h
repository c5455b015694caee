#pragma once
// list_setups: the history of distinct car setups per game and track, built from every stored lap
// that carries a setup.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "telemetry/frame.h"

namespace velomark {

class Dispatcher;

struct SetupGroup {
  std::string game;
  std::optional<std::string> track;
  std::optional<std::string> car;  // of the lap that opened the group
  CarSetup setup;
  std::int64_t laps = 0;
  // Fastest valid lap of the group: time and id, both present or both absent.
  std::optional<std::int64_t> bestLapMs;
  std::optional<std::int64_t> bestLapId;
  std::int64_t firstUsed = 0;
  std::int64_t lastUsed = 0;
};

// Groups, most recently used first (groups used last in the same millisecond in creation order).
// The caller holds the DbHandle. Throws DbError. Unreadable setup texts are left out.
std::vector<SetupGroup> query_setup_groups(Connection& conn);

std::string setup_groups_json(const std::vector<SetupGroup>& groups);

void register_setup_commands(Dispatcher& dispatcher);

}  // namespace velomark
