#include "commands/cloud_commands.h"

#include "cloud/cloud_status.h"
#include "cloud/sign_out.h"
#include "core/app_state.h"

namespace velomark {

namespace {

CommandAnswer cloud_disconnect_body(CommandCall& call) {
  auto state = call.state();
  if (!state) return CommandAnswer::error(state.error());
  CloudStatePtr cloud = (*state)->cloud;
  auto out = cloud_sign_out(*cloud);
  if (!out) return CommandAnswer::error(out.error());
  return CommandAnswer::null();
}

CommandAnswer set_cloud_url_body(CommandCall& call) {
  auto state = call.state();
  if (!state) return CommandAnswer::error(state.error());
  auto url = call.args().text("url");
  if (!url) return CommandAnswer::error(url.error());
  CloudStatePtr cloud = (*state)->cloud;
  auto status = run_set_cloud_url(*cloud, *url);
  if (!status) return CommandAnswer::error(status.error());
  return CommandAnswer::value(cloud_status_json(*status));
}

}  // namespace

void register_cloud_commands(Dispatcher& d) {
  d.define("cloud_disconnect", cloud_disconnect_body);
  d.define("set_cloud_url", set_cloud_url_body);
}

}  // namespace velomark
