#pragma once
// Reading a command's arguments from its JSON object by key. Each reader answers the value or the
// text that rejects the request:
//   missing key:  invalid args `id` for command `get_lap`: command get_lap missing required key id
//   wrong kind:   invalid args `id` for command `get_lap`: invalid type: floating point `1.0`, expected an integer
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velomark {

class ArgReader {
 public:
  // `args` is normally an object; anything else reads as an object without members.
  ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}
  // The reader keeps a reference: the arguments must outlive it.
  ArgReader(std::string_view command, const nlohmann::json&& args) = delete;

  // A JSON integer in the signed 64-bit range; fractions (also 1.0) and strings are refused.
  Result<int64_t> integer(std::string_view key) const;
  // true or false.
  Result<bool> boolean(std::string_view key) const;
  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // A JSON string; null and an absent key are none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Any JSON number, as a double.
  Result<double> number(std::string_view key) const;
  // An array of integers from 0 to 65535.
  Result<std::vector<uint16_t>> port_list(std::string_view key) const;
  // An array of names, each one of `allowed` (repeats kept); null and an absent key are none. A value of another
  // kind is refused as not `expected` (e.g. "an array of trace columns"), an element as not one of `allowed`.
  Result<std::optional<std::vector<std::string>>> optional_name_list(std::string_view key,
                                                                     std::span<const std::string_view> allowed,
                                                                     std::string_view expected) const;
  // Any JSON value; null and an absent key are both null. Never fails.
  nlohmann::json json_value(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error wrong(std::string_view key, const std::string& reason) const;

  std::string command_;
  const nlohmann::json& args_;
};

// How a JSON value is named in a wrong-kind text: null, boolean `true`, integer `5`,
// floating point `1.0`, string "x", array, object.
std::string describe_json_value(const nlohmann::json& v);

// "state not managed for field `state` on command `NAME`. ..." — a command that needs the
// application state before start-up has registered it.
std::string state_not_managed_text(std::string_view command);

}  // namespace velomark
