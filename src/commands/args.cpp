/*
 * Turns members of a command's JSON arguments into C++ values, or into the error text that rejects
 * the request. The typed readers look the key up with find, test the JSON kind before converting,
 * and build their failures through missing and wrong, so the texts share one form. Text is not
 * parsed into other kinds: the string "5" is refused as an integer. Reading changes nothing in the
 * reader, so keys can be read in any order.
 */
#include "commands/args.h"

#include <algorithm>
#include <limits>

#include "common/json_writer.h"

namespace velomark {

namespace {

// For a value of the wrong JSON kind; invalid_value is for the right kind outside its range or
// set. As a port, "x" is an invalid type and 70000 an invalid value.
std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  std::string s = "invalid type: ";
  s += describe_json_value(v);
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
  std::string s = "invalid value: ";
  s += describe_json_value(v);
  s += ", expected ";
  s += expected;
  return s;
}

constexpr std::string_view kExpectInteger = "an integer";
constexpr std::string_view kExpectPort = "a port from 0 to 65535";

}  // namespace

// Numbers, booleans and strings are shown with their value, arrays and objects by kind alone, so
// nested content stays out of the error text.
std::string describe_json_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + format_f64(v.get<double>()) + "`";
    case T::string: {
      std::string s = "string ";
      append_json_string(s, v.get_ref<const std::string&>());
      return s;
    }
    case T::array:
      return "array";
    case T::object:
      return "object";
    default:
      return "binary data";
  }
}

std::string state_not_managed_text(std::string_view command) {
  std::string s = "state not managed for field `state` on command `";
  s += command;
  s += "`. You must register the state before using this command";
  return s;
}

// The pointer refers into the caller's arguments and is valid only as long as they are unchanged.
// A key that holds null is found, so readers that treat null as absent test for it themselves.
const nlohmann::json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error ArgReader::missing(std::string_view key) const {
  std::string reason = "command ";
  reason += command_;
  reason += " missing required key ";
  reason += key;
  return wrong(key, reason);
}

Error ArgReader::wrong(std::string_view key, const std::string& reason) const {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command_;
  s += "`: ";
  s += reason;
  return Error{std::move(s)};
}

Result<int64_t> ArgReader::integer(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return missing(key);
  // nlohmann::json counts unsigned values as integers too, so the second test leaves only signed
  // ones here. Its parser stores non-negative numbers as unsigned, and those take the next branch.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    // Compared before the cast because a larger value does not fit: 9223372036854775808 is refused
    // with the range instead of turning negative.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    return wrong(key, invalid_value(*v, "an integer from -9223372036854775808 to 9223372036854775807"));
  }
  return wrong(key, invalid_type(*v, kExpectInteger));
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return missing(key);
  if (v->is_boolean()) return v->get<bool>();
  return wrong(key, invalid_type(*v, "a boolean"));
}

Result<std::string> ArgReader::text(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return missing(key);
  if (v->is_string()) return v->get<std::string>();
  return wrong(key, invalid_type(*v, "a string"));
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (v->is_string()) return std::optional<std::string>{v->get<std::string>()};
  return wrong(key, invalid_type(*v, "a string or null"));
}

Result<double> ArgReader::number(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return missing(key);
  // Integers are accepted and converted. Above 2^53 a double cannot hold each of them, so
  // 9007199254740993 is read as 9007199254740992.
  if (v->is_number()) return v->get<double>();
  return wrong(key, invalid_type(*v, "a number"));
}

// The first bad element ends the reading, so no partial list gets out: [20777, 70000] is refused
// with integer `70000`. An empty array gives an empty list, and repeated ports stay.
Result<std::vector<uint16_t>> ArgReader::port_list(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return wrong(key, invalid_type(*v, "an array of ports"));
  std::vector<uint16_t> ports;
  ports.reserve(v->size());
  for (const auto& e : *v) {
    if (e.is_number_unsigned()) {
      uint64_t u = e.get<uint64_t>();
      // Without this test the cast would wrap, and 65536 would become port 0.
      if (u > 65535) return wrong(key, invalid_value(e, kExpectPort));
      ports.push_back(static_cast<uint16_t>(u));
    } else if (e.is_number_integer()) {
      int64_t i = e.get<int64_t>();
      if (i < 0 || i > 65535) return wrong(key, invalid_value(e, kExpectPort));
      ports.push_back(static_cast<uint16_t>(i));
    } else {
      return wrong(key, invalid_type(e, kExpectPort));
    }
  }
  return ports;
}

Result<std::optional<std::vector<std::string>>> ArgReader::optional_name_list(std::string_view key,
                                                                              std::span<const std::string_view> allowed,
                                                                              std::string_view expected) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>{};
  if (!v->is_array()) return wrong(key, invalid_type(*v, expected));
  std::vector<std::string> names;
  names.reserve(v->size());
  for (const auto& e : *v) {
    // The kind is tested first because get_ref throws on anything but a string. Names match
    // exactly, capitals included.
    if (e.is_string() && std::ranges::find(allowed, e.get_ref<const std::string&>()) != allowed.end()) {
      names.push_back(e.get<std::string>());
      continue;
    }
    std::string one_of = "one of ";
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (i) one_of += ", ";
      one_of += allowed[i];
    }
    return wrong(key, e.is_string() ? invalid_value(e, one_of) : invalid_type(e, one_of));
  }
  return std::optional<std::vector<std::string>>{std::move(names)};
}

nlohmann::json ArgReader::json_value(std::string_view key) const {
  const auto* v = find(key);
  return v ? *v : nlohmann::json(nullptr);
}

}  // namespace velomark
