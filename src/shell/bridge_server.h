#pragma once
// The loopback HTTP + WebSocket server that carries the web interface to the windows:
//   GET /<path>                          embedded web files (no key needed)
//   GET /bridge?key=KEY&window=LABEL     WebSocket: {id, cmd, args} -> {id, ok} | {id, err}; {event, payload}
// It listens on 127.0.0.1 only, at a port the system picks.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/command.h"
#include "shell/embedded_assets.h"

namespace velomark {

struct BridgeServerOptions {
  std::span<const EmbeddedFile> assets;
  CommandHandler handler;
  std::string key;    // the per-run key every window connection must present
  uint16_t port = 0;  // 0: the system picks one
  // Sockets only: commands run on their own threads. One thread wakes once per event; with two,
  // handing a write over between them costs a second wake-up.
  int io_threads = 1;
  int command_threads = 4;
};

class BridgeServer {
 public:
  static Result<std::unique_ptr<BridgeServer>> start(BridgeServerOptions options);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  uint16_t port() const;
  const std::string& key() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;

  // Sends {"event": event, "payload": payload_json} to every connected window. Never blocks; a window
  // that falls far behind loses events rather than holding up the others.
  void emit(std::string_view event, std::string_view payload_json);
  // Whether emit(event) would reach a connection now.
  bool has_listener(std::string_view event) const;
  // The same, only to the connections of one window label.
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json);
  // The number of open window connections, in all or of one label.
  size_t connection_count() const;
  size_t connection_count(std::string_view label) const;

  // Closes the listener and every connection; waits for the server's threads.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds the {"event":..,"payload":..} text; the payload is copied as it is.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace velomark
