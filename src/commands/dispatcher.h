#pragma once
// The command dispatcher: matches a request's name against the command table, runs synchronous
// commands on the delivering thread and moves task commands into the task runtime. Each group of
// commands registers its bodies (register_all_commands registers every group); an entry left
// without a body answers "Command NAME is not available yet" rather than a made-up result.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/command_table.h"
#include "common/app_handle.h"
#include "common/result.h"
#include "core/command.h"

namespace velomark {

struct AppState;
class TaskRuntime;

// The application state once start-up has registered it; null before.
using AppStateLookup = std::function<std::shared_ptr<AppState>()>;

// One request as a body sees it: its name, arguments and the context values.
class CommandCall {
 public:
  CommandCall(std::string command, std::string window, nlohmann::json args, std::shared_ptr<AppHandle> app,
              AppStateLookup state_lookup)
      : command_(std::move(command)),
        window_(std::move(window)),
        args_(std::move(args)),
        app_(std::move(app)),
        state_lookup_(std::move(state_lookup)) {}

  const std::string& command() const { return command_; }
  // The label of the window that sent the request.
  const std::string& window() const { return window_; }
  ArgReader args() const { return ArgReader(command_, args_); }
  const nlohmann::json& raw_args() const { return args_; }
  // The application handle (never null while the program runs; tests may pass one).
  const std::shared_ptr<AppHandle>& app() const { return app_; }
  // The registered AppState, or the "state not managed ..." text before start-up registered it.
  Result<std::shared_ptr<AppState>> state() const;

 private:
  std::string command_;
  std::string window_;
  nlohmann::json args_;
  std::shared_ptr<AppHandle> app_;
  AppStateLookup state_lookup_;
};

// Runs to the command's answer; an exception that escapes is turned into its message text.
using CommandBody = std::function<CommandAnswer(CommandCall& call)>;

// handled: the name is in the table; then either `answer` holds the answer now, or the request
// was moved into a task that calls the responder exactly once later.
struct DispatchOutcome {
  bool handled = false;
  std::optional<CommandAnswer> answer;
};

class Dispatcher {
 public:
  // `runtime` null: the process-wide task runtime.
  Dispatcher(std::shared_ptr<AppHandle> app, AppStateLookup state, TaskRuntime* runtime = nullptr);

  // Sets the body of a table entry. False for a name outside the table. Call before the first
  // request: bodies are read without a lock afterwards.
  bool define(std::string_view name, CommandBody body);
  bool has_body(std::string_view name) const;

  // Not handled for a name outside the table (the caller answers "not found").
  DispatchOutcome invoke(const CommandRequest& request, Responder later) const;

  // The application handle may be given after construction (the shell is built with the handler).
  void set_app(std::shared_ptr<AppHandle> app);
  std::shared_ptr<AppHandle> app() const;

 private:
  mutable std::mutex app_mu_;
  std::shared_ptr<AppHandle> app_;
  AppStateLookup state_;
  TaskRuntime* runtime_;
  std::array<CommandBody, kCommandTable.size()> bodies_;
};

// Runs a body and turns an escaping exception into an error answer.
CommandAnswer run_command_body(const CommandBody& body, CommandCall& call);

// "Command " + name + " not found".
std::string command_not_found_text(std::string_view name);

// The bridge's handler: a name outside the table is answered with the not-found text.
CommandHandler make_command_handler(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace velomark
