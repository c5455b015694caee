// libFuzzer target: get_lap copies a stored trace text that the written-form check passes into its answer as it is,
// so such a text must read, and read and written again it must give the same bytes.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "recorder/lap_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!is_written_lap_trace(in)) return 0;
  const auto read = read_lap_trace(in);
  check(read.ok());
  check(lap_trace_to_json(*read) == in);
  return 0;
}
