#pragma once
// The community side of the fake cloud: empty public boards, and friends and private leagues of
// the signed-in user kept in memory, enough for the pages to add, accept, join and administer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velomark::fake {

struct CommunityAnswer {
  int status = 200;
  nlohmann::json body;
};

class Community {
 public:
  struct Person {
    std::string user_id, name, handle;
  };

  // The answer of a public or account route; nullopt when the route is not a community one.
  // `target` is the path with its query, as sent. Not thread-safe: the caller holds its lock.
  std::optional<CommunityAnswer> answer(const std::string& method, const std::string& target, const std::string& body);
  void clear();
  // Replaces the user's friends and leagues with `state` (see the browser tests' fakeCloud.mjs):
  // {friends, incoming, outgoing: [{userId, name, handle}], boards, friendBoard,
  //  leagues: [{name, owner, invite, members, boards, board}]}. Answers {"ids": the league ids} or
  // 400 with an error when the shape is wrong; nothing changes then.
  CommunityAnswer seed(const nlohmann::json& state);

 private:
  struct League {
    int64_t id = 0;
    std::string name, invite;
    bool owner = true;
    std::vector<Person> members;                      // the user first; the owner second when it is someone else
    nlohmann::json boards = nlohmann::json::array();  // its circuits
    nlohmann::json board = nlohmann::json::array();   // the entries of each of its boards
  };
  std::optional<CommunityAnswer> friends_route(const std::string& method, const std::string& rest,
                                               const nlohmann::json& body);
  std::optional<CommunityAnswer> leagues_route(const std::string& method, const std::string& rest,
                                               const nlohmann::json& body);
  nlohmann::json league_json(const League& l) const;

  std::vector<Person> friends_, incoming_, outgoing_;
  nlohmann::json boards_ = nlohmann::json::array();        // the friends' circuits
  nlohmann::json friend_board_ = nlohmann::json::array();  // the entries of each friends' board
  std::map<int64_t, League> leagues_;
  int64_t next_id_ = 1;
  int invites_ = 0;
};

}  // namespace velomark::fake
