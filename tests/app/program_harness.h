#pragma once
// Starting the built program as a user would, in the browser frontend, with data folders of its
// own, and talking to it over the window bridge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

#include "db/database.h"
#include "support/bridge_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/udp.h"

namespace velomark::test {

inline const std::string kProgram = std::string(VELOMARK_BINARY_DIR) + "/velomark";

// Where the program keeps its database when its XDG folders are under `dir`.
inline std::filesystem::path program_data_dir(const TempDir& dir) {
  return dir.path() / "data" / "app.velomark.desktop";
}

// XDG folders under `dir`, the browser frontend, no display; `extra` entries are added.
inline std::map<std::string, std::string> program_env(const TempDir& dir,
                                                      const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> env{
      {"XDG_DATA_HOME", (dir.path() / "data").string()},
      {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
      {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
      {"XDG_RUNTIME_DIR", dir.path().string()},
      {"VELOMARK_SHELL", "browser"},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
  };
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// Creates the program's database under `dir` with the given UDP ports setting ("0": the system
// picks, so parallel runs do not collide). Answers the database path.
inline std::string create_program_db(const TempDir& dir, const std::string& udp_ports) {
  std::filesystem::create_directories(program_data_dir(dir));
  const auto path = (program_data_dir(dir) / "velomark.sqlite").string();
  auto db = open_database(path);
  if (!db.ok()) throw std::runtime_error(db.error());
  db->exec("INSERT INTO settings (key, value) VALUES ('udp_ports', '" + udp_ports + "')");
  return path;
}

// Where the running program serves its UI, from its line "Velomark UI: http://127.0.0.1:<port>/#key=<key>".
struct ProgramUi {
  std::uint16_t port = 0;
  std::string key;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string bridge_target(const std::string& window = "main") const {
    return "/bridge?key=" + key + "&window=" + window;
  }
};

// Waits for the UI line; fails the test when none comes or it is malformed.
// Use as ASSERT_NO_FATAL_FAILURE(wait_for_ui(program, ui)).
inline void wait_for_ui(ChildProcess& program, ProgramUi& ui) {
  using namespace std::chrono_literals;
  auto line = program.wait_for_line("Velomark UI: ", 60s);
  ASSERT_TRUE(line.has_value()) << "stdout: " << program.out() << "\nstderr: " << program.err();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(Velomark UI: http://127\.0\.0\.1:(\d+)/#key=([0-9a-f]{64}))")))
      << *line;
  ui.port = static_cast<std::uint16_t>(std::stoi(m[1]));
  ui.key = m[2];
}

// Reads the window's messages until a status says the program listens on UDP `port` (its reader
// binds a moment after start); false when none says so within a minute.
inline bool wait_for_udp_bound(WsClient& ws, std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const auto msg = nlohmann::json::parse(ws.receive());
    if (msg.value("event", "") != "velomark://status") continue;
    for (const auto& p : msg["payload"]["bound"])
      if (p == port) return true;
  }
  return false;
}

// The program started with a UDP port of its own to receive games on, under a folder of its own.
struct UdpProgram {
  TempDir dir;
  const std::uint16_t udp_port = free_udp_port();
  const std::string db_path = create_program_db(dir, std::to_string(udp_port));
  ChildProcess program{kProgram, {}, program_env(dir)};
  ProgramUi ui;
  std::optional<WsClient> ws;  // the bridge to the main window, once open
};

// Waits for the UI and opens the bridge to the main window.
// Use as ASSERT_NO_FATAL_FAILURE(open_bridge(p)).
inline void open_bridge(UdpProgram& p) {
  ASSERT_NO_FATAL_FAILURE(wait_for_ui(p.program, p.ui));
  p.ws.emplace(p.ui.port, p.ui.bridge_target(), p.ui.origin());
  ASSERT_TRUE(p.ws->accepted());
}

// Sends command `cmd` with id `id` and answers its reply, skipping the events that arrive first;
// empty when no reply comes within `max_messages` messages (status events come once a second).
inline std::string bridge_command(WsClient& ws, int id, const std::string& cmd, int max_messages,
                                  const std::string& args = "{}") {
  ws.send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  for (int i = 0; i < max_messages; ++i) {
    std::string m = ws.receive();
    if (m.rfind(prefix, 0) == 0) return m;
  }
  return {};
}

}  // namespace velomark::test
