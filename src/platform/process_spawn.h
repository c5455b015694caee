#pragma once
// Starting other programs without a shell: the program and its arguments are passed as a vector,
// never as a command line, so nothing in an argument is ever interpreted.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velomark {

// Starts argv[0] (looked up in PATH when it has no "/") with argv, standard input from /dev/null.
// Does not wait: a background thread collects the child's exit. Fails when it cannot be started.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// The default program that opens links on this desktop.
inline constexpr std::string_view kLinkOpenerProgram = "xdg-open";

// Hands `url` to the link opener as its one argument.
Result<void> open_link_in_browser(std::string_view url, std::string_view opener = kLinkOpenerProgram);

}  // namespace velomark
