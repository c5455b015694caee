/*
 * Writes one sync batch as the JSON text that is posted to the cloud. sync_body_json walks the
 * four record lists in a fixed order and hands optional and stored JSON columns to small helpers.
 * Inside an object each key call must be followed by its value, and each begin needs its matching
 * end. A lap's trace is left out, as it is uploaded by its own request.
 */
#include "cloud/sync_body.h"

#include "common/json_nesting.h"
#include "common/json_value_writer.h"
#include "common/json_writer.h"

namespace velomark {

namespace {

void opt_text(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  // The key goes out even when there is no value, so every record of a kind has the same members.
  w.key(key);
  w.opt_string(v);
}

void opt_int(JsonWriter& w, std::string_view key, const std::optional<int64_t>& v) {
  w.key(key);
  w.opt_integer(v);
}

void json_column(JsonWriter& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  // Text that does not parse is treated like an absent column and becomes null, so one damaged
  // value does not hold back its lap or the batch. Text that parses is embedded as JSON, not as a
  // quoted string: {"a":1} stays an object.
  std::optional<nlohmann::json> v = text ? parse_json_column(*text) : std::nullopt;
  if (v)
    write_json_value(w, *v);
  else
    w.null();
}

}  // namespace

std::optional<nlohmann::json> parse_json_column(std::string_view text) {
  BoundedJson parsed = parse_json_bounded(text, kMaxJsonColumnDepth);
  // A stored literal null is a valid document and not a discarded one, so it comes back as a
  // value.
  if (parsed.too_deep || parsed.value.is_discarded()) return std::nullopt;
  return std::move(parsed.value);
}

std::string sync_body_json(const SyncRequest& r) {
  std::string out;
  JsonWriter w(out, 2);
  w.begin_object();
  // All four keys are written even for empty lists: a batch of one deletion carries three empty
  // arrays.
  w.key("sessions");
  w.begin_array();
  for (const auto& s : r.sessions) {
    w.begin_object();
    w.key("uuid").string(s.uuid);
    w.key("game").string(s.game);
    opt_text(w, "track", s.track);
    opt_text(w, "car", s.car);
    opt_text(w, "sessionType", s.session_type);
    w.key("startedAt").integer(s.started_at);
    w.key("updatedAt").integer(s.updated_at);
    w.end_object();
  }
  w.end_array();
  w.key("laps");
  w.begin_array();
  for (const auto& l : r.laps) {
    w.begin_object();
    w.key("uuid").string(l.uuid);
    w.key("sessionUuid").string(l.session_uuid);
    w.key("lapNumber").integer(l.lap_number);
    w.key("lapTimeMs").integer(l.lap_time_ms);
    opt_int(w, "sector1Ms", l.sector1_ms);
    opt_int(w, "sector2Ms", l.sector2_ms);
    opt_int(w, "sector3Ms", l.sector3_ms);
    // A stored 0 and a stored 2 both go out as false.
    w.key("valid").boolean(l.valid == 1);
    w.key("topSpeedKph").f64(l.top_speed_kph);
    w.key("lengthM").f64(l.length_m);
    w.key("createdAt").integer(l.created_at);
    w.key("updatedAt").integer(l.updated_at);
    w.key("source").string(l.source);
    opt_text(w, "driver", l.driver);
    w.key("kind").string(l.kind);
    opt_text(w, "tyreCompound", l.tyre_compound);
    opt_int(w, "tyreAge", l.tyre_age);
    w.key("fuelStart").opt_f64(l.fuel_start);
    w.key("fuelEnd").opt_f64(l.fuel_end);
    json_column(w, "tyreWear", l.tyre_wear);
    json_column(w, "setup", l.setup);
    w.end_object();
  }
  w.end_array();
  w.key("preferences");
  w.begin_array();
  for (const auto& p : r.preferences) {
    w.begin_object();
    w.key("key").string(p.key);
    w.key("value").string(p.value);
    w.key("updatedAt").integer(p.updated_at);
    w.end_object();
  }
  w.end_array();
  w.key("deletions");
  w.begin_array();
  for (const auto& d : r.deletions) {
    w.begin_object();
    w.key("uuid").string(d.uuid);
    w.key("kind").string(d.kind);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace velomark
