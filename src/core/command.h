#pragma once
// The command side of the bridge between the windows and the program: each request a window sends
// ({id, cmd, args}) is handed to one CommandHandler, which answers with a JSON value or an error text.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velomark {

struct CommandRequest {
  std::string window;  // the label of the window that sent it (main, overlay)
  std::string cmd;
  nlohmann::json args;  // the request's args; an empty object when the request had none
};

// One answer: a compact JSON value (written with JsonWriter) or a user-facing error text.
struct CommandAnswer {
  bool ok = true;
  std::string text;  // ok: JSON text of the value; !ok: the error message

  CommandAnswer() = default;
  CommandAnswer(bool is_ok, std::string t) : ok(is_ok), text(std::move(t)) {}
  // A failed step's error answers the command (see VELOMARK_TRY).
  CommandAnswer(Error e) : ok(false), text(std::move(e.message)) {}

  static CommandAnswer value(std::string json) { return {true, std::move(json)}; }
  static CommandAnswer null() { return {true, "null"}; }
  static CommandAnswer error(std::string message) { return {false, std::move(message)}; }
};

// Delivers an answer later, from any thread. Only the first call counts; calls after the window is
// gone are dropped.
using Responder = std::function<void(CommandAnswer)>;

// Runs on the bridge's command threads, never on the window system's main thread. Requests of one
// window are handed over one at a time, in order. Return the answer, or nullopt after arranging for
// `later` to be called exactly once (for work that must not hold up the window's next request).
using CommandHandler = std::function<std::optional<CommandAnswer>(const CommandRequest& request, Responder later)>;

}  // namespace velomark
