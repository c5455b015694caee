/*
 * FakeApp answers application requests from memory: it records them under one mutex, and two
 * settable strings force chosen requests to fail. Requests on an existing window share op, which
 * logs first, then checks for a forced failure, then for the window. LaterAnswer turns a callback
 * into a blocking wait: a test hands out its responder, then waits for the result.
 */
#pragma once
// A recording application handle and helpers for tests of commands, windows and the tray.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/app_handle.h"
#include "core/command.h"
#include "support/wait.h"

namespace velomark::test {

// Windows are a set of labels; every request is logged as "op:label".
class FakeApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(event), std::string(payload));
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lk(mu);
    return windows.count(std::string(label)) > 0;
  }
  Result<void> create_window(const WindowOptions& o) override {
    std::lock_guard lk(mu);
    log.push_back("create:" + o.label);
    // The options are kept even when create_error makes the request fail; the label is then not
    // added to windows.
    created.push_back(o);
    if (!create_error.empty()) return Error{create_error};
    windows.insert(o.label);
    return {};
  }
  Result<void> show_window(std::string_view l) override { return op("show", l); }
  Result<void> unminimize_window(std::string_view l) override { return op("unminimize", l); }
  Result<void> focus_window(std::string_view l) override { return op("focus", l); }
  Result<void> hide_window(std::string_view l) override { return op("hide", l); }
  Result<void> close_window(std::string_view l) override {
    auto r = op("close", l);
    // Taken only after op has released mu: the mutex is not recursive, so locking it earlier would
    // deadlock.
    std::lock_guard lk(mu);
    if (r.ok()) windows.erase(std::string(l));
    return r;
  }
  Result<void> start_window_drag(std::string_view l) override { return op("drag", l); }
  Result<void> open_link(std::string_view url) override {
    std::lock_guard lk(mu);
    links.emplace_back(url);
    return {};
  }
  // Only records the code; the test process goes on.
  void exit(int code) override {
    std::lock_guard lk(mu);
    exit_codes.push_back(code);
  }

  std::vector<std::string> take_log() {
    std::lock_guard lk(mu);
    return std::exchange(log, {});
  }

  // A test that reads the fields below while other threads use the object must hold mu, and
  // release it before calling a method.
  std::mutex mu;
  std::set<std::string> windows;
  std::vector<std::string> log;
  std::vector<WindowOptions> created;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> links;
  std::vector<int> exit_codes;
  std::string create_error;
  std::string failing_op;  // "show", "close", ...: that request fails with "failed <op>"

 private:
  Result<void> op(const char* name, std::string_view label) {
    std::lock_guard lk(mu);
    log.push_back(std::string(name) + ":" + std::string(label));
    // Checked before the window: with failing_op "show", show_window("main") logs "show:main" and
    // returns "failed show" even if "main" does not exist.
    if (failing_op == name) return Error{std::string("failed ") + name};
    if (!windows.count(std::string(label))) return Error{"no window " + std::string(label)};
    return {};
  }
};

// Collects the answer a task delivers later.
class LaterAnswer {
 public:
  Responder responder() {
    // The callback keeps a pointer to this object, which must outlive it.
    return [this](CommandAnswer a) {
      std::lock_guard lk(mu_);
      answers_.push_back(std::move(a));
      cv_.notify_all();
    };
  }
  // The first answer, waiting up to 20 s.
  std::optional<CommandAnswer> wait() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(20), [&] { return !answers_.empty(); })) return std::nullopt;
    // The answer stays stored, so a second wait returns the same one at once and count can reveal
    // duplicates.
    return answers_.front();
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return answers_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CommandAnswer> answers_;
};

}  // namespace velomark::test
