// libFuzzer target: the strict stored-record reader, directly and through the lap trace format.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json_record_reader.h"
#include "fuzz_check.h"
#include "recorder/lap_trace.h"

namespace {

struct Record {
  float f32 = 0;
  std::uint8_t u8 = 0;
  std::array<float, 4> quad{};
  std::vector<float> floats;
  std::vector<std::uint32_t> u32s;
  std::vector<std::int8_t> i8s;

  std::array<velomark::detail::FieldSpec, 6> fields() {
    using velomark::detail::FieldKind;
    return {{{"f", FieldKind::F32, &f32},
             {"u", FieldKind::U8, &u8},
             {"q", FieldKind::F32Quad, &quad},
             {"fa", FieldKind::F32Array, &floats},
             {"ua", FieldKind::U32Array, &u32s},
             {"ia", FieldKind::I8Array, &i8s}}};
  }
};

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velomark;
  using fuzz::check;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // One field of every kind, read by the fast path and by the general parser alone: the same
  // verdict, and on success the same bits.
  Record fast;
  Record general;
  auto fast_fields = fast.fields();
  auto general_fields = general.fields();
  const bool fast_ok = detail::read_json_record(in, fast_fields);
  const bool general_ok = detail::read_json_record_general(in, general_fields);
  check(fast_ok == general_ok);
  if (general_ok) {
    check(same_bits(fast.f32, general.f32) && fast.u8 == general.u8);
    for (std::size_t i = 0; i < 4; ++i) check(same_bits(fast.quad[i], general.quad[i]));
    check(same_bits(fast.floats, general.floats) && fast.u32s == general.u32s && fast.i8s == general.i8s);
  }

  // A trace that reads and holds only finite values writes back to a text that reads the same.
  auto trace = read_lap_trace(in);
  if (trace.ok()) {
    const LapTrace& t = *trace;
    if (all_values_finite(t)) {
      auto again = read_lap_trace(lap_trace_to_json(t));
      check(again.ok() && *again == t);
    }
  }
  return 0;
}
