// libFuzzer target: the UTF-8 helpers on arbitrary bytes, checked against each other.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // Decoding walks the input exactly; valid steps re-encode to the same bytes.
  bool valid = true;
  for (std::size_t i = 0; i < in.size();) {
    const utf8::Decoded d = utf8::decode(in, i);
    check(d.length >= 1 && d.length <= 4 && i + d.length <= in.size());
    if (d.valid) {
      std::string one;
      utf8::append(one, d.code_point);
      check(one == in.substr(i, d.length));
    } else {
      valid = false;
    }
    i += d.length;
  }
  check(valid == utf8::is_valid(in));

  const std::string repaired = utf8::lossy(in);
  check(utf8::is_valid(repaired));
  check(valid == (repaired == in));
  check(utf8::lossy(repaired) == repaired);

  // Trimming answers a part of the input and is stable.
  const std::string_view trimmed = utf8::trim_white_space(in);
  check(trimmed.data() >= in.data() && trimmed.data() + trimmed.size() <= in.data() + in.size());
  check(utf8::trim_white_space(trimmed) == trimmed);
  if (valid) check(utf8::is_valid(trimmed));

  std::string upper;
  for (std::size_t i = 0; i < repaired.size();) {
    const utf8::Decoded d = utf8::decode(repaired, i);
    utf8::append_upper(upper, d.code_point);
    i += d.length;
  }
  check(utf8::is_valid(upper));
  return 0;
}
