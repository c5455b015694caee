// The command table, dispatch, and the bodies that belong to the dispatcher.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_status.h"
#include "commands/all_commands.h"
#include "commands/dispatcher_support.h"
#include "common/task_runtime.h"
#include "core/live_values.h"
#include "core/sync_wake.h"
#include "db/settings.h"

namespace velomark {
namespace {

using nlohmann::json;
using test::FakeApp;
using test::LaterAnswer;
using test::TempDir;

// Sets up the full set of command bodies over a real database, a fake app and a task runtime.
// Clearing registered_ makes the dispatcher see no state, as before the state is registered. The
// live viewer is replaced by a function that only records what it was started with; tests read
// those records under viewer_mu_, because the call may come from another thread.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    state_ = test::make_state(dir_, app_);
    // The getter reads registered_ each time it is called, so a test can clear the flag after
    // construction and still affect its next command.
    dispatcher_ = std::make_shared<Dispatcher>(
        app_, [this] { return registered_ ? state_ : nullptr; }, &runtime_);
    CommandOptions options;
    options.live_viewer = [this](std::shared_ptr<AppHandle>, CloudStatePtr cloud, uint64_t generation) {
      std::lock_guard lk(viewer_mu_);
      viewer_generations_.push_back(generation);
      viewer_cloud_ = cloud;
    };
    register_all_commands(*dispatcher_, options);
    handler_ = make_command_handler(dispatcher_);
  }

  // The answer of a request, waiting for a task's answer when the request was moved into one.
  CommandAnswer call(const std::string& cmd, const std::string& args = "{}") {
    LaterAnswer later;
    auto now = handler_(CommandRequest{"main", cmd, json::parse(args)}, later.responder());
    // A command that runs at once answers through the return value and leaves the responder alone.
    // One moved into a task returns nothing here and answers through the responder.
    if (now) return *now;
    auto a = later.wait();
    EXPECT_TRUE(a.has_value()) << cmd << " never answered";
    return a ? *a : CommandAnswer::error("no answer");
  }

  std::optional<std::string> setting(std::string_view key) {
    auto g = state_->db->lock();
    return get_setting(g->conn(), key);
  }
  // Gives -1 for a missing row, which is neither a real time nor the 1 that tests write to
  // backdate a row.
  int64_t setting_updated_at(std::string_view key) {
    auto g = state_->db->lock();
    auto st = g->conn().prepare("SELECT updated_at FROM settings WHERE key = ?1");
    // SQLite counts parameters from 1 and result columns from 0.
    st.bind(1, key);
    return st.step() ? st.column_int64(0) : -1;
  }
  void exec(std::string_view sql) {
    auto g = state_->db->lock();
    g->conn().exec(sql);
  }

  // Declared first and so destroyed last, because state_ keeps a database file open in it.
  TempDir dir_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  AppStatePtr state_;
  bool registered_ = true;
  TaskRuntime runtime_;
  std::shared_ptr<Dispatcher> dispatcher_;
  CommandHandler handler_;
  std::mutex viewer_mu_;
  // One generation for each viewer started, in the order of starting.
  std::vector<uint64_t> viewer_generations_;
  CloudStatePtr viewer_cloud_;
};

TEST(CommandTable, OnlyTheCommandsThatWaitLongRunAsTasks) {
  // A set, so the comparison does not depend on the order of the table. Moving a command into or
  // out of task mode has to be matched in the list below.
  std::set<std::string_view> tasks;
  for (const auto& c : kCommandTable)
    if (c.mode == CommandMode::Task) tasks.insert(c.name);
  EXPECT_EQ(tasks, (std::set<std::string_view>{"toggle_overlay", "cloud_link", "cloud_disconnect", "set_cloud_url",
                                               "cloud_request", "cloud_share_lap", "shell_update_check",
                                               "shell_update_install", "shell_restart", "shell_save_dialog"}));
}

TEST_F(DispatcherTest, EveryTableNameIsHandledAndAnswersExactlyOnce) {
  // Keeps each task's answer object alive beyond its turn of the loop, since the task may answer
  // much later. They are held by pointer so that their addresses stay the same when the vector
  // grows.
  std::vector<std::unique_ptr<LaterAnswer>> tasks;
  for (const auto& c : kCommandTable) {
    if (c.name == "toggle_overlay") continue;  // opens a window; its own test
    auto later = std::make_unique<LaterAnswer>();
    // Empty arguments will do: a command that refuses them still gives an answer, and here only
    // the number of answers matters.
    auto out = dispatcher_->invoke(CommandRequest{"main", std::string(c.name), json::object()}, later->responder());
    EXPECT_TRUE(out.handled) << c.name;
    EXPECT_TRUE(dispatcher_->has_body(c.name)) << c.name;
    if (c.mode == CommandMode::Sync) {
      EXPECT_TRUE(out.answer.has_value()) << c.name;
      // The answer was already in the return value, so using the responder as well would answer
      // the request twice.
      EXPECT_EQ(later->count(), 0u) << c.name;
    } else {
      EXPECT_FALSE(out.answer.has_value()) << c.name;
      tasks.push_back(std::move(later));
    }
  }
  for (auto& t : tasks) EXPECT_TRUE(t->wait().has_value());
  // wait() is satisfied by the first answer; the pause gives a second one time to arrive before
  // the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& t : tasks) EXPECT_EQ(t->count(), 1u);
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotHandled) {
  // Near misses: other case, blanks around the name, a plural, a cut-off name, the empty name and
  // a bare prefix. Names have to match exactly.
  for (const char* name :
       {"GET_LAP", "Platform", "platform ", " platform", "platforms", "get_la", "", "shell_", "plugin:app|version"}) {
    LaterAnswer later;
    auto out = dispatcher_->invoke(CommandRequest{"main", name, json::object()}, later.responder());
    EXPECT_FALSE(out.handled) << name;
    // call() goes through handler_, which turns an unhandled name into this error answer.
    EXPECT_EQ(call(name).text, std::string("Command ") + name + " not found");
    EXPECT_FALSE(call(name).ok);
  }
}

TEST_F(DispatcherTest, AnEntryWithoutItsBodyAnswersAnErrorNotData) {
  Dispatcher bare(app_, nullptr, &runtime_);
  // define accepts only names in the table and reports the rest by returning false, so a misspelt
  // registration can be noticed.
  EXPECT_FALSE(bare.define("no_such_command", [](CommandCall&) { return CommandAnswer::null(); }));
  auto out = bare.invoke(CommandRequest{"main", "get_stats", json::object()}, nullptr);
  // The name is in the table, so the request counts as handled even though nobody has defined its
  // body.
  ASSERT_TRUE(out.handled);
  ASSERT_TRUE(out.answer);
  EXPECT_FALSE(out.answer->ok);
  EXPECT_EQ(out.answer->text, "Command get_stats is not available yet");
}

TEST_F(DispatcherTest, ABodyThatThrowsAnswersItsMessage) {
  Dispatcher d(app_, nullptr, &runtime_);
  // get_stats runs inside invoke, so the exception has to be caught there and its what() becomes
  // the error text.
  d.define("get_stats", [](CommandCall&) -> CommandAnswer { throw std::runtime_error("disk I/O error"); });
  auto out = d.invoke(CommandRequest{"main", "get_stats", json::object()}, nullptr);
  ASSERT_TRUE(out.answer);
  EXPECT_FALSE(out.answer->ok);
  EXPECT_EQ(out.answer->text, "disk I/O error");
}

TEST_F(DispatcherTest, PlatformAnswersDesktopWhateverItIsGiven) {
  // Without a state the command can only succeed if it reads none.
  registered_ = false;
  // The last two are not even objects, which does no harm because the command reads no argument.
  for (const char* args : {"{}", R"({"x": 1})", "[]", "null"}) {
    auto a = call("platform", args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "\"desktop\"");
  }
}

TEST_F(DispatcherTest, CommandsThatNeedTheStateFailBeforeItIsRegistered) {
  registered_ = false;
  for (const char* cmd : {"set_close_to_tray", "cloud_status", "cloud_watch_live", "get_status"}) {
    // Holds what both set_close_to_tray and cloud_watch_live ask for, so a refusal cannot be put
    // down to a missing argument.
    auto a = call(cmd, R"({"enabled": true, "watch": false})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, std::string("state not managed for field `state` on command `") + cmd +
                          "`. You must register the state before using this command");
  }
  // The commands that read no state work from the start.
  EXPECT_TRUE(call("cloud_sync_now").ok);
  EXPECT_TRUE(call("open_url", R"({"url": "https://velomark.app"})").ok);
  EXPECT_EQ(call("toggle_overlay").text, "true");
}

struct UrlCase {
  const char* url;
  bool opened;
};

TEST_F(DispatcherTest, OpenUrlHandsOnlyWebLinksToTheOpener) {
  const UrlCase cases[] = {
      {"https://velomark.app/profile", true},
      {"http://localhost:5173", true},
      {"https://", true},
      {"http://", true},
      {"HTTPS://x", false},
      {"Http://x", false},
      {"ftp://x", false},
      {"file:///etc/passwd", false},
      {"mailto:me@example.com", false},
      {"x", false},
      {"", false},
      {" https://x", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    // The list of opened links grows over the whole table, so each case compares with its own
    // starting size.
    const size_t before = app_->links.size();
    // Building the object with json leaves the quoting of the link to the library.
    auto a = call("open_url", json{{"url", c.url}}.dump());
    if (c.opened) {
      EXPECT_TRUE(a.ok) << c.url;
      EXPECT_EQ(a.text, "null") << c.url;
      ASSERT_EQ(app_->links.size(), before + 1) << c.url;
      EXPECT_EQ(app_->links.back(), c.url);
    } else {
      EXPECT_FALSE(a.ok) << c.url;
      EXPECT_EQ(a.text, "Only web links can be opened") << c.url;
      EXPECT_EQ(app_->links.size(), before) << c.url;
    }
  }
  auto missing = call("open_url");
  EXPECT_EQ(missing.text, "invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST_F(DispatcherTest, SetCloseToTrayStoresThenSetsTheFlag) {
  // The flag starts as true, so false goes first to make the change visible.
  auto a = call("set_close_to_tray", R"({"enabled": false})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(setting("close_to_tray"), "false");
  EXPECT_FALSE(state_->close_to_tray.load());

  a = call("set_close_to_tray", R"({"enabled": true})");
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(setting("close_to_tray"), "true");
  EXPECT_TRUE(state_->close_to_tray.load());
}

TEST_F(DispatcherTest, SetCloseToTrayWithTheStoredValueLeavesTheRowAlone) {
  ASSERT_TRUE(call("set_close_to_tray", R"({"enabled": false})").ok);
  // Backdates the row: a write would put the current time here, so an updated_at that is still 1
  // afterwards proves there was none.
  exec("UPDATE settings SET updated_at = 1, synced_at = 1 WHERE key = 'close_to_tray'");
  state_->close_to_tray.store(true);  // as if changed elsewhere: the command still sets it

  auto a = call("set_close_to_tray", R"({"enabled": false})");
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(setting_updated_at("close_to_tray"), 1);
  EXPECT_FALSE(state_->close_to_tray.load());

  ASSERT_TRUE(call("set_close_to_tray", R"({"enabled": true})").ok);
  // A value that does differ is written, and the row gets a current time.
  EXPECT_GT(setting_updated_at("close_to_tray"), 1);
}

TEST_F(DispatcherTest, SetCloseToTrayKeepsTheFlagWhenTheStoreFails) {
  // Wrong kind: refused before the body runs.
  auto a = call("set_close_to_tray", R"({"enabled": "false"})");
  EXPECT_EQ(
      a.text,
      "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"false\", expected a boolean");
  // The refused argument left no row, so the write tried next is an insert and meets the trigger.
  EXPECT_EQ(setting("close_to_tray"), std::nullopt);
  EXPECT_TRUE(state_->close_to_tray.load());

  // The database refuses the write: its own message, flag unchanged.
  exec("CREATE TRIGGER no_writes BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  a = call("set_close_to_tray", R"({"enabled": false})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "settings are read-only");
  // The flag follows only a successful store; otherwise the running program would act on a choice
  // that no row holds.
  EXPECT_TRUE(state_->close_to_tray.load());

  // A broken lock.
  state_->db->poison();
  // This part has to stay last: setting() and exec() use the lock's guard without checking it, so
  // they cannot be called on a poisoned database.
  a = call("set_close_to_tray", R"({"enabled": false})");
  EXPECT_EQ(a.text, "poisoned lock: another task failed inside");
  EXPECT_TRUE(state_->close_to_tray.load());
}

TEST_F(DispatcherTest, CloudStatusAtItsInitialValues) {
  auto a = call("cloud_status");
  EXPECT_TRUE(a.ok);
  // No settings row exists, so the address is the default one and the absent token means not
  // connected.
  EXPECT_EQ(a.text, R"({"url":"https://cloud.velomark.app","connected":false,"email":null,"pending":0,"syncing":false,)"
                    R"("lastSyncAt":null,"error":null,"link":null,"liveViewers":0})");
}

TEST_F(DispatcherTest, CloudStatusReadsTheKeptRecordAndTheSettings) {
  // Plain SQL puts the token into the row as it is, and that is enough to count as connected.
  exec(
      "INSERT INTO settings (key, value, updated_at) VALUES ('cloud_url', 'http://127.0.0.1:8787', 1),"
      " ('cloud_token', 'tok', 1), ('cloud_email', 'driver@example.com', 1)");
  {
    // The scope ends before the command is called, because the command takes the same lock.
    auto kept = state_->cloud->status.lock();
    ASSERT_TRUE(kept);
    (*kept)->syncing = true;
    (*kept)->last_sync_at = 1700000000123;
    (*kept)->error = "cloud answered 500: oops";
    (*kept)->link = DeviceLink{"ABCD-EFGH", "https://x/device", "https://x/device?code=ABCD-EFGH", 1700000900000};
    (*kept)->url = "ignored";  // url, connected, email, pending and liveViewers are read afresh
  }
  auto a = call("cloud_status");
  // The address, connected and the email come from the rows, while syncing, lastSyncAt, error and
  // link come from the kept record; "ignored" appears nowhere.
  EXPECT_EQ(a.text, R"({"url":"http://127.0.0.1:8787","connected":true,"email":"driver@example.com","pending":0,)"
                    R"("syncing":true,"lastSyncAt":1700000000123,"error":"cloud answered 500: oops",)"
                    R"("link":{"userCode":"ABCD-EFGH","verificationUri":"https://x/device",)"
                    R"("verificationUriComplete":"https://x/device?code=ABCD-EFGH","expiresAt":1700000900000},)"
                    R"("liveViewers":0})");

  // A broken status lock starts from the initial record; a broken database lock reads nothing,
  // and the error says the laps could not be counted rather than leave pending 0 unexplained.
  state_->cloud->status.poison();
  state_->db->poison();
  // The earlier "cloud answered 500: oops" and the link went with the broken record, and the
  // address is the default again because the settings could not be read.
  EXPECT_EQ(call("cloud_status").text,
            R"({"url":"https://cloud.velomark.app","connected":false,"email":null,"pending":0,"syncing":false,)"
            R"("lastSyncAt":null,"error":"Could not count the laps waiting for upload: poisoned lock: another task )"
            R"(failed inside","link":null,"liveViewers":0})");
}

TEST_F(DispatcherTest, CloudSyncNowSendsOneWakeUpPerCall) {
  // Before the sync thread exists: nothing to send, still null.
  EXPECT_EQ(call("cloud_sync_now").text, "null");
  // The test keeps the receiving end, so it sees exactly what the command sends.
  auto [tx, rx] = make_channel<SyncWake>();
  ASSERT_TRUE(state_->shared->sync_wake_sender.set(tx));
  EXPECT_EQ(call("cloud_sync_now", R"({"ignored": 1})").text, "null");
  EXPECT_EQ(call("cloud_sync_now").text, "null");
  // The command has answered before this point and its wake-ups are already queued, so a timeout
  // of zero is enough to count them. The first call came before there was a sender and was not
  // kept for later: three calls, two wake-ups.
  int wakes = 0;
  SyncWake w;
  while (rx.recv_timeout(std::chrono::milliseconds(0), w) == RecvStatus::Ok) ++wakes;
  EXPECT_EQ(wakes, 2);
}

TEST_F(DispatcherTest, CloudWatchLiveRaisesTheGenerationEveryTime) {
  const uint64_t g0 = state_->shared->live.live_watch_generation.load();
  EXPECT_EQ(call("cloud_watch_live", R"({"watch": false})").text, "null");
  EXPECT_EQ(call("cloud_watch_live", R"({"watch": false})").text, "null");
  // Asking not to watch raises the number even when no viewer is running, so two calls give g0 +
  // 2, and neither starts a viewer.
  EXPECT_EQ(state_->shared->live.live_watch_generation.load(), g0 + 2);
  {
    std::lock_guard lk(viewer_mu_);
    EXPECT_TRUE(viewer_generations_.empty());
  }

  EXPECT_EQ(call("cloud_watch_live", R"({"watch": true})").text, "null");
  // The viewer may be started from another thread after the command has answered, so the test
  // polls instead of looking once.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lk(viewer_mu_);
    return viewer_generations_.size() == 1;
  }));
  {
    std::lock_guard lk(viewer_mu_);
    // The viewer is handed the number after the raise: two earlier calls and this one make g0 + 3.
    EXPECT_EQ(viewer_generations_[0], g0 + 3);
    EXPECT_EQ(viewer_cloud_, state_->cloud);
  }
  // watch false after true: the running viewer's generation is no longer current.
  EXPECT_EQ(call("cloud_watch_live", R"({"watch": false})").text, "null");
  EXPECT_EQ(state_->shared->live.live_watch_generation.load(), g0 + 4);

  auto a = call("cloud_watch_live", R"({"watch": 1})");
  EXPECT_EQ(a.text,
            "invalid args `watch` for command `cloud_watch_live`: invalid type: integer `1`, expected a boolean");
  // A mistyped argument is refused before the raise, so a running viewer would not be ended by it.
  EXPECT_EQ(state_->shared->live.live_watch_generation.load(), g0 + 4);
}

TEST_F(DispatcherTest, CloudWatchLiveWithoutAViewerSaysSo) {
  Dispatcher d(
      app_, [this] { return state_; }, &runtime_);
  // No options are passed here, so the dispatcher has the command but no viewer to start.
  register_cloud_commands(d);
  const uint64_t g0 = state_->shared->live.live_watch_generation.load();
  auto out = d.invoke(CommandRequest{"main", "cloud_watch_live", json{{"watch", true}}}, nullptr);
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(out.answer->text, "Live viewing is not available yet");
  EXPECT_EQ(state_->shared->live.live_watch_generation.load(), g0 + 1);  // a running viewer still ends
}

TEST_F(DispatcherTest, ToggleOverlayRunsAsATaskAndAnswersTrueThenFalse) {
  LaterAnswer later;
  // Uses invoke and not call(), to see that nothing is returned at once and the answer comes
  // through the responder.
  auto out = dispatcher_->invoke(CommandRequest{"main", "toggle_overlay", json::object()}, later.responder());
  EXPECT_TRUE(out.handled);
  EXPECT_FALSE(out.answer.has_value());
  auto first = later.wait();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "true");
  ASSERT_EQ(app_->created.size(), 1u);
  EXPECT_EQ(app_->created[0].title, "Velomark HUD");

  EXPECT_EQ(call("toggle_overlay").text, "false");
  // One window was made and the second call closed it, so the command switches between the two
  // instead of opening another.
  EXPECT_EQ(app_->take_log(), (std::vector<std::string>{"create:overlay", "close:overlay"}));

  // The overlay is closed at this point, so the next call has to create it and runs into this
  // error, whose text becomes the answer.
  app_->create_error = "Gtk refused the window";
  auto failed = call("toggle_overlay");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Gtk refused the window");
}

}  // namespace
}  // namespace velomark
