// The tray's icon and menu, the close-to-tray rule, the HUD window and the second start, against a
// recording application handle and a fake tray backend.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "tray/windows.h"

namespace velomark {
namespace {

using test::FakeApp;

// Stands in for the desktop's tray: it keeps the spec and the handlers it is given, so a test can
// read the menu and fire clicks itself. Both are stored even when `fail` makes build() return an
// error.
class FakeTray : public TrayBackend {
 public:
  Result<void> build(const TraySpec& s, TrayHandlers h) override {
    ++builds;
    spec = s;
    handlers = std::move(h);
    if (!fail.empty()) return Error{fail};
    return {};
  }
  void set_tooltip(std::string_view text) override { tooltip = std::string(text); }

  int builds = 0;
  TraySpec spec;
  TrayHandlers handlers;
  std::string tooltip;
  std::string fail;
};

// Sets up the tray on the fakes before each test. Posted tasks are only queued, which lets a test
// see that something was deferred before it calls run_tasks().
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_->windows = {"main"};
    ASSERT_TRUE(
        setup_tray(app_, tray_, std::nullopt, [this](std::function<void()> t) { tasks_.push_back(std::move(t)); }));
  }
  void click(TrayIconEvent::Kind kind, TrayButton button, TrayButtonState state) {
    tray_.handlers.on_icon(TrayIconEvent{kind, button, state});
  }
  void run_tasks() {
    // Empties the queue before running it, so a task that posts another one does not change the
    // vector being walked; the new task waits for the next call.
    auto tasks = std::exchange(tasks_, {});
    for (auto& t : tasks) t();
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  FakeTray tray_;
  std::vector<std::function<void()>> tasks_;
};

// The vectors are compared whole, so the order of the three requests counts too.
const std::vector<std::string> kShowSequence = {"show:main", "unminimize:main", "focus:main"};

TEST_F(TrayTest, IdTooltipAndMenuInOrder) {
  EXPECT_EQ(tray_.builds, 1);
  EXPECT_EQ(tray_.spec.id, "velomark");
  // \xC2\xB7 is the middle dot in UTF-8.
  EXPECT_EQ(tray_.spec.tooltip, "Velomark \xC2\xB7 waiting for telemetry");
  // A left click is reserved for showing the main window, so it must not open the menu as well.
  EXPECT_FALSE(tray_.spec.menu_on_left_click);
  EXPECT_FALSE(tray_.spec.icon.has_value());
  // An ASSERT, because the indexing below needs all four entries.
  ASSERT_EQ(tray_.spec.menu.size(), 4u);
  const auto& m = tray_.spec.menu;
  EXPECT_EQ(m[0].id, "open");
  EXPECT_EQ(m[0].text, "Open Velomark");
  EXPECT_EQ(m[1].id, "hud");
  EXPECT_EQ(m[1].text, "Toggle HUD overlay");
  EXPECT_TRUE(m[2].separator);
  EXPECT_EQ(m[3].id, "quit");
  EXPECT_EQ(m[3].text, "Quit Velomark");
  for (const auto& e : m) EXPECT_TRUE(e.enabled);
}

// The first seven events each differ from a left button release in kind, button or state, and
// together must leave the log empty. Reacting to both Down and Up would show the window twice for
// one click.
TEST_F(TrayTest, OnlyALeftButtonReleaseShowsTheMainWindow) {
  using K = TrayIconEvent::Kind;
  click(K::Click, TrayButton::Left, TrayButtonState::Down);
  click(K::Click, TrayButton::Right, TrayButtonState::Up);
  click(K::Click, TrayButton::Middle, TrayButtonState::Up);
  click(K::DoubleClick, TrayButton::Left, TrayButtonState::Up);
  click(K::Enter, TrayButton::Left, TrayButtonState::Up);
  click(K::Move, TrayButton::Left, TrayButtonState::Up);
  click(K::Leave, TrayButton::Left, TrayButtonState::Up);
  EXPECT_TRUE(app_->take_log().empty());

  click(K::Click, TrayButton::Left, TrayButtonState::Up);
  EXPECT_EQ(app_->take_log(), kShowSequence);
}

// The failing "show" is still logged by the fake, and the two requests after it must follow all
// the same.
TEST_F(TrayTest, ShowGoesOnWhenOneRequestFails) {
  app_->failing_op = "show";
  click(TrayIconEvent::Kind::Click, TrayButton::Left, TrayButtonState::Up);
  EXPECT_EQ(app_->take_log(), kShowSequence);
}

TEST_F(TrayTest, WithoutAMainWindowShowDoesNothing) {
  app_->windows.clear();
  tray_.handlers.on_menu("open");
  EXPECT_TRUE(app_->take_log().empty());
}

TEST_F(TrayTest, MenuItems) {
  // take_log() also empties the log, so each expectation covers only what happened since the one
  // before.
  tray_.handlers.on_menu("open");
  EXPECT_EQ(app_->take_log(), kShowSequence);

  // The HUD toggle runs as a task, never inside the menu handler.
  tray_.handlers.on_menu("hud");
  EXPECT_TRUE(app_->take_log().empty());
  ASSERT_EQ(tasks_.size(), 1u);
  run_tasks();
  EXPECT_EQ(app_->take_log(), std::vector<std::string>{"create:overlay"});
  // The overlay now exists, so the same menu item closes it.
  tray_.handlers.on_menu("hud");
  run_tasks();
  EXPECT_EQ(app_->take_log(), std::vector<std::string>{"close:overlay"});
  // Its failure is dropped.
  app_->create_error = "no display";
  // With the overlay closed, this toggle tries to create it and hits create_error. The test only
  // asks that the task returns normally.
  tray_.handlers.on_menu("hud");
  run_tasks();

  // Ids are matched exactly: neither another case nor an empty id may end the program.
  tray_.handlers.on_menu("Quit");
  tray_.handlers.on_menu("");
  EXPECT_TRUE(app_->exit_codes.empty());
  tray_.handlers.on_menu("quit");
  EXPECT_EQ(app_->exit_codes, std::vector<int>{0});
}

TEST(TraySetup, ABackendFailureIsReturned) {
  auto app = std::make_shared<FakeApp>();
  FakeTray tray;
  tray.fail = "no tray";
  auto r = setup_tray(app, tray, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no tray");
}

struct CloseCase {
  const char* label;
  // 1 and 0 are close-to-tray on and off; -1 passes a null pointer in place of the flag.
  int flag;  // -1: no application state yet
  CloseDecision decision;
  bool hidden;
};

// Preventing the close and hiding the window go together: each row expects both or neither. "Main"
// and "main " check that the label is compared exactly.
TEST(MainWindowClose, HidesOnlyTheMainWindowWithCloseToTrayOn) {
  const CloseCase cases[] = {
      {"main", 1, CloseDecision::Prevent, true},   {"main", 0, CloseDecision::Allow, false},
      {"main", -1, CloseDecision::Allow, false},   {"overlay", 1, CloseDecision::Allow, false},
      {"overlay", 0, CloseDecision::Allow, false}, {"Main", 1, CloseDecision::Allow, false},
      {"main ", 1, CloseDecision::Allow, false},
  };
  for (const auto& c : cases) {
    // A new application for each row keeps the log free of requests from earlier rows.
    FakeApp app;
    app.windows = {"main", "overlay"};
    std::atomic<bool> flag{c.flag == 1};
    auto d = on_main_window_close(app, c.label, c.flag < 0 ? nullptr : &flag);
    EXPECT_EQ(d, c.decision) << c.label << " " << c.flag;
    EXPECT_EQ(app.take_log(), c.hidden ? std::vector<std::string>{"hide:main"} : std::vector<std::string>{})
        << c.label << " " << c.flag;
  }
}

TEST(HudWindow, HasExactlyItsProperties) {
  const WindowOptions w = hud_window_options();
  EXPECT_EQ(w.label, "overlay");
  EXPECT_EQ(w.page, "overlay");
  EXPECT_EQ(w.title, "Velomark HUD");
  EXPECT_EQ(w.width, 460);
  EXPECT_EQ(w.height, 200);
  EXPECT_EQ(w.min_width, 320);
  EXPECT_EQ(w.min_height, 140);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);

  const WindowOptions m = main_window_options();
  EXPECT_EQ(m.title, "Velomark");
  EXPECT_EQ(m.page, "index.html");
  EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(m.min_width, m.min_height), std::make_pair(1100, 700));
  EXPECT_TRUE(m.decorations);
  EXPECT_FALSE(m.always_on_top);
  EXPECT_FALSE(m.skip_taskbar);
}

// The returned value tells the new state: true when the overlay was opened, false when it was
// closed.
TEST(HudWindow, ToggleOpensThenClosesAndReportsFailures) {
  FakeApp app;
  auto first = toggle_overlay(app);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  auto second = toggle_overlay(app);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(app.take_log(), (std::vector<std::string>{"create:overlay", "close:overlay"}));

  // The second toggle closed the overlay, so this one takes the create path and returns its error.
  app.create_error = "cannot open display";
  auto failed = toggle_overlay(app);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot open display");

  app.create_error.clear();
  // Opens the overlay again, since only an open one leads the next toggle to the failing close.
  ASSERT_TRUE(toggle_overlay(app).ok());
  app.failing_op = "close";
  auto close_failed = toggle_overlay(app);
  ASSERT_FALSE(close_failed.ok());
  EXPECT_EQ(close_failed.error(), "failed close");
}

// The running program shows its window even though the second start asked for "--minimized"; the
// working directory has no effect either.
TEST(SecondInstance, BringsTheMainWindowBackAndIgnoresItsArguments) {
  FakeApp app;
  app.windows = {"main"};
  on_second_instance(app, {"/usr/bin/velomark", "--minimized"}, "/home/driver");
  EXPECT_EQ(app.take_log(), kShowSequence);
}

}  // namespace
}  // namespace velomark
