#pragma once
// An application handle that records what the code under test tells the window, the tray and the
// browser, for the tests to read back or wait for.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"

namespace velomark::test {

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back({std::string(event), std::string(payload)});
    }
    cv_.notify_all();
  }
  // Events that no window listens to: has_listener answers false for them.
  void set_unlistened(std::vector<std::string> events) {
    std::lock_guard lk(mu_);
    unlistened_ = std::move(events);
  }
  bool has_listener(std::string_view event) override {
    std::lock_guard lk(mu_);
    return std::find(unlistened_.begin(), unlistened_.end(), event) == unlistened_.end();
  }
  void set_tray_tooltip(std::string_view text) override {
    std::lock_guard lk(mu_);
    tooltips_.emplace_back(text);
  }
  // Records the link instead of starting a browser.
  Result<void> open_link(std::string_view url) override {
    std::lock_guard lk(mu_);
    opened_.emplace_back(url);
    return {};
  }

  // The events so far, all or those called `name`.
  std::vector<Event> events(std::string_view name = {}) const {
    std::lock_guard lk(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  size_t count() const {
    std::lock_guard lk(mu_);
    return events_.size();
  }
  // Whether `n` events have come within `timeout`.
  bool wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return events_.size() >= n; });
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }
  std::vector<std::string> tooltips() const {
    std::lock_guard lk(mu_);
    return tooltips_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lk(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> opened_;
  std::vector<std::string> unlistened_;
};

}  // namespace velomark::test
