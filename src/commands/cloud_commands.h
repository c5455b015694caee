#pragma once
// The cloud commands: the account's status, sync, link and unlink, server, forwarding, sharing and
// live viewing. The ones that reach the server run as tasks, so their requests never hold up a
// window.
#include <cstdint>
#include <functional>
#include <memory>

#include "cloud/cloud_state.h"
#include "commands/dispatcher.h"

namespace velomark {

inline constexpr const char* kLiveViewerUnavailable = "Live viewing is not available yet";

// The body of a live viewer thread: relays the account's live stream while the watch generation
// still equals the value it was given.
using LiveViewerBody = std::function<void(std::shared_ptr<AppHandle> app, CloudStatePtr cloud, uint64_t generation)>;

// `live_viewer` empty: cloud_watch_live with watch true answers kLiveViewerUnavailable (after
// ending any running viewer).
void register_cloud_commands(Dispatcher& dispatcher, LiveViewerBody live_viewer = {});

}  // namespace velomark
