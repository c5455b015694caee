/*
 * Answers the cloud commands by fetching the application state, reading the arguments and handing
 * the work to the cloud functions, whose results are written out as JSON text. In the bodies that
 * use VELOMARK_TRY a failed step answers with its error and the later ones do not run, so a bad
 * argument is reported before any cloud function is called. Live viewers are tied to each other
 * only through the watch counter in the shared state.
 */
#include "commands/cloud_commands.h"

#include <string>
#include <system_error>
#include <thread>

#include "cloud/cloud_status.h"
#include "cloud/device_link.h"
#include "cloud/forward_request.h"
#include "cloud/share_lap.h"
#include "cloud/sign_out.h"
#include "common/json_writer.h"
#include "core/app_state.h"

namespace velomark {

namespace {

CommandAnswer cloud_status_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  return CommandAnswer::value(cloud_status_json(cloud_status_snapshot(*(*state)->cloud)));
}

// Fires the wake and returns without waiting, so the null answer does not tell whether a sync ran
// or succeeded.
CommandAnswer cloud_sync_now_body(CommandCall& call) {
  // Before start-up finished there is nothing to wake.
  if (auto state = call.state()) (*state)->shared->sync_wake_sender.trigger();
  return CommandAnswer::null();
}

// The argument is read before the counter moves, so a call with a bad watch leaves a running
// viewer alone. With the counter at 4, a valid call raises it to 5, which ends the viewer that was
// given 4; with watch true the new thread is given 5.
CommandAnswer cloud_watch_live_body(CommandCall& call, const LiveViewerBody& viewer) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(watch, call.args().boolean("watch"));
  // Every viewer started earlier stops once the counter moves on.
  const uint64_t generation = (*state)->shared->live.live_watch_generation.fetch_add(1) + 1;
  if (!*watch) return CommandAnswer::null();
  if (!viewer) return CommandAnswer::error(kLiveViewerUnavailable);
  try {
    // The detached thread gets its own copies of the viewer and the shared pointers, so they
    // outlive this call. The viewer must not let an exception escape, since that would end the
    // process.
    std::thread(viewer, call.app(), (*state)->cloud, generation).detach();
  } catch (const std::system_error& e) {
    return CommandAnswer::error(std::string("Could not start the live viewer: ") + e.what());
  }
  return CommandAnswer::null();
}

CommandAnswer cloud_disconnect_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  CloudStatePtr cloud = (*state)->cloud;
  VELOMARK_TRY_VOID(cloud_sign_out(*cloud));
  return CommandAnswer::null();
}

CommandAnswer set_cloud_url_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(url, call.args().text("url"));
  CloudStatePtr cloud = (*state)->cloud;
  VELOMARK_TRY(status, run_set_cloud_url(*cloud, *url));
  return CommandAnswer::value(cloud_status_json(*status));
}

std::string device_link_json(const DeviceLink& link) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("userCode").string(link.user_code);
  w.key("verificationUri").string(link.verification_uri);
  w.key("verificationUriComplete").string(link.verification_uri_complete);
  w.key("expiresAt").integer(link.expires_at);
  w.end_object();
  return out;
}

CommandAnswer cloud_link_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  CloudStatePtr cloud = (*state)->cloud;
  VELOMARK_TRY(link, start_device_link(cloud));
  return CommandAnswer::value(device_link_json(*link));
}

CommandAnswer cloud_request_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(method, call.args().text("method"));
  VELOMARK_TRY(path, call.args().text("path"));
  // A missing body becomes JSON null. The anonymous member is tested for presence and kind before
  // it is read, because get<bool> throws on other kinds; the string "true" therefore counts as
  // false.
  ForwardedRequest request{*method, *path, call.args().json_value("body"), false};
  // Only an explicit true asks for an anonymous request; anything else keeps the account's rules.
  if (const auto& raw = call.raw_args(); raw.is_object() && raw.contains("anonymous"))
    request.anonymous = raw["anonymous"].is_boolean() && raw["anonymous"].get<bool>();
  // Has to come before run_cloud_request, so that a refused path is answered here and no request
  // is made for it.
  if (!is_api_path(request.path)) return CommandAnswer::error(std::string(kOnlyApiPathsText));
  CloudStatePtr cloud = (*state)->cloud;
  VELOMARK_TRY(answer, run_cloud_request(*cloud, request));
  return CommandAnswer::value(cloud_answer_json(*answer));
}

CommandAnswer cloud_share_lap_body(CommandCall& call) {
  VELOMARK_TRY(state, call.state());
  VELOMARK_TRY(id, call.args().integer("id"));
  CloudStatePtr cloud = (*state)->cloud;
  VELOMARK_TRY(link, run_cloud_share_lap(*cloud, *id));
  // An answer's value is JSON text, so the link is written as a quoted JSON string instead of
  // being passed on as it is.
  std::string out;
  JsonWriter w(out);
  w.string(*link);
  return CommandAnswer::value(out);
}

}  // namespace

void register_cloud_commands(Dispatcher& d, LiveViewerBody live_viewer) {
  d.define("cloud_status", cloud_status_body);
  d.define("cloud_sync_now", cloud_sync_now_body);
  d.define("cloud_watch_live", [viewer = std::move(live_viewer)](CommandCall& call) -> CommandAnswer {
    return cloud_watch_live_body(call, viewer);
  });
  d.define("cloud_link", cloud_link_body);
  d.define("cloud_request", cloud_request_body);
  d.define("cloud_share_lap", cloud_share_lap_body);
  d.define("cloud_disconnect", cloud_disconnect_body);
  d.define("set_cloud_url", set_cloud_url_body);
}

}  // namespace velomark
