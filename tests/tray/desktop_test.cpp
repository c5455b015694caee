// The program on a virtual X server with its own session bus: the HUD window, closing to the tray,
// the tray's clicks and menu, the second start and "Quit Velomark".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"
#include "tray/desktop_support.h"

namespace velomark {
namespace {

using test::poll_until;
using test::Proc;
using test::TempDir;
using test::XServer;

const std::string kProgram = std::string(VELOMARK_BINARY_DIR) + "/velomark";

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/dbus-daemon") ||
        !std::filesystem::exists("/usr/bin/gdbus") || !std::filesystem::exists(kProgram))
      return;
    dir_ = new TempDir();
    const std::string xlog = dir_->file("xvfb.log"), blog = dir_->file("bus.log");
    xvfb_ =
        new Proc({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, xlog);
    bus_ = new Proc({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, blog);
    // The display number on a line of its own (warnings may come before it).
    poll_until([&] {
      std::istringstream lines(test::read_file(xlog));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof()) {
          display_ = ":" + line;
          return true;
        }
      }
      return false;
    });
    poll_until([&] {
      std::string a = test::read_file(blog);
      auto nl = a.find('\n');
      if (a.rfind("unix:", 0) != 0 || nl == std::string::npos) return false;
      bus_address_ = a.substr(0, nl);
      return true;
    });
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    delete bus_;
    delete dir_;
  }

  void SetUp() override {
    if (display_.empty() || bus_address_.empty()) GTEST_SKIP() << "needs Xvfb, dbus-daemon, gdbus and the program";
    x_ = std::make_unique<XServer>(display_);
    ASSERT_TRUE(x_->ok());
    for (const char* d : {"data", "config", "cache", "run"}) std::filesystem::create_directories(home_.path() / d);
    ::chmod((home_.path() / "run").c_str(), 0700);
    test::seed_program_data(home_.path() / "data");
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"XDG_RUNTIME_DIR", (home_.path() / "run").string()},
            {"VELOMARK_SHELL", "native"}};
  }
  std::unique_ptr<Proc> start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), kProgram);
    return std::make_unique<Proc>(args, env(), home_.file("velomark.log"));
  }
  std::string log() const { return test::read_file(home_.file("velomark.log")); }

  // Runs gdbus against the program's tray; true when the call succeeded.
  bool tray_call(pid_t pid, const std::vector<std::string>& call_args) {
    std::vector<std::string> argv = {"/usr/bin/gdbus", "call",
                                     "--address",      bus_address_,
                                     "--dest",         "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"};
    argv.insert(argv.end(), call_args.begin(), call_args.end());
    const std::string out = home_.file("gdbus.log");
    std::filesystem::remove(out);
    Proc p(argv, {}, out);
    auto code = p.wait_exit(std::chrono::seconds(20));
    if (code && *code == 0) return true;
    last_call_ = "gdbus " + (code ? "ended with " + std::to_string(*code) : std::string("still running")) + ": " +
                 test::read_file(out) + "\nprogram " + (program_alive(pid) ? "running" : "gone") + ", its output:\n" +
                 log();
    return false;
  }
  bool tray_ready(pid_t pid) {
    return tray_call(pid, {"--object-path", "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Peer.Ping"});
  }
  bool menu_click(pid_t pid, int item) {
    return tray_call(pid, {"--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
                           std::to_string(item), "clicked", "<''>", "0"});
  }
  bool left_click(pid_t pid) {
    return tray_call(
        pid, {"--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"});
  }
  // Alive and not a zombie that nobody has reaped yet.
  static bool program_alive(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }
  bool shown(const std::string& title) { return x_->find(title).has_value(); }
  // Shown and given the focus: the last step of bringing the main window back, so the program
  // has finished with it. A window closed before that step would be shown again by it.
  bool in_front(const std::string& title) {
    auto w = x_->find(title);
    return w && x_->input_focus() == w->id;
  }

  static inline TempDir* dir_ = nullptr;
  static inline Proc* xvfb_ = nullptr;
  static inline Proc* bus_ = nullptr;
  static inline std::string display_;
  static inline std::string bus_address_;
  TempDir home_;
  std::unique_ptr<XServer> x_;
  std::string last_call_;  // why the last failed D-Bus call failed
};

// Menu item ids on the bus: 1 "Open Velomark", 2 "Toggle HUD overlay", 3 separator, 4 "Quit Velomark".
constexpr int kOpen = 1, kHud = 2, kQuit = 4;

TEST_F(DesktopTest, HudWindowCloseToTrayAndQuit) {
  auto program = start();
  ASSERT_TRUE(poll_until([&] { return in_front("Velomark"); }, std::chrono::seconds(60))) << log();
  ASSERT_TRUE(poll_until([&] { return tray_ready(program->pid()); })) << log();
  // The window came from the window module next to the program.
  const std::string maps = test::read_file("/proc/" + std::to_string(program->pid()) + "/maps");
  EXPECT_NE(maps.find(std::string(VELOMARK_BINARY_DIR) + "/velomark-gtk.so"), std::string::npos);

  // "Toggle HUD overlay" opens the HUD window with its size and properties.
  ASSERT_TRUE(menu_click(program->pid(), kHud)) << last_call_;
  ASSERT_TRUE(poll_until([&] { return shown("Velomark HUD"); })) << log();
  auto hud = x_->find("Velomark HUD");
  EXPECT_EQ(hud->width, 460);
  EXPECT_EQ(hud->height, 200);
  auto state = x_->net_wm_state(hud->id);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  EXPECT_EQ(x_->motif_decorations(hud->id), 0);
  // ... and again closes it.
  ASSERT_TRUE(menu_click(program->pid(), kHud)) << last_call_;
  ASSERT_TRUE(poll_until([&] { return !x_->find("Velomark HUD", false); })) << log();

  // Closing the main window with close-to-tray on (the default) hides it; the program runs on.
  auto main_window = x_->find("Velomark");
  x_->request_close(main_window->id);
  ASSERT_TRUE(poll_until([&] { return !shown("Velomark"); })) << log();
  EXPECT_TRUE(x_->find("Velomark", false).has_value());  // hidden, not destroyed
  EXPECT_TRUE(tray_ready(program->pid())) << last_call_;

  // A left click on the tray icon brings it back; so does "Open Velomark".
  ASSERT_TRUE(left_click(program->pid())) << last_call_;
  ASSERT_TRUE(poll_until([&] { return in_front("Velomark"); })) << log();
  x_->request_close(x_->find("Velomark")->id);
  ASSERT_TRUE(poll_until([&] { return !shown("Velomark"); }));
  ASSERT_TRUE(menu_click(program->pid(), kOpen)) << last_call_;
  ASSERT_TRUE(poll_until([&] { return in_front("Velomark"); })) << log();

  // "Quit Velomark" ends the program with exit code 0, here with the main window hidden.
  x_->request_close(x_->find("Velomark")->id);
  ASSERT_TRUE(poll_until([&] { return !shown("Velomark"); }));
  ASSERT_TRUE(menu_click(program->pid(), kQuit)) << last_call_;
  auto code = program->wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << log();
  EXPECT_EQ(*code, 0) << log();
}

TEST_F(DesktopTest, TheHudWindowShowsItsPageAndItsCloseButtonClosesIt) {
  auto program = start();
  ASSERT_TRUE(poll_until([&] { return shown("Velomark"); }, std::chrono::seconds(60))) << log();
  ASSERT_TRUE(poll_until([&] { return tray_ready(program->pid()); })) << log();
  ASSERT_TRUE(menu_click(program->pid(), kHud));
  ASSERT_TRUE(poll_until([&] { return shown("Velomark HUD"); })) << log();
  const ::Window hud = x_->find("Velomark HUD")->id;

  // The page draws its waiting text in light grey on the dark card; an empty view has none.
  ASSERT_TRUE(poll_until([&] { return x_->bright_pixels(hud, 110) > 150; }, std::chrono::seconds(60))) << log();
  // For a person to look at: the screen where the HUD lies (a window with an alpha channel reads
  // back as black on its own, so the picture is cut from the screen).
  if (auto at = x_->screen_position(hud)) {
    const auto shot = std::filesystem::path(VELOMARK_BINARY_DIR) / "artifacts" / "hud-native.png";
    std::filesystem::create_directories(shot.parent_path());
    const std::string cmd = "DISPLAY=" + display_ + " import -window root -crop 460x200+" + std::to_string(at->first) +
                            "+" + std::to_string(at->second) + " " + shot.string() + " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
  }

  if (!x_->can_click()) GTEST_SKIP() << "libXtst is missing: cannot click the close button";
  // The close button sits in the top right corner of the 460 x 200 card. A click that comes while
  // the page is still connecting its bridge is repeated.
  bool closed = false;
  int attempts = 0;
  for (; attempts < 4 && !closed; ++attempts) {
    ASSERT_TRUE(x_->click(hud, 460 - 20, 20));
    closed = poll_until([&] { return !x_->find("Velomark HUD", false); }, std::chrono::seconds(8));
  }
  std::printf("HUD closed after %d click(s)\n", attempts);
  ASSERT_TRUE(closed) << log();
  // Only the HUD closed: the program and its main window go on.
  EXPECT_TRUE(program->running());
  EXPECT_TRUE(shown("Velomark"));
}

TEST_F(DesktopTest, ASecondStartEndsWithZeroAndBringsTheHiddenWindowBack) {
  auto program = start({"--minimized"});
  ASSERT_TRUE(poll_until([&] { return tray_ready(program->pid()); }, std::chrono::seconds(60))) << log();
  // Started minimized: the tray is there (start-up has finished), the main window is not shown.
  EXPECT_FALSE(shown("Velomark")) << log();

  const auto t0 = std::chrono::steady_clock::now();
  auto second = start({"--minimized"});
  auto code = second->wait_exit(std::chrono::seconds(30));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  std::printf("second start ended after %lld ms\n", static_cast<long long>(took.count()));

  // "--minimized" of the second start has no effect on the running one.
  ASSERT_TRUE(poll_until([&] { return in_front("Velomark"); })) << log();
  EXPECT_TRUE(program->running());
  ASSERT_TRUE(menu_click(program->pid(), kQuit)) << last_call_;
  EXPECT_EQ(program->wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace velomark
