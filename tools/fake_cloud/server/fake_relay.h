#pragma once
// A scriptable stand-in for the cloud's live relay: WebSocket on an ephemeral 127.0.0.1 port, plus
// an "other host" listener that records whatever reaches it. Every opening request, every message a
// client sends (with its arrival time) and how each connection ended are recorded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velomark::fake {

struct RelayHandshake {
  int64_t at_ms = 0;
  std::string listener;  // "main" or "other"
  std::string target;    // "/api/live/u1?role=source"
  std::optional<std::string> authorization;
};

struct RelayMessage {
  int64_t at_ms = 0;
  std::string role;
  std::string text;
};

enum class RelayEnd { CloseFrame, Drop };

// What the relay does with the next opening request (scripted answers are used once each, in order).
struct RelayAnswer {
  enum class Kind { Accept, Refuse, Redirect, AcceptThenClose, Silence } kind = Kind::Accept;
  int status = 401;        // Refuse
  std::string location{};  // Redirect
};

class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::string url() const;        // "http://127.0.0.1:PORT", a cloud base URL
  std::string other_url() const;  // another listener that must never see a token
  uint16_t port() const;

  // "Bearer " + token is required; anything else is refused with 401. Empty: any.
  void require_token(std::string token);
  void script(RelayAnswer answer, int times = 1);
  // Scripted like the others: accept, send `text` as one message, then close.
  void script_send_close(std::string text, int times = 1);
  // The count sent to every source on arrival and now.
  void set_viewers(uint32_t count);
  // Relay mode: sources get the number of connected viewers, viewers get the sources' frames and
  // {"type":"source","online":..} when a source comes or goes.
  void set_relay_mode(bool on);
  // Sends a text to every connected viewer / source.
  void push_to_viewers(const std::string& text);
  void push_to_sources(const std::string& text);
  // Closes every connected viewer with a close frame.
  void close_viewers();

  std::vector<RelayHandshake> handshakes() const;
  std::vector<RelayMessage> messages() const;
  std::vector<RelayEnd> ends() const;
  size_t other_connections() const;
  size_t open_connections(const std::string& role) const;

  // Waits until `pred` holds (checked on every change and every 20 ms); false on time-out.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      wait_change(std::chrono::milliseconds(20));
    }
    return true;
  }

  struct Impl;

 private:
  void wait_change(std::chrono::milliseconds max) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velomark::fake
