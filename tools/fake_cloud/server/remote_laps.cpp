/*
 * Answers GET requests for other people's laps, shared laps and setups from data a test has
 * seeded. seed() checks a whole JSON state and then replaces the three stores together; answer()
 * only reads them, matching the path by prefix. An empty result means the request is not answered
 * here and is left to the caller, which is different from a 404 answer.
 */
#include "fake_cloud/server/remote_laps.h"

#include "fake_cloud/server/url_text.h"

#include <algorithm>

namespace velomark::fake {
namespace {

CommunityAnswer fail(int status, const std::string& text) { return {status, {{"error", text}}}; }

// The value of one query member, decoded; nullopt when absent.
std::optional<std::string> query_member(const std::string& query, const std::string& name) {
  // For "game=a&track=b" the first part ends at 6 and the next starts at 7. The first match wins,
  // and a name without "=" counts as present with an empty value.
  size_t at = 0;
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    const size_t eq = part.find('=');
    if (url_decode(part.substr(0, eq), true) == name)
      return eq == std::string::npos ? "" : url_decode(part.substr(eq + 1), true);
    at = end + 1;
  }
  return std::nullopt;
}

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Lets numeric ids match the text in a path: the number 42 becomes "42", while a string is used
// without its quotes.
std::string id_text(const nlohmann::json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

}  // namespace

void RemoteLaps::clear() { *this = RemoteLaps(); }

CommunityAnswer RemoteLaps::seed(const nlohmann::json& state) {
  if (!state.is_object()) return fail(400, "state is not an object");
  // Everything is built in locals first, so a state that fails a check leaves the earlier seed
  // untouched. If an id occurs twice, the later lap wins.
  std::map<std::string, nlohmann::json> laps;
  for (const auto& l : state.value("laps", nlohmann::json::array())) {
    if (!l.is_object() || !l.contains("id") || !l.contains("lap") || !l["lap"].is_object())
      return fail(400, "laps need an id and a lap");
    laps[id_text(l["id"])] = {{"lap", l["lap"]}, {"driver", l.value("driver", nlohmann::json())}};
  }
  std::map<std::string, std::string> shared;
  const nlohmann::json slugs = state.value("shared", nlohmann::json::object());
  if (!slugs.is_object()) return fail(400, "shared maps slugs to lap ids");
  for (const auto& [slug, id] : slugs.items()) {
    if (!laps.count(id_text(id))) return fail(400, "shared slug " + slug + " names no seeded lap");
    shared[slug] = id_text(id);
  }
  const nlohmann::json setups = state.value("setups", nlohmann::json::array());
  if (!setups.is_array()) return fail(400, "setups is a list");
  laps_ = std::move(laps);
  shared_ = std::move(shared);
  setups_ = setups;
  return {200, {{"laps", laps_.size()}}};
}

std::optional<CommunityAnswer> RemoteLaps::answer(const std::string& method, const std::string& target) const {
  if (method != "GET") return std::nullopt;
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  auto lap = [&](const std::string& id) -> std::optional<CommunityAnswer> {
    auto it = laps_.find(url_decode(id));
    if (it == laps_.end()) return std::nullopt;  // the community routes answer unknown ids
    return CommunityAnswer{200, it->second};
  };
  if (starts(path, "/api/public/laps/")) return lap(path.substr(17));
  if (starts(path, "/api/friends/laps/")) return lap(path.substr(18));
  if (starts(path, "/api/leagues/")) {
    // In "/api/leagues/7/laps/42" the search finds "/laps/" at 14, and the id "42" starts at 20.
    const size_t laps_at = path.find("/laps/", 13);
    if (laps_at == std::string::npos) return std::nullopt;
    return lap(path.substr(laps_at + 6));
  }
  if (starts(path, "/api/public/shared/")) {
    auto it = shared_.find(url_decode(path.substr(19)));
    // An unknown slug is answered with 404 here, whereas an unknown lap id gives nullopt.
    if (it == shared_.end()) return fail(404, "This shared lap no longer exists");
    return lap(it->second);
  }
  if (path == "/api/public/setups") {
    const auto game = query_member(query, "game");
    const auto track = query_member(query, "track");
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : setups_) {
      if (!s.is_object()) continue;
      // A filter missing from the query lets everything through; "game=" keeps only setups whose
      // game is empty or absent.
      if (game && s.value("game", "") != *game) continue;
      if (track && s.value("track", "") != *track) continue;
      out.push_back(s);
    }
    return CommunityAnswer{200, out};
  }
  return std::nullopt;
}

}  // namespace velomark::fake
