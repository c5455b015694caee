// libFuzzer target: the bridge server's readers of request targets, headers and command messages.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/bridge_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const RequestTarget t = split_target(in);
  // Separators and the fragment belong to neither part: "/a?b#c" gives 2 + 1 bytes out of 6.
  check(t.path.size() + t.query.size() <= in.size());
  check(t.path.find_first_of("?#") == std::string::npos && t.query.find('#') == std::string::npos);
  for (const char* name : {"key", "window", ""}) {
    if (auto v = query_param(t.query, name)) check(v->size() <= t.query.size());
  }
  if (auto decoded = url_decode(in, false)) {
    // Decoding can only shorten: "%41" is three bytes in and one out.
    check(decoded->size() <= in.size());
    // With false, a text without a percent sign must come back unchanged, so a plus stays a plus.
    if (in.find('%') == std::string_view::npos) check(*decoded == in);
  }
  (void)accepts_brotli(in);
  (void)host_is_loopback(in, 8123);
  (void)origin_is_loopback(in, 8123);

  // Whatever a window sends, an answer to it is JSON with the same id.
  const CommandMessage m = parse_command_message(in, "main");
  if (const auto* r = std::get_if<CommandMessageRefused>(&m)) {
    // A text that is not JSON makes parse throw, and the uncaught exception ends the run as a
    // finding.
    const auto answer = nlohmann::json::parse(answer_message(r->id, CommandAnswer::error(r->error)));
    // Compared as text because 1 and 1.0 are equal as JSON values but print differently.
    check(answer.at("id").dump() == r->id.dump());
  } else if (const auto* q = std::get_if<CommandMessageRequest>(&m)) {
    check(q->request.window == "main" && !q->request.args.is_null());
    const auto answer = nlohmann::json::parse(answer_message(q->id, CommandAnswer::null()));
    check(answer.at("id").dump() == q->id.dump());
  }
  return 0;
}
