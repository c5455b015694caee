#pragma once
// The commands about the desktop program itself: platform, open_url, set_close_to_tray and
// toggle_overlay.
#include <string_view>

#include "commands/dispatcher.h"

namespace velomark {

inline constexpr const char* kOnlyWebLinks = "Only web links can be opened";

void register_desktop_commands(Dispatcher& dispatcher);

// True for links that begin with "https://" or "http://" exactly (a scheme in capitals does not count).
bool is_web_link(std::string_view url);

}  // namespace velomark
