// libFuzzer target: command messages as a window could send them, with nesting far past the limit.
// The input is a message template (nesting_template.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "nesting_template.h"
#include "shell/bridge_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  int deepest = 0;
  const std::string text = fuzz::expand_nesting(std::string_view(reinterpret_cast<const char*>(data), size), deepest);

  const CommandMessage m = parse_command_message(text, "main");
  if (const auto* r = std::get_if<CommandMessageRefused>(&m)) {
    // Answered: one JSON text whose id is the message's own, or null when that could not be used.
    const auto answer = nlohmann::json::parse(answer_message(r->id, CommandAnswer::error(r->error)));
    check(answer.at("id") == r->id);
    check(r->id.is_null() || usable_message_id(r->id));
    check(answer.at("err").is_string());
  } else if (const auto* q = std::get_if<CommandMessageRequest>(&m)) {
    // Run only when it was no deeper than the limit (the message object is one level); openings
    // inside a text do not nest, so only a template without quotes tells.
    if (text.find('"') == std::string::npos) check(deepest < kMaxMessageNesting);
    check(usable_message_id(q->id));
    check(q->request.window == "main" && !q->request.args.is_null());
    const auto answer = nlohmann::json::parse(answer_message(q->id, CommandAnswer::null()));
    check(answer.at("id") == q->id);
  }
  return 0;
}
