/*
 * Carries out commands on the desktop program, its stored tray setting and the cloud worker. The
 * bodies check what they need before they act: the state can be absent until start-up has
 * registered it, and the app handle can be null. Successful answers are JSON text, failures plain
 * error text. The tray setting lives both in the database and in an atomic flag, and the database
 * is written first.
 */
#include "commands/core_commands.h"

#include <string>
#include <system_error>
#include <thread>

#include "cloud/cloud_status.h"
#include "common/json_writer.h"
#include "common/time.h"
#include "core/app_state.h"
#include "db/settings.h"
#include "tray/windows.h"

namespace velomark {

namespace {

// The inner quotes are part of the answer, which has to be a JSON string.
CommandAnswer platform_body(CommandCall&) { return CommandAnswer::value("\"desktop\""); }

// The link is checked before the app handle is looked at, so a refused scheme is an error even
// without one. With no handle nothing is opened and the answer is still null.
CommandAnswer open_url_body(CommandCall& call) {
  VELOMARK_TRY(url, call.args().text("url"));
  if (!is_web_link(*url)) return CommandAnswer::error(kOnlyWebLinks);
  // What the opener reports is not looked at.
  if (call.app()) (void)call.app()->open_link(*url);
  return CommandAnswer::null();
}

CommandAnswer set_close_to_tray_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(enabled, call.args().boolean("enabled"));
  AppState& s = **state;
  {
    // The guard is held to the end of this block, so the database is free again before the flag is
    // set. A failed lock or write returns from inside the block and leaves the flag at its old
    // value.
    VELOMARK_TRY(guard, s.db->lock());
    try {
      guard->conn()
          .prepare(kUpsertSettingSql)
          .bind(1, kSettingCloseToTray)
          .bind(2, *enabled ? "true" : "false")
          .bind(3, static_cast<int64_t>(now_unix_ms()))
          .run();
    } catch (const DbError& e) {
      return CommandAnswer::error(db_error_text(e));
    }
  }
  // Only a stored value reaches the flag.
  s.close_to_tray.store(*enabled, std::memory_order_relaxed);
  return CommandAnswer::null();
}

CommandAnswer toggle_overlay_body(CommandCall& call) {
  if (!call.app()) return CommandAnswer::error("This shell has no windows");
  VELOMARK_TRY(opened, toggle_overlay(*call.app()));
  return CommandAnswer::value(*opened ? "true" : "false");
}

CommandAnswer cloud_status_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  return CommandAnswer::value(cloud_status_json(cloud_status_snapshot(*(*state)->cloud)));
}

CommandAnswer cloud_sync_now_body(CommandCall& call) {
  // Before start-up finished there is nothing to wake.
  if (auto state = call.state()) (*state)->shared->sync_wake_sender.trigger();
  return CommandAnswer::null();
}

CommandAnswer cloud_watch_live_body(CommandCall& call, const LiveViewerBody& viewer) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(watch, call.args().boolean("watch"));
  // Every viewer started earlier stops once the counter moves on.
  const uint64_t generation = (*state)->shared->live.live_watch_generation.fetch_add(1) + 1;
  // Tested after the counter has moved, so stopping needs no further step: the running viewer sees
  // a generation other than its own.
  if (!*watch) return CommandAnswer::null();
  if (!viewer) return CommandAnswer::error(kLiveViewerUnavailable);
  try {
    std::thread(viewer, call.app(), (*state)->cloud, generation).detach();
  } catch (const std::system_error& e) {
    return CommandAnswer::error(std::string("Could not start the live viewer: ") + e.what());
  }
  return CommandAnswer::null();
}

}  // namespace

bool is_web_link(std::string_view url) { return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://"; }

void register_core_commands(Dispatcher& d, CoreCommandOptions options) {
  d.define("platform", platform_body);
  d.define("open_url", open_url_body);
  d.define("set_close_to_tray", set_close_to_tray_body);
  d.define("toggle_overlay", toggle_overlay_body);
  d.define("cloud_status", cloud_status_body);
  d.define("cloud_sync_now", cloud_sync_now_body);
  // The viewer is moved into the stored body and handed on by reference, so one registration
  // serves repeated watch calls.
  d.define("cloud_watch_live", [viewer = std::move(options.live_viewer)](CommandCall& call) -> CommandAnswer {
    return cloud_watch_live_body(call, viewer);
  });
}

}  // namespace velomark
