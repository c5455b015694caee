#pragma once
// The built-in catalogue of Forza Horizon routes and its reader.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velomark {

struct HorizonRoute {
  std::string name;
  std::string kind;              // "sprint" or "circuit"
  std::array<float, 2> start{};  // world x, z of the start, m
  float length = 0.0f;           // m
  std::array<float, 2> span{};   // largest minus smallest x, and z, m
};

struct RouteCatalogue {
  std::uint32_t version = 0;
  std::string game;
  std::vector<HorizonRoute> routes;
};

// The built-in catalogue text, byte for byte (CR LF line ends).
std::string_view route_catalogue_text() noexcept;

// Reads a catalogue text: an object with version (integer 0..4294967295), game (string) and routes
// (array of route objects with name, kind, start, span, length); every member at most once, other
// members skipped. Answers the reader's description on failure. Does not check version or game.
Result<RouteCatalogue> parse_route_catalogue(std::string_view text);

// The built-in catalogue, read once per process; nothing when it cannot be read or is not
// version 1 of "fh6". Safe to call from any thread.
const RouteCatalogue* route_catalogue();

}  // namespace velomark
