#pragma once
// Reading what a window sends the bridge server: request targets, the headers it checks and the
// WebSocket command messages. Plain text in, values out; no networking here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "common/url_decode.h"
#include "core/command.h"

namespace velomark {

struct RequestTarget {
  std::string path;
  std::string query;  // without "?" and without any "#..." part
};
RequestTarget split_target(std::string_view target);

// The decoded value of the first `name` parameter ("" for a bare name); nothing when it is
// absent or cannot be decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// True when an Accept-Encoding value takes "br" (any case, not refused by a q of zero).
bool accepts_brotli(std::string_view accept_encoding);

// Host "127.0.0.1:PORT" or "localhost:PORT", in any case.
bool host_is_loopback(std::string_view host, std::uint16_t port);
// Origin "http://127.0.0.1:PORT" or "http://localhost:PORT", in any case.
bool origin_is_loopback(std::string_view origin, std::uint16_t port);

// A WebSocket message from a window: a request to run, a request to turn down with an error
// (`id` is what to answer to), a change of the events it listens to, or nothing to answer at all.
struct CommandMessageIgnored {};
struct ListenMessage {
  std::string event;
  bool listen = true;  // false: stops listening
};
struct CommandMessageRefused {
  nlohmann::json id;
  std::string error;
};
struct CommandMessageRequest {
  nlohmann::json id;
  CommandRequest request;
};
using CommandMessage = std::variant<CommandMessageIgnored, CommandMessageRefused, CommandMessageRequest, ListenMessage>;

// Objects and arrays inside a command message, the message itself counted.
inline constexpr int kMaxMessageNesting = kMaxJsonNesting;

// A request id is an integer a page's number holds exactly (within plus or minus 2^53) or a text.
bool usable_message_id(const nlohmann::json& id);

// {id, cmd, args} -> a request of window `label`; {"listen": name} / {"unlisten": name} (no id) ->
// a listen change. Text that is not a JSON object, or has no id and no listen change, is ignored;
// an id of another kind is refused with a null id; a message nested more than kMaxMessageNesting
// levels deep, or a cmd that is missing or not a text, is refused.
CommandMessage parse_command_message(std::string_view text, std::string_view label);

// {"id":..,"ok":..} or {"id":..,"err":".."}.
std::string answer_message(const nlohmann::json& id, CommandAnswer answer);

}  // namespace velomark
