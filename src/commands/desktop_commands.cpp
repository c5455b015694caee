/*
 * Answers the commands that concern the desktop program: its platform name, links, the tray
 * setting and the overlay window. Only the tray setting needs the application state; links and the
 * overlay work through the app handle, which can be null.
 */
#include "commands/desktop_commands.h"

#include "common/time.h"
#include "core/app_state.h"
#include "db/settings.h"
#include "tray/windows.h"

namespace velomark {

namespace {

CommandAnswer platform_body(CommandCall&) { return CommandAnswer::value("\"desktop\""); }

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
    VELOMARK_TRY(guard, s.db->lock());
    try {
      // An upsert, so the first change and later ones take the same path. The value is stored as
      // the text "true" or "false", together with the current time in milliseconds.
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
  // The handle is dereferenced below, so a null one has to be answered here. open_url, by
  // contrast, accepts a null handle and opens nothing.
  if (!call.app()) return CommandAnswer::error("This shell has no windows");
  VELOMARK_TRY(opened, toggle_overlay(*call.app()));
  return CommandAnswer::value(*opened ? "true" : "false");
}

}  // namespace

bool is_web_link(std::string_view url) { return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://"; }

void register_desktop_commands(Dispatcher& d) {
  d.define("platform", platform_body);
  d.define("open_url", open_url_body);
  d.define("set_close_to_tray", set_close_to_tray_body);
  d.define("toggle_overlay", toggle_overlay_body);
}

}  // namespace velomark
