// libFuzzer target: the strict stored-record reader, directly and through the lap trace format.
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "recorder/json_record_reader.h"
#include "recorder/lap_trace.h"

namespace {

bool all_finite(const std::vector<float>& v) {
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // One field of every kind.
  float f32 = 0;
  std::uint8_t u8 = 0;
  std::array<float, 4> quad{};
  std::vector<float> floats;
  std::vector<std::uint32_t> u32s;
  std::vector<std::int8_t> i8s;
  const detail::FieldSpec fields[] = {
      {"f", detail::FieldKind::F32, &f32},        {"u", detail::FieldKind::U8, &u8},
      {"q", detail::FieldKind::F32Quad, &quad},   {"fa", detail::FieldKind::F32Array, &floats},
      {"ua", detail::FieldKind::U32Array, &u32s}, {"ia", detail::FieldKind::I8Array, &i8s},
  };
  (void)detail::read_json_record(in, fields);

  // A trace that reads and holds only finite values writes back to a text that reads the same.
  auto trace = read_lap_trace(in);
  if (trace.ok()) {
    const LapTrace& t = *trace;
    if (all_finite(t.d) && all_finite(t.speed) && all_finite(t.throttle) && all_finite(t.brake) &&
        all_finite(t.steer) && all_finite(t.rpm) && all_finite(t.x) && all_finite(t.z)) {
      auto again = read_lap_trace(lap_trace_to_json(t));
      check(again.ok() && *again == t);
    }
  }
  return 0;
}
