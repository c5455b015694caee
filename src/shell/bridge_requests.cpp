/*
 * Turns request text into values the bridge can act on, and command results back into message
 * text. Targets are split before their parameters are looked up and decoded; header checks compare
 * in lower case. A command message ends as a request, a listen change, a refusal or nothing, and
 * the id it carried is what its answer is built with.
 */
#include "shell/bridge_requests.h"

#include <algorithm>
#include <cctype>

#include "common/json_writer.h"

namespace velomark {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The first "?" or "#" ends the path: "/a?x=1#top" gives "/a" and "x=1", while "/a#top?x=1" has no
// query because the "?" lies inside the fragment.
RequestTarget split_target(std::string_view target) {
  const size_t end = target.find_first_of("?#");
  RequestTarget t;
  t.path = std::string(target.substr(0, end));
  if (end != std::string_view::npos && target[end] == '?') {
    std::string_view q = target.substr(end + 1);
    q = q.substr(0, q.find('#'));
    t.query = std::string(q);
  }
  return t;
}

// Names are compared as sent, without decoding. The first match settles the result, even when its
// value cannot be decoded; a later parameter of the same name is not tried.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = part.find('=');
    if (part.substr(0, eq) != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return url_decode(part.substr(eq + 1), true);
  }
  return std::nullopt;
}

// The first "br" item decides, and a "*" item does not count as one.
bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const size_t semi = item.find(';');
    if (lower(trim(item.substr(0, semi))) != "br") continue;
    if (semi == std::string_view::npos) return true;
    // "br;q=0" refuses it.
    std::string params = lower(item.substr(semi + 1));
    params.erase(std::remove_if(params.begin(), params.end(), [](char c) { return c == ' ' || c == '\t'; }),
                 params.end());
    if (params.rfind("q=", 0) == 0) {
      const std::string q = params.substr(2);
      // Text made only of zeros and dots is a refusal, so "0.000" refuses while "0.5" accepts. An
      // empty value after "q=" refuses too.
      return !(q == "0" || q == "0." || q.find_first_not_of("0.") == std::string::npos);
    }
    return true;
  }
  return false;
}

// The whole text must match, port included, so a host without a port or with extra digits after it
// fails.
bool host_is_loopback(std::string_view host, std::uint16_t port) {
  const std::string p = std::to_string(port);
  const std::string h = lower(host);
  return h == "127.0.0.1:" + p || h == "localhost:" + p;
}

bool origin_is_loopback(std::string_view origin, std::uint16_t port) {
  const std::string p = std::to_string(port);
  const std::string o = lower(origin);
  return o == "http://127.0.0.1:" + p || o == "http://localhost:" + p;
}

bool usable_message_id(const nlohmann::json& id) {
  constexpr std::int64_t kLargestExact = std::int64_t{1} << 53;  // what a page's number holds exactly
  if (id.is_string()) return true;
  // Unsigned values are tested first because is_number_integer is true for them as well, and
  // reading a huge one as int64 could turn it negative and let it pass the range test.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargestExact);
  if (id.is_number_integer()) {
    const std::int64_t v = id.get<std::int64_t>();
    return v >= -kLargestExact && v <= kLargestExact;
  }
  return false;
}

// The order of checks decides what gets answered. The id is checked before the depth, so a message
// that is too deep is refused under its own id, provided that id is usable.
CommandMessage parse_command_message(std::string_view text, std::string_view label) {
  // Deeper values are left out while parsing; the id of such a message is still answered.
  BoundedJson parsed = parse_json_bounded(text, kMaxMessageNesting);
  const bool too_deep = parsed.too_deep;
  nlohmann::json& msg = parsed.value;
  if (msg.is_discarded() || !msg.is_object()) return CommandMessageIgnored{};
  auto id_it = msg.find("id");
  if (id_it == msg.end()) {
    // "listen" is looked up first, so it wins when a message has both texts; a value that is not a
    // text falls through to "unlisten".
    for (const bool listen : {true, false}) {
      auto it = msg.find(listen ? "listen" : "unlisten");
      if (it != msg.end() && it->is_string()) return ListenMessage{it->get<std::string>(), listen};
    }
    return CommandMessageIgnored{};  // nothing to answer to
  }
  if (!usable_message_id(*id_it))
    return CommandMessageRefused{nullptr, "invalid command request: id must be an integer or a text"};
  nlohmann::json id = std::move(*id_it);
  if (too_deep) {
    return CommandMessageRefused{std::move(id), "invalid command request: nested more than " +
                                                    std::to_string(kMaxMessageNesting) + " levels deep"};
  }
  auto cmd_it = msg.find("cmd");
  if (cmd_it == msg.end() || !cmd_it->is_string())
    return CommandMessageRefused{std::move(id), "invalid command request: cmd must be a text"};
  CommandRequest request{std::string(label), cmd_it->get<std::string>(), nlohmann::json::object()};
  // Missing or null args leave the empty object in place. Any other kind of value is passed on
  // unchanged, so the handler has to check its shape.
  if (auto args_it = msg.find("args"); args_it != msg.end() && !args_it->is_null()) request.args = std::move(*args_it);
  return CommandMessageRequest{std::move(id), std::move(request)};
}

// A successful text goes in verbatim and must already be JSON: id 7 with "[1]" gives
// {"id":7,"ok":[1]}. An empty one becomes null, since nothing after "ok": would break the message.
// Error text is plain and gets quoted.
std::string answer_message(const nlohmann::json& id, CommandAnswer answer) {
  std::string out = "{\"id\":";
  out += id.dump();
  if (answer.ok && !answer.text.empty()) {
    // The value may be large (a lap's trace): wrap it where it lies instead of copying it.
    out += ",\"ok\":";
    answer.text.insert(0, out);
    answer.text += '}';
    return std::move(answer.text);
  }
  if (answer.ok) {
    out += ",\"ok\":null";
  } else {
    out += ",\"err\":";
    append_json_string(out, answer.text);
  }
  out += '}';
  return out;
}

}  // namespace velomark
