/*
 * Gathers the laps that carry a car setup into groups of one game, one track and equal setups,
 * each with its lap count, best lap and period of use. A row first looks for its group by the raw
 * setup text and only parses and compares setups when that text is new for the game and track. The
 * rows must arrive oldest first, because the first and last use are taken from their order without
 * comparing times.
 */
#include "commands/setup_commands.h"

#include <algorithm>
#include <unordered_map>

#include "commands/dispatcher.h"
#include "commands/local_data_support.h"
#include "common/json_writer.h"
#include "core/app_state.h"
#include "recorder/car_setup.h"
#include "telemetry/frame_json.h"

namespace velomark {

namespace {

CommandAnswer list_setups_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(groups, with_connection(*(*state)->db, [](Connection& c) { return query_setup_groups(c); }));
  return CommandAnswer::value(setup_groups_json(*groups));
}

}  // namespace

std::vector<SetupGroup> query_setup_groups(Connection& conn) {
  Statement st = conn.prepare(
      "SELECT s.game, s.track, s.car, l.setup, l.id, l.lap_time_ms, l.valid, l.created_at "
      "FROM laps l JOIN sessions s ON s.id = l.session_id "
      "WHERE l.setup IS NOT NULL "
      "ORDER BY l.created_at");
  std::vector<SetupGroup> groups;
  // Laps repeat the same setup text: each distinct text is read once, and a game, track and text
  // seen before go straight to their group (equal texts are equal setups).
  std::unordered_map<std::string, std::optional<CarSetup>> readTexts;
  // Holds positions, not pointers: groups only grows during the loop, so an index stays right when
  // push_back moves the elements.
  std::unordered_map<std::string, std::size_t> groupOfText;
  std::string key;
  while (st.step()) {
    std::string game = col::text(st, 0);
    std::optional<std::string> track = col::opt_text(st, 1);
    std::optional<std::string> car = col::opt_text(st, 2);
    std::string setupText = col::text(st, 3);
    const std::int64_t lapId = col::integer(st, 4);
    const std::int64_t lapTime = col::integer(st, 5);
    const std::int64_t valid = col::integer(st, 6);
    const std::int64_t createdAt = col::integer(st, 7);

    key.assign(game);
    key.push_back('\0');
    // The '\1' marks a present track, so an empty track text and a missing track give different
    // keys.
    if (track) key.append(1, '\1').append(*track);
    key.push_back('\0');
    key.append(setupText);
    std::size_t index = 0;
    if (auto known = groupOfText.find(key); known != groupOfText.end()) {
      index = known->second;
    } else {
      auto read = readTexts.find(setupText);
      if (read == readTexts.end()) {
        std::optional<CarSetup> setup = car_setup_from_json(setupText);
        read = readTexts.emplace(std::move(setupText), setup).first;
      }
      // The failed read stays in readTexts, so later laps with this text are skipped without
      // parsing it again.
      if (!read->second) continue;  // unreadable: in no group
      const CarSetup& setup = *read->second;
      // The car is not compared: one setup driven in two cars is one group.
      auto group = std::find_if(groups.begin(), groups.end(), [&](const SetupGroup& g) {
        return g.game == game && g.track == track && car_setup_equals(g.setup, setup);
      });
      if (group == groups.end()) {
        SetupGroup g;
        g.game = std::move(game);
        g.track = std::move(track);
        // The group shows the car of its earliest lap.
        g.car = std::move(car);
        g.setup = setup;
        g.firstUsed = createdAt;
        groups.push_back(std::move(g));
        // push_back may have invalidated the iterator, so it is taken anew.
        group = groups.end() - 1;
      }
      index = static_cast<std::size_t>(group - groups.begin());
      groupOfText.emplace(key, index);
    }
    SetupGroup& group = groups[index];
    group.laps += 1;
    group.lastUsed = createdAt;
    // The strict comparison keeps the earlier lap on a tie. An invalid 90000, then 91500 as lap 7
    // and 91500 as lap 9, give three laps and lap 7 as the best with 91500.
    if (valid == 1 && (!group.bestLapMs || lapTime < *group.bestLapMs)) {
      group.bestLapMs = lapTime;
      group.bestLapId = lapId;
    }
  }
  // Latest used first; groups with the same last use keep the order in which they first appeared.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const SetupGroup& a, const SetupGroup& b) { return a.lastUsed > b.lastUsed; });
  return groups;
}

std::string setup_groups_json(const std::vector<SetupGroup>& groups) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& g : groups) {
    w.begin_object();
    w.key("game").string(g.game);
    w.key("track").opt_string(g.track);
    w.key("car").opt_string(g.car);
    w.key("setup");
    serialize_car_setup(g.setup, w);
    w.key("laps").integer(g.laps);
    // Both best-lap fields are set together, so either both have a value or, without a valid lap,
    // neither does.
    w.key("bestLapMs").opt_integer(g.bestLapMs);
    w.key("bestLapId").opt_integer(g.bestLapId);
    w.key("firstUsed").integer(g.firstUsed);
    w.key("lastUsed").integer(g.lastUsed);
    w.end_object();
  }
  w.end_array();
  return out;
}

void register_setup_commands(Dispatcher& d) { d.define("list_setups", list_setups_body); }

}  // namespace velomark
