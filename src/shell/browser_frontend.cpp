// The frontend for a plain browser: the program prints addresses; windows are the connected pages.
#include <condition_variable>
#include <mutex>
#include <set>

#include "common/event_names.h"
#include "common/json_writer.h"
#include "shell/window.h"

namespace velomark {

namespace {

// A window here is only a label: create_window() records it, and it exists while it is recorded or
// while a page is connected under it. Callbacks are called with `mu_` released, so they may call
// back into this object.
class BrowserFrontend final : public Frontend {
 public:
  explicit BrowserFrontend(FrontendContext ctx) : ctx_(std::move(ctx)) {}

  std::string_view name() const override { return "browser"; }

  Result<void> create_window(const WindowOptions& options) override {
    // Checked before the lock is taken, because has_window() locks `mu_` itself and the mutex is
    // not recursive.
    if (has_window(options.label)) return Error{"a window labelled " + options.label + " already exists"};
    std::lock_guard lk(mu_);
    opening_.insert(options.label);
    return {};
  }

  bool has_window(std::string_view label) const override {
    {
      std::lock_guard lk(mu_);
      // A created label counts at once, before its page has connected.
      if (opening_.count(std::string(label))) return true;
    }
    return ctx_.page_count && ctx_.page_count(label) > 0;
  }

  // A browser tab cannot be shown, hidden or focused from here.
  Result<void> show_window(std::string_view label) override { return exists(label); }
  // Like show_window(), this and the next three change nothing: they succeed for a known label and
  // fail for an unknown one.
  Result<void> hide_window(std::string_view label) override { return exists(label); }
  Result<void> unminimize_window(std::string_view label) override { return exists(label); }
  Result<void> focus_window(std::string_view label) override { return exists(label); }
  Result<void> start_window_drag(std::string_view label) override { return exists(label); }

  Result<void> close_window(std::string_view label) override {
    if (auto e = exists(label); !e) return e;
    CloseRequestHandler handler;
    {
      std::lock_guard lk(mu_);
      handler = close_handler_;
    }
    // A refusal by the handler is still reported as success; the label stays and no event is sent.
    if (handler && !handler(std::string(label))) return {};
    {
      std::lock_guard lk(mu_);
      // The label may still exist after this: has_window() stays true until its last page
      // disconnects.
      opening_.erase(std::string(label));
    }
    // The label comes from the window's own connection: any text.
    std::string payload;
    append_json_string(payload, label);
    if (ctx_.emit_to) ctx_.emit_to(label, kEventCloseWindow, payload);
    return {};
  }

  Result<std::optional<std::string>> save_file_dialog(const SaveDialogOptions&) override {
    return Error{"This shell has no file dialogs"};
  }

  void set_close_request_handler(CloseRequestHandler handler) override {
    std::lock_guard lk(mu_);
    close_handler_ = std::move(handler);
  }

  int run() override {
    std::unique_lock lk(mu_);
    // The predicate also covers an exit() that came before run(): the wait then returns at once.
    cv_.wait(lk, [&] { return exit_code_.has_value(); });
    return *exit_code_;
  }

  void exit(int code) override {
    {
      std::lock_guard lk(mu_);
      // The first code wins: after exit(3) and then exit(0), run() returns 3.
      if (!exit_code_) exit_code_ = code;
    }
    cv_.notify_all();
  }

 private:
  Result<void> exists(std::string_view label) const {
    if (!has_window(label)) return Error{"no window labelled " + std::string(label)};
    return {};
  }

  FrontendContext ctx_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Labels created and not yet closed; a page connecting does not remove its label.
  std::set<std::string> opening_;
  CloseRequestHandler close_handler_;
  std::optional<int> exit_code_;
};

}  // namespace

std::unique_ptr<Frontend> make_browser_frontend(FrontendContext ctx) {
  return std::make_unique<BrowserFrontend>(std::move(ctx));
}

}  // namespace velomark
