#include "recorder/lap_trace.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "recorder/json_record_reader.h"

namespace velomark {

std::size_t LapTrace::sample_count() const noexcept {
  return std::min({d.size(), t.size(), speed.size(), throttle.size(), brake.size(), steer.size(), gear.size(),
                   rpm.size(), x.size(), z.size()});
}

bool LapTrace::columns_equal_length() const noexcept {
  const std::size_t n = d.size();
  return t.size() == n && speed.size() == n && throttle.size() == n && brake.size() == n && steer.size() == n &&
         gear.size() == n && rpm.size() == n && x.size() == n && z.size() == n;
}

void LapTrace::reserve(std::size_t n) {
  d.reserve(n);
  t.reserve(n);
  speed.reserve(n);
  throttle.reserve(n);
  brake.reserve(n);
  steer.reserve(n);
  gear.reserve(n);
  rpm.reserve(n);
  x.reserve(n);
  z.reserve(n);
}

void LapTrace::push_sample(float d, std::uint32_t t, float speed, float throttle, float brake, float steer,
                           std::int8_t gear, float rpm, float x, float z) {
  this->d.push_back(d);
  this->t.push_back(t);
  this->speed.push_back(speed);
  this->throttle.push_back(throttle);
  this->brake.push_back(brake);
  this->steer.push_back(steer);
  this->gear.push_back(gear);
  this->rpm.push_back(rpm);
  this->x.push_back(x);
  this->z.push_back(z);
}

namespace {

template <class V>
void cut(V& v, std::size_t n) {
  if (v.size() > n) v.resize(n);
}

// Float columns are written with the shared rule straight into the text; integers with to_chars.
void append_f32_column(std::string& out, const std::vector<float>& col) {
  out.push_back('[');
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (i) out.push_back(',');
    append_f32(out, col[i]);
  }
  out.push_back(']');
}

template <class Int>
void append_int_column(std::string& out, const std::vector<Int>& col) {
  out.push_back('[');
  char buf[16];
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (i) out.push_back(',');
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(col[i]));
    out.append(buf, r.ptr);
  }
  out.push_back(']');
}

}  // namespace

void LapTrace::truncate(std::size_t n) {
  cut(d, n);
  cut(t, n);
  cut(speed, n);
  cut(throttle, n);
  cut(brake, n);
  cut(steer, n);
  cut(gear, n);
  cut(rpm, n);
  cut(x, n);
  cut(z, n);
}

void LapTrace::clear() { truncate(0); }

void serialize_lap_trace(const LapTrace& tr, std::string& out) {
  // About 8 bytes per element; one reservation avoids most regrowth for long laps.
  out.reserve(out.size() + 80 + tr.d.size() * 80);
  out += "{\"d\":";
  append_f32_column(out, tr.d);
  out += ",\"t\":";
  append_int_column(out, tr.t);
  out += ",\"speed\":";
  append_f32_column(out, tr.speed);
  out += ",\"throttle\":";
  append_f32_column(out, tr.throttle);
  out += ",\"brake\":";
  append_f32_column(out, tr.brake);
  out += ",\"steer\":";
  append_f32_column(out, tr.steer);
  out += ",\"gear\":";
  append_int_column(out, tr.gear);
  out += ",\"rpm\":";
  append_f32_column(out, tr.rpm);
  out += ",\"x\":";
  append_f32_column(out, tr.x);
  out += ",\"z\":";
  append_f32_column(out, tr.z);
  out.push_back('}');
}

void serialize_lap_trace(const LapTrace& trace, JsonWriter& w) {
  w.raw_from([&](std::string& out) { serialize_lap_trace(trace, out); });
}

std::string lap_trace_to_json(const LapTrace& trace) {
  std::string out;
  serialize_lap_trace(trace, out);
  return out;
}

Result<LapTrace> read_lap_trace(std::string_view json) {
  LapTrace tr;
  using detail::FieldKind;
  const detail::FieldSpec fields[10] = {
      {"d", FieldKind::F32Array, &tr.d},         {"t", FieldKind::U32Array, &tr.t},
      {"speed", FieldKind::F32Array, &tr.speed}, {"throttle", FieldKind::F32Array, &tr.throttle},
      {"brake", FieldKind::F32Array, &tr.brake}, {"steer", FieldKind::F32Array, &tr.steer},
      {"gear", FieldKind::I8Array, &tr.gear},    {"rpm", FieldKind::F32Array, &tr.rpm},
      {"x", FieldKind::F32Array, &tr.x},         {"z", FieldKind::F32Array, &tr.z},
  };
  if (!detail::read_json_record(json, fields)) return Error{"not a lap trace"};
  return tr;
}

LapTrace lap_trace_or_empty(Result<LapTrace> read) {
  if (!read) return LapTrace{};
  return std::move(read).value();
}

LapTrace finite_samples_only(const LapTrace& tr) {
  const std::size_t n = tr.sample_count();
  LapTrace out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool finite = std::isfinite(tr.d[i]) && std::isfinite(tr.speed[i]) && std::isfinite(tr.throttle[i]) &&
                        std::isfinite(tr.brake[i]) && std::isfinite(tr.steer[i]) && std::isfinite(tr.rpm[i]) &&
                        std::isfinite(tr.x[i]) && std::isfinite(tr.z[i]);
    if (!finite) continue;
    out.push_sample(tr.d[i], tr.t[i], tr.speed[i], tr.throttle[i], tr.brake[i], tr.steer[i], tr.gear[i], tr.rpm[i],
                    tr.x[i], tr.z[i]);
  }
  return out;
}

}  // namespace velomark
