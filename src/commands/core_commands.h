#pragma once
// The bodies that belong to the dispatcher itself: platform, open_url, set_close_to_tray,
// toggle_overlay, cloud_status, cloud_sync_now and cloud_watch_live.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "cloud/cloud_state.h"
#include "commands/dispatcher.h"

namespace velomark {

inline constexpr const char* kOnlyWebLinks = "Only web links can be opened";
inline constexpr const char* kLiveViewerUnavailable = "Live viewing is not available yet";

// The body of a live viewer thread: relays the account's live stream while the watch generation
// still equals the value it was given.
using LiveViewerBody = std::function<void(std::shared_ptr<AppHandle> app, CloudStatePtr cloud, uint64_t generation)>;

struct CoreCommandOptions {
  // Empty: cloud_watch_live with watch true answers kLiveViewerUnavailable (after ending any
  // running viewer).
  LiveViewerBody live_viewer;
};

void register_core_commands(Dispatcher& dispatcher, CoreCommandOptions options = {});

// True for links that begin with "https://" or "http://" exactly (a scheme in capitals does not count).
bool is_web_link(std::string_view url);

}  // namespace velomark
