/*
 * Answers the friends, leagues, invite and public routes of the fake cloud out of lists held in
 * memory. A request comes in through answer(), which cuts the query off the target, parses the
 * body and passes the rest of the path to friends_route() or leagues_route(). A nullopt means that
 * the route is not known here and the caller may try its own. seed() fills the same lists from
 * JSON, and seeded, created and joined leagues draw their ids from one counter, next_id_, which
 * clear() sets back.
 */
#include "fake_cloud/server/community.h"

#include "fake_cloud/server/url_text.h"

#include <algorithm>
#include <cctype>

namespace velomark::fake {
namespace {

CommunityAnswer ok(nlohmann::json body) { return {200, std::move(body)}; }
CommunityAnswer fail(int status, const std::string& text) { return {status, {{"error", text}}}; }

// The handle key is present either way: a person without a handle gets null there, not an empty
// string.
nlohmann::json person_json(const std::string& id, const std::string& name, const std::string& handle) {
  nlohmann::json j = {{"userId", id}, {"name", name}, {"handle", nullptr}};
  if (!handle.empty()) j["handle"] = handle;
  return j;
}

// Takes one to fifteen ASCII digits, so a sign, a space or an empty string gives nullopt. Fifteen
// digits stay well inside int64_t, which keeps std::stoll from throwing; "007" gives 7.
std::optional<int64_t> number(const std::string& s) {
  if (s.empty() || s.size() > 15 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(s);
}

// A list of people as the seed gives them; nullopt when an entry lacks a userId or name.
std::optional<std::vector<Community::Person>> people_of(const nlohmann::json& j) {
  std::vector<Community::Person> out;
  // A missing list arrives as null and counts as an empty one, not as an error.
  if (j.is_null()) return out;
  if (!j.is_array()) return std::nullopt;
  for (const auto& p : j) {
    if (!p.is_object() || !p.contains("userId") || !p.contains("name") || !p["name"].is_string()) return std::nullopt;
    const auto& id = p["userId"];
    // A userId that is not a string is kept as its JSON text, 42 as "42", so it can be compared
    // with the ids cut from a path. A handle that is missing or not a string becomes empty.
    out.push_back({id.is_string() ? id.get<std::string>() : id.dump(), p["name"],
                   p.value("handle", nlohmann::json()).is_string() ? p["handle"].get<std::string>() : ""});
  }
  return out;
}

nlohmann::json array_or_empty(const nlohmann::json& j) { return j.is_array() ? j : nlohmann::json::array(); }

}  // namespace

// The counters go back too: the next league gets id 1 again and the next created one the code
// "inv1".
void Community::clear() { *this = Community(); }

// Parses everything into locals and assigns the members after the last check, which is what keeps
// the old state whole when a 400 is returned.
CommunityAnswer Community::seed(const nlohmann::json& state) {
  if (!state.is_object()) return fail(400, "state is not an object");
  // The [] of a const json must not be given a missing key, hence the test with contains() first.
  auto member = [&](const char* key) { return state.contains(key) ? state[key] : nlohmann::json(); };
  auto friends = people_of(member("friends"));
  auto incoming = people_of(member("incoming"));
  auto outgoing = people_of(member("outgoing"));
  if (!friends || !incoming || !outgoing) return fail(400, "people need a userId and a name");
  std::vector<League> leagues;
  // Counts on a copy, so a seed that fails halfway uses up no ids.
  int64_t next = next_id_;
  for (const auto& j : array_or_empty(member("leagues"))) {
    // An entry that is not an object becomes nullopt here, because value() would throw on it.
    auto members = j.is_object() ? people_of(j.value("members", nlohmann::json())) : std::nullopt;
    if (!members || !j.contains("name") || !j["name"].is_string()) return fail(400, "leagues need a name and members");
    League l;
    l.id = next++;
    l.name = j["name"];
    l.owner = j.value("owner", true);
    // Without a code in the seed, an owned league gets one made from its id, such as "inv3" for id
    // 3; a league of someone else gets none.
    l.invite = j.value("invite", l.owner ? "inv" + std::to_string(l.id) : "");
    l.members = std::move(*members);
    l.boards = array_or_empty(j.value("boards", nlohmann::json()));
    l.board = array_or_empty(j.value("board", nlohmann::json()));
    leagues.push_back(std::move(l));
  }
  friends_ = std::move(*friends);
  incoming_ = std::move(*incoming);
  outgoing_ = std::move(*outgoing);
  boards_ = array_or_empty(member("boards"));
  friend_board_ = array_or_empty(member("friendBoard"));
  // The old leagues go, but the ids run on: after a first seed with ids 1 and 2, a second one
  // starts at 3.
  leagues_.clear();
  nlohmann::json ids = nlohmann::json::array();
  for (auto& l : leagues) {
    ids.push_back(l.id);
    leagues_[l.id] = std::move(l);
  }
  next_id_ = next;
  return ok({{"ids", ids}});
}

std::optional<CommunityAnswer> Community::answer(const std::string& method, const std::string& target,
                                                 const std::string& body_text) {
  const size_t q = target.find('?');
  // Without a '?' q is npos, and substr() then keeps the whole target.
  const std::string path = target.substr(0, q);
  // Parses without exceptions: an empty body becomes null and a malformed one a discarded value.
  // Neither is an object, so the is_object() tests in the routes turn both away.
  nlohmann::json body = nlohmann::json::parse(body_text.empty() ? "null" : body_text, nullptr, false);
  if (path.rfind("/api/public/", 0) == 0) {
    if (method != "GET") return fail(405, "Method not allowed");
    if (path == "/api/public/boards") return ok(nlohmann::json::array());
    if (path == "/api/public/board")
      return ok({{"entries", nlohmann::json::array()}, {"cars", nlohmann::json::array()}});
    if (path.rfind("/api/public/drivers/", 0) == 0) return fail(404, "No such driver");
    if (path.rfind("/api/public/laps/", 0) == 0) return fail(404, "No such lap");
    return std::nullopt;
  }
  if (path == "/api/profile" && method == "GET") return ok({{"handle", "driver"}});
  // Twelve is the length of "/api/friends" and of "/api/leagues": "/api/friends/u-7" passes on
  // "/u-7", and the bare route passes on an empty string.
  if (path.rfind("/api/friends", 0) == 0) return friends_route(method, path.substr(12), body);
  if (path.rfind("/api/leagues", 0) == 0) return leagues_route(method, path.substr(12), body);
  if (path.rfind("/api/invites/", 0) == 0 && method == "POST") {
    const std::string code = url_decode(path.substr(13));
    // A code that belongs to a league already held gives that league's id instead of adding
    // another. Leagues without a code are skipped.
    for (auto& [id, l] : leagues_)
      if (!l.invite.empty() && l.invite == code) return ok({{"id", id}});
    // A league someone else owns, joined through its link.
    if (code.empty()) return fail(404, "This invite link is no longer valid");
    League l;
    l.id = next_id_++;
    l.name = "League " + code;
    l.owner = false;
    // The order matters: league_json() takes the second member for the owner when the user is not.
    // The code "abc" gives "League abc" with the owner "owner-abc".
    l.members = {{"me", "Driver", "driver"}, {"owner-" + code, "League owner", ""}};
    leagues_[l.id] = l;
    return ok({{"id", l.id}});
  }
  return std::nullopt;
}

std::optional<CommunityAnswer> Community::friends_route(const std::string& method, const std::string& rest,
                                                        const nlohmann::json& body) {
  auto people = [](const std::vector<Person>& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& p : v) a.push_back(person_json(p.user_id, p.name, p.handle));
    return a;
  };
  if (rest.empty() && method == "GET")
    return ok({{"boards", boards_},
               {"incoming", people(incoming_)},
               {"outgoing", people(outgoing_)},
               {"friends", people(friends_)}});
  if (rest.empty() && method == "POST") {
    if (!body.is_object() || !body.contains("handle") || !body["handle"].is_string())
      return fail(400, "handle missing");
    const std::string handle = body["handle"];
    // The handle "nobody" is set aside as one that is not found, which gives the pages a way to
    // reach the 404.
    if (handle.empty() || handle == "nobody") return fail(404, "No driver with that handle");
    // Asking someone whose own request is waiting accepts that request at once. The person is
    // copied to the friends before the erase, which makes the iterator invalid.
    auto in = std::find_if(incoming_.begin(), incoming_.end(), [&](const Person& p) { return p.handle == handle; });
    if (in != incoming_.end()) {
      friends_.push_back(*in);
      incoming_.erase(in);
      return ok({{"status", "accepted"}});
    }
    // Other handles are taken as existing drivers with a made-up id: "ann" becomes "u-ann", the id
    // a later DELETE has to name.
    outgoing_.push_back({"u-" + handle, handle, handle});
    return ok({{"status", "pending"}});
  }
  // Matches by prefix, so whatever follows "/board" the same entries come back.
  if (rest.rfind("/board", 0) == 0 && method == "GET") return ok({{"entries", friend_board_}});
  if (rest.size() > 1 && rest[0] == '/') {
    const std::string id = url_decode(rest.substr(1));
    // Takes the first person with this id out of the list and returns a copy, or nullopt when
    // there is none.
    auto drop = [&](std::vector<Person>& v) {
      auto it = std::find_if(v.begin(), v.end(), [&](const Person& p) { return p.user_id == id; });
      if (it == v.end()) return std::optional<Person>();
      Person p = *it;
      v.erase(it);
      return std::optional<Person>(p);
    };
    if (method == "POST") {
      auto p = drop(incoming_);
      if (!p) return fail(404, "No such request");
      friends_.push_back(*p);
      return ok({{"ok", true}});
    }
    if (method == "DELETE") {
      // The || stops at the first list that holds the id, so one call ends a friendship, declines
      // a request or withdraws one, tried in that order.
      if (drop(friends_) || drop(incoming_) || drop(outgoing_)) return ok({{"ok", true}});
      return fail(404, "No such friend");
    }
  }
  return std::nullopt;
}

nlohmann::json Community::league_json(const League& l) const {
  nlohmann::json members = nlohmann::json::array();
  for (size_t i = 0; i < l.members.size(); ++i) {
    auto m = person_json(l.members[i].user_id, l.members[i].name, l.members[i].handle);
    // Ownership of a member is read from the position: index 0 when the user owns the league,
    // otherwise index 1. Reordering members would flag the wrong person.
    m["owner"] = l.owner ? i == 0 : i == 1;
    members.push_back(m);
  }
  nlohmann::json j = {{"name", l.name},        {"owner", l.owner},   {"members", l.members.size()},
                      {"memberList", members}, {"boards", l.boards}, {"inviteCode", nullptr}};
  if (l.owner) j["inviteCode"] = l.invite;
  return j;
}

std::optional<CommunityAnswer> Community::leagues_route(const std::string& method, const std::string& rest,
                                                        const nlohmann::json& body) {
  if (rest.empty() && method == "GET") {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& [id, l] : leagues_)
      a.push_back({{"id", id}, {"name", l.name}, {"owner", l.owner}, {"members", l.members.size()}});
    return ok(a);
  }
  if (rest.empty() && method == "POST") {
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        body["name"].get<std::string>().empty())
      return fail(400, "Give the league a name");
    League l;
    l.id = next_id_++;
    l.name = body["name"];
    l.invite = "inv" + std::to_string(++invites_);
    l.members = {{"me", "Driver", "driver"}};
    leagues_[l.id] = l;
    return ok({{"id", l.id}});
  }
  // Turns away paths that merely share the prefix: "/api/leaguesx" arrives here as "x".
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  const std::string tail = rest.substr(1);
  const size_t slash = tail.find('/');
  // For "12/board" slash is 2 and the id 12; without a slash npos takes the whole tail.
  const auto id = number(tail.substr(0, slash));
  if (!id) return fail(400, "League ids are numbers");
  auto it = leagues_.find(*id);
  if (it == leagues_.end()) return fail(404, "No such league");
  League& l = it->second;
  if (slash != std::string::npos) {
    if (method == "GET" && tail.substr(slash).rfind("/board", 0) == 0)
      return ok({{"entries", l.board}, {"league", {{"name", l.name}}}});
    return std::nullopt;
  }
  if (method == "GET") return ok(league_json(l));
  // Asks for no ownership: deleting an owned league and leaving someone else's both drop it from
  // the map.
  if (method == "DELETE") {
    leagues_.erase(it);
    return ok({{"ok", true}});
  }
  if (method == "PATCH") {
    if (!l.owner) return fail(403, "Only the owner can do that");
    // Checked first, so a body with both newInvite and removeUserId changes the code and removes
    // nobody.
    if (body.is_object() && body.value("newInvite", false)) {
      // The new code replaces the old one, which from then on no longer finds this league in
      // answer().
      l.invite = "inv" + std::to_string(++invites_);
      return ok({{"ok", true}});
    }
    if (body.is_object() && body.contains("removeUserId")) {
      // Turned to text the same way as in people_of(), so the number 42 finds the member stored as
      // "42".
      const std::string who =
          body["removeUserId"].is_string() ? body["removeUserId"].get<std::string>() : body["removeUserId"].dump();
      auto m = std::find_if(l.members.begin() + 1, l.members.end(), [&](const Person& p) { return p.user_id == who; });
      if (m == l.members.end()) return fail(404, "Not a member");
      l.members.erase(m);
      return ok({{"ok", true}});
    }
    return fail(400, "Nothing to change");
  }
  return std::nullopt;
}

}  // namespace velomark::fake
