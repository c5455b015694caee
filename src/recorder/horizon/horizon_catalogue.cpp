/*
 * Turns the JSON text of the route catalogue into typed routes and keeps one process-wide copy of
 * the built-in one. The small readers report a bad or missing member by throwing, and
 * parse_route_catalogue catches that at its edge, so callers get a Result instead of an exception.
 * route_catalogue calls the parser on first use, adds the version and game check, and answers a
 * null pointer when anything fails.
 */
#include "recorder/horizon/horizon_catalogue.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <set>

namespace velomark {
namespace {

using json = nlohmann::json;

// Not derived from std::exception, so parse_route_catalogue needs its own catch clause for it
// beside the one for errors thrown by the JSON library.
struct CatalogueError {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw CatalogueError{std::move(text)}; }

const json& member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) fail(std::string("missing field `") + name + "`");
  return *it;
}

std::string string_member(const json& object, const char* name) {
  const json& v = member(object, name);
  if (!v.is_string()) fail(std::string("invalid type for `") + name + "`, expected a string");
  return v.get<std::string>();
}

float number_value(const json& v, const char* name) {
  if (!v.is_number()) fail(std::string("invalid type for `") + name + "`, expected a number");
  return static_cast<float>(v.get<double>());
}

std::array<float, 2> pair_member(const json& object, const char* name) {
  const json& v = member(object, name);
  if (!v.is_array() || v.size() != 2) fail(std::string("`") + name + "` must be an array of two numbers");
  return {number_value(v[0], name), number_value(v[1], name)};
}

HorizonRoute read_route(const json& v) {
  if (!v.is_object()) fail("invalid type for a route, expected an object");
  HorizonRoute r;
  r.name = string_member(v, "name");
  r.kind = string_member(v, "kind");
  r.start = pair_member(v, "start");
  r.span = pair_member(v, "span");
  r.length = number_value(member(v, "length"), "length");
  return r;
}

}  // namespace

Result<RouteCatalogue> parse_route_catalogue(std::string_view text) {
  // One set of member names per object currently open, innermost last. Equal names in two
  // different routes therefore do not clash, while a name repeated inside one object does.
  try {
    // Duplicate members are refused; nlohmann would silently keep the last one.
    std::vector<std::set<std::string>> open;
    bool duplicate = false;
    std::string duplicateName;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::object_start) {
        open.emplace_back();
      } else if (event == json::parse_event_t::object_end) {
        if (!open.empty()) open.pop_back();
      } else if (event == json::parse_event_t::key && !open.empty()) {
        if (!open.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = true;
          duplicateName = parsed.get<std::string>();
        }
      }
      // True keeps the parsed value. A duplicate is only remembered here and raised after parsing,
      // so a syntax error anywhere in the text is reported first.
      return true;
    };
    const json doc = json::parse(text.begin(), text.end(), watch);
    if (duplicate) fail("duplicate field `" + duplicateName + "`");
    if (!doc.is_object()) fail("invalid type for the catalogue, expected an object");

    RouteCatalogue cat;
    const json& version = member(doc, "version");
    // Negative numbers and fractions such as 1.0 are not unsigned integers to the library and fail
    // here; the range check then makes the narrowing cast below lossless.
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 4294967295ull) {
      fail("invalid value for `version`, expected an integer from 0 to 4294967295");
    }
    cat.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
    cat.game = string_member(doc, "game");
    const json& routes = member(doc, "routes");
    if (!routes.is_array()) fail("invalid type for `routes`, expected an array");
    cat.routes.reserve(routes.size());
    for (const json& r : routes) cat.routes.push_back(read_route(r));
    return cat;
  } catch (const CatalogueError& e) {
    return Error{e.text};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

const RouteCatalogue* route_catalogue() {
  // A function-local static: read once, and a second caller during the read waits for it.
  static const std::optional<RouteCatalogue> kCatalogue = []() -> std::optional<RouteCatalogue> {
    try {
      auto read = parse_route_catalogue(route_catalogue_text());
      if (!read.ok() || read->version != 1 || read->game != "fh6") return std::nullopt;
      return std::move(read).value();
    } catch (...) {
      // An exception leaving the initializer would leave the static unset and the read would run
      // again on the next call; an empty optional makes the failure final.
      return std::nullopt;
    }
  }();
  return kCatalogue ? &*kCatalogue : nullptr;
}

}  // namespace velomark
