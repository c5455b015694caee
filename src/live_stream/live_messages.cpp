/*
 * Reads the relay's JSON messages into typed variants and wraps an outgoing frame in the same
 * envelope. Both readers go through read_envelope, which parses with a nesting limit and requires
 * a string as the type, and then choose the message by that type. An unknown type gives
 * OtherMessage, while a known type whose member is missing, repeated or unfit gives nothing.
 */
#include "live_stream/live_messages.h"

#include <map>

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "common/json_value_writer.h"
#include "common/json_writer.h"

namespace velomark {

namespace {

// The parsed object plus how often each top-level key appeared: the reader keeps only the last
// of a repeated member, and a repeated required member must give no message.
struct Envelope {
  nlohmann::json object;
  std::map<std::string, int> key_counts;
  std::string type;
};

// Nothing for text that is no envelope; `fault` says so when it was nested too deep.
std::optional<Envelope> read_envelope(std::string_view text, std::string* fault) {
  Envelope e;
  auto count_keys = [&e](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 is the outermost object, so keys inside the frame value are not counted. With
    // "count":1,"count":2 the tally is 2 and once() refuses the message.
    if (depth == 1 && event == nlohmann::json::parse_event_t::key) ++e.key_counts[parsed.get<std::string>()];
    return true;
  };
  BoundedJson parsed = parse_json_bounded(text, kMaxJsonNesting, count_keys);
  if (parsed.too_deep) {
    if (fault) *fault = json_too_deep_text();
    return std::nullopt;
  }
  e.object = std::move(parsed.value);
  if (!e.object.is_object()) return std::nullopt;
  auto type = e.object.find("type");
  if (type == e.object.end() || !type->is_string()) return std::nullopt;
  e.type = type->get<std::string>();
  return e;
}

bool once(const Envelope& e, const std::string& key) {
  auto it = e.key_counts.find(key);
  return it != e.key_counts.end() && it->second == 1;
}

}  // namespace

std::optional<ServerMessage> read_server_message(std::string_view text) {
  auto e = read_envelope(text, nullptr);
  if (!e) return std::nullopt;
  if (e->type != "viewers") return OtherMessage{};
  if (!once(*e, "count")) return std::nullopt;
  const auto& count = e->object["count"];
  uint64_t n = 0;
  // The parser stores 5 as unsigned and -5 as signed. -5, 5.0 and "5" give no message, and neither
  // does 4294967296, one above the uint32_t range.
  if (count.is_number_unsigned()) {
    n = count.get<uint64_t>();
  } else if (count.is_number_integer() && count.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(count.get<int64_t>());
  } else {
    return std::nullopt;
  }
  if (n > UINT32_MAX) return std::nullopt;
  return ViewersMessage{static_cast<uint32_t>(n)};
}

std::optional<ViewerMessage> read_viewer_message(std::string_view text, std::string* fault) {
  auto e = read_envelope(text, fault);
  if (!e) return std::nullopt;
  if (e->type == "frame") {
    // once() also proves that the member exists, so operator[] below finds it instead of inserting
    // a null.
    if (!once(*e, "frame")) return std::nullopt;
    std::string out;
    JsonWriter w(out);
    write_json_value(w, e->object["frame"]);
    return FrameMessage{std::move(out)};
  }
  if (e->type == "source") {
    if (!once(*e, "online")) return std::nullopt;
    const auto& online = e->object["online"];
    if (!online.is_boolean()) return std::nullopt;
    return SourceMessage{online.get<bool>()};
  }
  return OtherMessage{};
}

std::string source_frame_message(std::string_view frame_json) {
  std::string out;
  // The prefix has 24 characters and the closing brace adds one, so 26 extra bytes spare a second
  // allocation.
  out.reserve(frame_json.size() + 26);
  out += R"({"type":"frame","frame":)";
  out += frame_json;
  out += '}';
  return out;
}

}  // namespace velomark
