// libFuzzer target: the quick look at a stored trace must never disagree with the full read, since
// it turns candidate routes down on its own.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "recorder/lap_trace.h"
#include "recorder/lap_trace_probe.h"

namespace {

// The same value, NaN matching NaN.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto probe = probe_lap_trace(in);
  if (!probe) return 0;
  const auto full = read_lap_trace(in);
  if (!full.ok()) return 0;
  const LapTrace& t = *full;
  check(!t.d.empty() && !t.x.empty() && !t.z.empty());
  check(same(probe->d0, t.d.front()) && same(probe->dLast, t.d.back()) && same(probe->x0, t.x.front()) &&
        same(probe->z0, t.z.front()));
  return 0;
}
