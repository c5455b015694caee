// The program with the browser frontend, driven over its bridge like the page does: the HUD window
// toggle answers true and false, and the shell's services answer through the same key.
#include "support/bridge_client.h"  // first: Asio wants <utility> before everything else

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/version.h"
#include "support/temp_dir.h"
#include "tray/desktop_support.h"

namespace velomark {
namespace {

using nlohmann::json;
using test::poll_until;
using test::Proc;
using test::TempDir;

const std::string kProgram = std::string(VELOMARK_BINARY_DIR) + "/velomark";

std::string from_base64(const std::string& in) {
  const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    auto v = abc.find(c);
    if (v == std::string::npos) break;  // padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

class BrowserModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "the program is not built";
    start(kProgram, {{"VELOMARK_SHELL", "browser"}});
  }

  // Starts `program` with its own data folders; `env` adds to or overrides the defaults.
  void start(const std::string& program, const std::map<std::string, std::string>& env) {
    prepare_home();
    program_ = std::make_unique<Proc>(std::vector<std::string>{program}, program_env(env), home_.file("velomark.log"));
    std::smatch m;
    ASSERT_TRUE(poll_until(
        [&] {
          log_ = test::read_file(home_.file("velomark.log"));
          return std::regex_search(log_, m,
                                   std::regex(R"(Velomark UI: http://127\.0\.0\.1:(\d+)/#key=([0-9a-f]{64}))"));
        },
        std::chrono::seconds(60)))
        << log_;
    port_ = static_cast<uint16_t>(std::stoi(m[1]));
    key_ = m[2];
    main_ = connect("main");
  }

  std::map<std::string, std::string> program_env(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> vars = {
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
        {"XDG_DATA_HOME", (home_.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
        {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
        {"XDG_RUNTIME_DIR", (home_.path() / "run").string()},
    };
    for (const auto& [k, v] : extra) vars[k] = v;
    return vars;
  }

  void prepare_home() {
    for (const char* d : {"data", "config", "cache", "run"}) std::filesystem::create_directories(home_.path() / d);
    ::chmod((home_.path() / "run").c_str(), 0700);
    test::seed_program_data(home_.path() / "data");
  }

  std::unique_ptr<test::WsClient> connect(const std::string& label) {
    auto ws = std::make_unique<test::WsClient>(port_, "/bridge?key=" + key_ + "&window=" + label,
                                               "http://127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(ws->accepted()) << ws->status();
    return ws;
  }

  // {"ok": value} or {"err": text} of one command; events in between are skipped.
  json invoke(test::WsClient& ws, const std::string& cmd, const json& args = json::object()) {
    const int id = ++next_id_;
    ws.send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    for (int i = 0; i < 200; ++i) {
      json msg = json::parse(ws.receive());
      if (msg.contains("id") && msg["id"] == id) {
        msg.erase("id");
        return msg;
      }
    }
    return json{{"err", "no answer"}};
  }

  TempDir home_;
  std::unique_ptr<Proc> program_;
  std::string log_;
  uint16_t port_ = 0;
  std::string key_;
  std::unique_ptr<test::WsClient> main_;
  int next_id_ = 0;
};

TEST_F(BrowserModeTest, ToggleOverlayAnswersTrueThenFalseAndClosesTheHudPages) {
  EXPECT_EQ(invoke(*main_, "toggle_overlay"), json({{"ok", true}}));
  // The HUD page connects, as the browser opens it.
  auto hud = connect("overlay");
  EXPECT_EQ(invoke(*main_, "toggle_overlay"), json({{"ok", false}}));
  bool asked_to_close = false;
  for (int i = 0; i < 200 && !asked_to_close; ++i) {
    json msg = json::parse(hud->receive());
    asked_to_close = msg.value("event", "") == "velomark://close-window" && msg["payload"] == "overlay";
  }
  EXPECT_TRUE(asked_to_close);
  EXPECT_TRUE(program_->running());
}

TEST_F(BrowserModeTest, CommandsAndShellServicesThroughTheBridge) {
  EXPECT_EQ(invoke(*main_, "platform"), json({{"ok", "desktop"}}));
  EXPECT_EQ(invoke(*main_, "nope"), json({{"err", "Command nope not found"}}));
  EXPECT_EQ(invoke(*main_, "open_url", {{"url", "ftp://x"}}), json({{"err", "Only web links can be opened"}}));
  EXPECT_EQ(invoke(*main_, "set_udp_ports", {{"ports", {20777, 70000}}}),
            json({{"err",
                   "invalid args `ports` for command `set_udp_ports`: invalid value: integer `70000`, expected a port "
                   "from 0 to 65535"}}));
  EXPECT_EQ(invoke(*main_, "set_close_to_tray", {{"enabled", false}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke(*main_, "cloud_status")["ok"]["connected"], false);
  EXPECT_EQ(invoke(*main_, "shell_version"), json({{"ok", kVersion}}));

  // Start with the system: an autostart entry in the user's configuration folder.
  const auto entry = home_.path() / "config" / "autostart" / "app.velomark.desktop.desktop";
  EXPECT_EQ(invoke(*main_, "shell_autostart_is_enabled"), json({{"ok", false}}));
  EXPECT_EQ(invoke(*main_, "shell_autostart_enable"), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke(*main_, "shell_autostart_is_enabled"), json({{"ok", true}}));
  const std::string text = test::read_file(entry.string());
  EXPECT_NE(text.find("Exec=\"" + std::filesystem::canonical(kProgram).string() + "\" \"--minimized\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(invoke(*main_, "shell_autostart_disable"), json({{"ok", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // The save dialog becomes a download through the page.
  json chosen = invoke(*main_, "shell_save_dialog",
                       {{"defaultPath", "velomark-spa/../lap3-91234ms.csv"},
                        {"filters", json::array({{{"name", "CSV"}, {"extensions", {"csv"}}}})}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen;
  const std::filesystem::path path = chosen["ok"].get<std::string>();
  EXPECT_EQ(path.filename(), "lap3-91234ms.csv");  // only a file name, inside the download folder
  std::ofstream(path) << "distance_m,time_ms\n0.0,0\n";
  json download = invoke(*main_, "shell_finish_download", {{"path", path.string()}});
  ASSERT_TRUE(download.contains("ok")) << download;
  EXPECT_EQ(download["ok"]["name"], "lap3-91234ms.csv");
  EXPECT_EQ(from_base64(download["ok"]["base64"].get<std::string>()), "distance_m,time_ms\n0.0,0\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  // Nothing outside the download folder is handed out.
  EXPECT_EQ(invoke(*main_, "shell_finish_download", {{"path", "/etc/passwd"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke(*main_, "shell_finish_download", {{"path", (path.parent_path() / "../x").string()}}),
            json({{"ok", nullptr}}));
}

// The window toolkit is a module for windows only: serving a browser maps none of it.
TEST_F(BrowserModeTest, MapsNoWindowToolkit) {
  EXPECT_EQ(invoke(*main_, "platform"), json({{"ok", "desktop"}}));
  const std::string maps = test::read_file("/proc/" + std::to_string(program_->pid()) + "/maps");
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* lib : {"velomark-gtk.so", "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped";
  }
}

// A program copied without its window module: a copy of the built program alone in a folder.
class WithoutWindowModuleTest : public BrowserModeTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "the program is not built";
    std::filesystem::create_directories(home_.path() / "bin");
    std::filesystem::copy_file(kProgram, lone_program());
  }
  std::string lone_program() const { return (home_.path() / "bin" / "velomark").string(); }
  std::string missing_module_error() const {
    return "cannot find the window module velomark-gtk.so (looked in " + (home_.path() / "bin").string() + " or " +
           (home_.path() / "lib" / "velomark").string() + ")";
  }
};

TEST_F(WithoutWindowModuleTest, ADisplayWithoutTheModuleFallsBackToTheBrowser) {
  // The module is looked for before the display is opened, so no X server is needed here.
  start(lone_program(), {{"DISPLAY", ":9999"}});
  EXPECT_NE(log_.find("Velomark: " + missing_module_error() + "; serving the interface to a browser instead\n"),
            std::string::npos)
      << log_;
  EXPECT_EQ(invoke(*main_, "platform"), json({{"ok", "desktop"}}));
  EXPECT_TRUE(program_->running());
}

TEST_F(WithoutWindowModuleTest, NativeWindowsAskedForWithoutTheModuleEndWithItsError) {
  prepare_home();
  Proc program({lone_program()}, program_env({{"DISPLAY", ":9999"}, {"VELOMARK_SHELL", "native"}}),
               home_.file("velomark.log"));
  const auto code = program.wait_exit(std::chrono::seconds(60));
  const std::string log = test::read_file(home_.file("velomark.log"));
  ASSERT_TRUE(code.has_value()) << log;
  EXPECT_EQ(*code, 1) << log;  // an exit, not a signal (those give 128 + its number)
  EXPECT_EQ(log, "error while running Velomark: " + missing_module_error() + "\n");
}

}  // namespace
}  // namespace velomark
