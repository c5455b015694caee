/*
 * Routes a request to the body stored at its name's position in the command table. Sync commands
 * run on the calling thread and are answered in the return value; Task commands move to the
 * runtime and answer through the responder. The bodies are read without a lock, so registration
 * has to be finished before requests arrive, while the app handle has its own mutex and can be
 * replaced at any time.
 */
#include "commands/dispatcher.h"

#include <exception>

#include "common/task_runtime.h"

namespace velomark {

// The lookup runs on each call, so a command refused during start-up succeeds once the state is
// registered.
Result<std::shared_ptr<AppState>> CommandCall::state() const {
  std::shared_ptr<AppState> s = state_lookup_ ? state_lookup_() : nullptr;
  if (!s) return Error{state_not_managed_text(command_)};
  return s;
}

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> app, AppStateLookup state, TaskRuntime* runtime)
    : app_(std::move(app)), state_(std::move(state)), runtime_(runtime ? runtime : &TaskRuntime::global()) {}

// A name outside the table is refused with false and its body dropped. A second body for the same
// name replaces the first.
bool Dispatcher::define(std::string_view name, CommandBody body) {
  auto i = command_index(name);
  if (!i) return false;
  bodies_[*i] = std::move(body);
  return true;
}

bool Dispatcher::has_body(std::string_view name) const {
  auto i = command_index(name);
  return i && static_cast<bool>(bodies_[*i]);
}

// Turns exceptions into error answers, so that a throwing body cannot escape into the calling
// thread or the runtime's task and the request still gets its answer.
CommandAnswer run_command_body(const CommandBody& body, CommandCall& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return CommandAnswer::error(e.what());
  } catch (...) {
    return CommandAnswer::error("Command " + call.command() + " failed");
  }
}

DispatchOutcome Dispatcher::invoke(const CommandRequest& request, Responder later) const {
  auto i = command_index(request.cmd);
  if (!i) return {};
  const CommandBody& body = bodies_[*i];
  if (!body) return {true, CommandAnswer::error("Command " + request.cmd + " is not available yet")};

  // The app handle is taken now, so a task keeps this one even if set_app replaces it before the
  // task runs.
  CommandCall call(request.cmd, request.window, request.args, app(), state_);
  if (kCommandTable[*i].mode == CommandMode::Sync) return {true, run_command_body(body, call)};

  // Task: the runtime owns the request from here; nobody waits for it.
  runtime_->spawn([body, call = std::move(call), later = std::move(later)]() mutable {
    CommandAnswer answer = run_command_body(body, call);
    if (later) later(std::move(answer));
  });
  // No answer yet: the empty optional tells the caller that it will come through the responder.
  return {true, std::nullopt};
}

void Dispatcher::set_app(std::shared_ptr<AppHandle> app) {
  std::lock_guard lk(app_mu_);
  app_ = std::move(app);
}

// Returns a copy, so the lock is not held while the caller uses the handle.
std::shared_ptr<AppHandle> Dispatcher::app() const {
  std::lock_guard lk(app_mu_);
  return app_;
}

std::string command_not_found_text(std::string_view name) {
  std::string s = "Command ";
  s += name;
  s += " not found";
  return s;
}

CommandHandler make_command_handler(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](const CommandRequest& request,
                                              Responder later) -> std::optional<CommandAnswer> {
    DispatchOutcome out = dispatcher->invoke(request, std::move(later));
    if (out.handled) return std::move(out.answer);
    return CommandAnswer::error(command_not_found_text(request.cmd));
  };
}

}  // namespace velomark
