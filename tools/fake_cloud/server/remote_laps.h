#pragma once
// Laps other drivers put in the fake cloud, with their traces: public and shared laps, friends'
// and league members' laps, and the community setups of a circuit. Seeded by the browser tests.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_cloud/server/community.h"

namespace velomark::fake {

class RemoteLaps {
 public:
  // The answer of a public or account route that reads a remote lap or the community setups;
  // nullopt when the route is not one of those. `target` is the path with its query, as sent.
  // Not thread-safe: the caller holds its lock.
  std::optional<CommunityAnswer> answer(const std::string& method, const std::string& target) const;
  void clear();
  // Replaces what is held with `state`: {laps: [{id, lap, driver}], shared: {slug: lap id},
  // setups: [{game, track, ...entry}]}. Answers {"laps": count} or 400 with an error when the
  // shape is wrong; nothing changes then.
  CommunityAnswer seed(const nlohmann::json& state);

 private:
  std::map<std::string, nlohmann::json> laps_;  // id -> {lap, driver}
  std::map<std::string, std::string> shared_;   // slug -> lap id
  nlohmann::json setups_ = nlohmann::json::array();
};

}  // namespace velomark::fake
