// libFuzzer target: the relay's messages to a viewer and to a source, as a hostile relay could send
// them, nested far past the bound. The input is a message template (nesting_template.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_nesting.h"
#include "fuzz_check.h"
#include "live_stream/live_messages.h"
#include "nesting_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string text = fuzz::expand_nesting(data, size);

  const BoundedJson general = parse_json_bounded(text);
  std::string fault;
  const auto viewer = read_viewer_message(text, &fault);
  const auto server = read_server_message(text);
  // Too deep: no message of either kind, and the viewer learns why; otherwise no such fault.
  check(general.too_deep == !fault.empty());
  if (general.too_deep) check(!viewer && !server && fault == json_too_deep_text());
  if (viewer || server) check(general.value.is_object() && general.value.at("type").is_string());

  // A frame passed on is one JSON value within the bound, the envelope's level taken off.
  if (viewer) {
    if (const auto* frame = std::get_if<FrameMessage>(&*viewer)) {
      const BoundedJson written = parse_json_bounded(frame->frame_json, kMaxJsonNesting - 1);
      check(!written.value.is_discarded() && !written.too_deep);
    }
  }
  return 0;
}
