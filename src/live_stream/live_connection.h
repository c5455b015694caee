#pragma once
// One WebSocket connection to the live relay, owned by the one plain thread that opened it.
// Beast stays inside live_connection.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velomark {

// Bounds of a connection. The opening (connect, TLS, upgrade) and every send are bounded so that a
// relay that accepts and then goes silent cannot hold a live thread.
struct LiveTimeouts {
  std::chrono::milliseconds receive{50};
  std::chrono::milliseconds open{10'000};
  std::chrono::milliseconds send{10'000};
  // Time given to a close frame to leave; the relay's reply is not waited for.
  std::chrono::milliseconds close_flush{200};

  // The defaults; VELOMARK_LIVE_OPEN_TIMEOUT_MS shortens the opening bound for tests.
  static LiveTimeouts from_env();
};

struct LiveReceive {
  enum class Kind { Text, OtherData, Timeout, Closed, Failed };
  Kind kind = Kind::Timeout;
  std::string text;  // Text: the message; Failed: what went wrong
};

class LiveConnection {
 public:
  struct Impl;
  explicit LiveConnection(std::unique_ptr<Impl> impl);
  // Releasing without close() is a drop: no close frame.
  ~LiveConnection();
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  // Waits at most the receive time-out for the next message (pings and pongs count as OtherData).
  LiveReceive receive();
  // One text message, written at once.
  Result<void> send_text(std::string_view text);
  // A close frame without a status code, given a moment to leave; errors ignored.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::string_view kInvalidToken = "invalid token";

// The largest relay message read: a telemetry frame takes a few kilobytes, so a larger message is
// refused (the connection fails with kLiveMessageTooBig) rather than held in memory.
inline constexpr size_t kLiveMessageMaxBytes = 1 << 20;
inline constexpr std::string_view kLiveMessageTooBig = "the live relay sent a message larger than 1 MiB";

// Opens a connection to live_ws_url(base_url, account_id, role) with "Authorization: Bearer <token>".
// Redirects (at most three) are followed only to the same scheme, host and port; plain ws:// only
// to loopback hosts. No proxy.
Result<std::unique_ptr<LiveConnection>> live_connect(std::string_view base_url, std::string_view token,
                                                     std::string_view account_id, std::string_view role,
                                                     const LiveTimeouts& timeouts = LiveTimeouts::from_env());

}  // namespace velomark
