#include <string>

#include "common/json_writer.h"
#include "shell/window.h"

namespace velomark {

std::string bridge_user_script(std::string_view origin, std::string_view key, std::string_view label) {
  // Only the key and the label: the page opens its own connection from them (web/src/lib/bridge.ts).
  // Pages of any other origin never see the key.
  std::string js = "(function(){if(window.__VELOMARK_BRIDGE__||location.origin!==";
  append_json_string(js, origin);
  js += ")return;window.__VELOMARK_BRIDGE__=Object.freeze({key:";
  append_json_string(js, key);
  js += ",label:";
  append_json_string(js, label);
  js += "});})();";
  return js;
}

std::string page_url(std::string_view origin, std::string_view page) {
  std::string url(origin);
  url += '/';
  if (!page.empty() && page.front() == '/') page.remove_prefix(1);
  if (page != "index.html") url += page;
  return url;
}

}  // namespace velomark
