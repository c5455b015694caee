// libFuzzer target: the strict reader of the cloud's answers (device code, token, account, share)
// on answers a hostile server could send, nested far past the bound. The input is an answer
// template (nesting_template.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/answer_reader.h"
#include "cloud/device_link.h"
#include "common/json_nesting.h"
#include "fuzz_check.h"
#include "nesting_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string text = fuzz::expand_nesting(data, size);

  // The reader's verdict on the text agrees with the general parser under the same bound.
  const auto fault = json_syntax_error(text);
  const BoundedJson general = parse_json_bounded(text);
  check(!fault == (!general.value.is_discarded() && !general.too_deep));
  if (fault) check(fault->find(" at line ") != std::string::npos);
  if (general.too_deep && !general.value.is_discarded()) check(fault->starts_with(json_too_deep_text()));

  // Each record reader fails with the same fault, or reads only what the text holds.
  const auto code = read_device_code_response(text);
  const auto token = read_token_response(text);
  const auto session = read_session_response(text);
  if (fault) {
    check(!code.ok() && code.error() == *fault);
    check(!token.ok() && token.error() == *fault);
    check(!session.ok() && session.error() == *fault);
  }
  if (code.ok()) check(general.value.is_object() && general.value.contains("device_code"));
  if (token.ok() && token->access_token) check(general.value.at("access_token") == *token->access_token);
  if (session.ok()) check(general.value.at("user").at("id") == session->id);
  return 0;
}
