/*
 * Runs the program's start-up against a temporary data folder and a fake application, then checks
 * what it leaves behind: folders, database, file modes, shared state and hidden windows. The
 * fixture points XDG_DATA_HOME at the folder before app_setup runs and catches the state it
 * registers, so a test can tell whether a failure came before or after registration. The tests at
 * the end need no fixture and cover the argument check, the background threads and the live
 * values.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/app.h"
#include "core/live_values.h"
#include "core/sync_wake.h"
#include "db/database.h"
#include "db/settings.h"
#include "listener/capture.h"
#include "listener/listener_control.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::TempDir;

// Records hide requests instead of carrying them out. Only the label "main" can exist, and the two
// flags let a test remove that window or make hiding it fail.
class FakeApp : public AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
  bool has_window(std::string_view label) override { return label == "main" && main_exists; }
  Result<void> hide_window(std::string_view label) override {
    std::lock_guard lk(mu);
    hidden.push_back(std::string(label));
    // The request is recorded before it fails, so a test can still see that it was made.
    if (hide_fails) return Error{"hide failed"};
    return {};
  }
  bool main_exists = true;
  bool hide_fails = false;
  std::mutex mu;
  std::vector<std::string> hidden;
};

// Points the data folder at a fresh temporary folder for one test.
class AppSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before app_setup, which finds its data folder through this variable.
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    app_ = std::make_shared<FakeApp>();
    host_.app = app_;
    // Stays null when start-up ends before it registers the state; the failure tests rely on this.
    host_.manage_state = [this](AppStatePtr s) { registered_ = std::move(s); };
    host_.args = {"/usr/bin/velomark"};
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  std::filesystem::path data_dir() const { return dir_.path() / "data" / "app.velomark.desktop"; }
  std::string db_path() const { return (data_dir() / "velomark.sqlite").string(); }

  // A database with the given settings, so the intake binds system-chosen ports in tests.
  void seed_settings(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::filesystem::create_directories(data_dir());
    auto db = open_database(db_path());
    ASSERT_TRUE(db.ok()) << db.error();
    for (const auto& [k, v] : settings) set_setting(*db, k, v);
  }

  // Declared first and so destroyed last: the folder outlives the references to the application
  // and its state held below.
  TempDir dir_;
  std::shared_ptr<FakeApp> app_;
  SetupHost host_;
  AppStatePtr registered_;
};

TEST_F(AppSetupTest, FirstStartCreatesFolderDatabaseAndState) {
  // Not even the data root exists yet, so start-up has to create the whole path.
  ASSERT_FALSE(std::filesystem::exists(dir_.path() / "data"));
  auto state = app_setup(host_);
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_TRUE(std::filesystem::is_directory(data_dir()));
  ASSERT_TRUE(std::filesystem::exists(db_path()));
  EXPECT_EQ(registered_, *state);
  EXPECT_EQ((*state)->data_dir, data_dir().string());
  // No setting is stored in the new database, so this is the default.
  EXPECT_TRUE((*state)->close_to_tray.load());
  ASSERT_TRUE((*state)->cloud);
  EXPECT_EQ((*state)->cloud->db, (*state)->db);
  EXPECT_EQ((*state)->cloud->app, app_);
  EXPECT_EQ((*state)->cloud->link_generation.load(), 0u);
  {
    // The block frees the lock before the next part is locked. The result is dereferenced once for
    // the guard and once more for the value behind it.
    auto status = (*state)->cloud->status.lock();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ((*status)->url, "");
    EXPECT_FALSE((*status)->connected);
    EXPECT_FALSE((*status)->email.has_value());
    EXPECT_EQ((*status)->pending, 0);
    EXPECT_FALSE((*status)->link.has_value());
    EXPECT_EQ((*status)->live_viewers, 0u);
  }
  {
    auto listener = (*state)->listener.lock();
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(**listener != nullptr);
    EXPECT_EQ((**listener)->udp_readers.size(), 2u);  // 20777 then 5300
  }
  auto guard = (*state)->db->lock();
  ASSERT_TRUE(guard.ok());
  // A new database runs through every migration and ends at version 8.
  EXPECT_EQ(read_user_version(guard->conn()), 8);
  EXPECT_TRUE(app_->hidden.empty());
  // One object between the threads: the intake, the cloud threads and the commands share it.
  EXPECT_TRUE((*state)->shared->sync_wake_sender.get().has_value());
  EXPECT_EQ((*state)->cloud->shared, (*state)->shared);
  {
    auto listener = (*state)->listener.lock();
    ASSERT_TRUE(listener.ok());
    EXPECT_EQ((**listener)->shared, (*state)->shared);
  }
}

// Laps, captures and (later) the cloud token: other users of the machine read none of it.
TEST_F(AppSetupTest, DataFolderAndDatabaseFilesAreForThisUserOnly) {
  // A common mask that lets others read: new files would usually get 0644 and folders 0755. The
  // stricter modes expected below must therefore come from the program itself and not from the
  // mask of whoever runs the tests.
  const mode_t old_mask = ::umask(022);
  auto state = app_setup(host_);
  ASSERT_TRUE(state.ok()) << state.error();
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits and drops the file type that st_mode also holds.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(data_dir()), 0700u);
  // The empty suffix is the database itself. SQLite removes the other two files when the last
  // connection closes, so they are checked while the state is still held.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(db_path() + suffix), 0600u) << suffix;
  CaptureState capture;
  auto path = switch_capture(capture, data_dir() / "captures", true, 1700000000123);
  ::umask(old_mask);
  ASSERT_TRUE(path) << path.error();
  // The outer result says that the switch worked, the inner value that a capture file was really
  // opened.
  ASSERT_TRUE(*path);
  EXPECT_EQ(mode(data_dir() / "captures"), 0700u);
  EXPECT_EQ(mode(**path), 0600u);
}

TEST_F(AppSetupTest, StoredSettingsAreRead) {
  // Spaces around a port are trimmed, "x" is skipped and "+0" reads as 0, which leaves two ports.
  // Port 0 lets the system choose, so the same number twice gives two readers without a clash.
  seed_settings({{"udp_ports", " 0 ,x,+0"}, {"close_to_tray", "false"}});
  auto state = app_setup(host_);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_FALSE((*state)->close_to_tray.load());
  auto listener = (*state)->listener.lock();
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ((**listener)->udp_readers.size(), 2u);
}

TEST_F(AppSetupTest, MinimizedHidesTheMainWindowOnly) {
  // The loop starts the program several times, and a port chosen by the system keeps each start
  // clear of ports already taken.
  seed_settings({{"udp_ports", "0"}});
  struct Case {
    std::vector<std::string> args;
    bool main_exists;
    bool hide_fails;
    bool hides;
  };
  // Only the exact argument hides the window: other capitals, an added value or a single dash do
  // not count. Without a main window no request is made at all.
  const std::vector<Case> cases = {
      {{"velomark", "--minimized"}, true, false, true},
      {{"--minimized"}, true, false, true},             // the program path counts like any argument
      {{"velomark", "--minimized"}, true, true, true},  // a failing hide is ignored
      {{"velomark", "--minimized"}, false, false, false},
      {{"velomark", "--Minimized"}, true, false, false},
      {{"velomark", "--minimized=1"}, true, false, false},
      {{"velomark", "-minimized"}, true, false, false},
      {{"velomark"}, true, false, false},
  };
  for (const auto& c : cases) {
    // The fake application is shared by all cases, so requests from the previous one must go
    // first.
    app_->hidden.clear();
    app_->main_exists = c.main_exists;
    app_->hide_fails = c.hide_fails;
    host_.args = c.args;
    auto state = app_setup(host_);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(app_->hidden, c.hides ? std::vector<std::string>{"main"} : std::vector<std::string>{});
  }
}

TEST_F(AppSetupTest, TrayFailureEndsStartUp) {
  seed_settings({{"udp_ports", "0"}});
  // Start-up hands on the tray's error text unchanged as its own.
  host_.setup_tray = [] { return Result<void>(Error{"no tray here"}); };
  auto state = app_setup(host_);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "no tray here");
  EXPECT_TRUE(registered_);  // the state exists before the tray
}

TEST_F(AppSetupTest, DamagedDatabaseEndsStartUpAndIsKept) {
  std::filesystem::create_directories(data_dir());
  // 8192 bytes of one repeated value lack the header SQLite looks for, so the file is refused as
  // no database.
  const std::string garbage(8192, '\x5a');
  {
    std::ofstream f(db_path(), std::ios::binary);
    f << garbage;
  }
  auto state = app_setup(host_);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "file is not a database");
  EXPECT_FALSE(registered_);
  std::ifstream f(db_path(), std::ios::binary);
  // Comparing every byte shows that the file was neither replaced by a new database nor cut short.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), garbage);
}

TEST_F(AppSetupTest, DataFolderThatCannotBeCreatedEndsStartUp) {
  // The data root is a file.
  std::ofstream(dir_.path() / "data") << "x";
  auto state = app_setup(host_);
  ASSERT_FALSE(state.ok());
  // "data" is a plain file, so creating a folder beneath it fails with the system's own text for
  // that error.
  EXPECT_EQ(state.error(), "Not a directory");
}

TEST_F(AppSetupTest, FailedMigrationEndsStartUpAtThePreviousVersion) {
  std::filesystem::create_directories(data_dir());
  {
    Connection c = Connection::open(db_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Brings the schema to version 7 and then adds a table under a name that the eighth migration
    // wants to create. Only that last step can collide. The block closes this connection before
    // start-up opens the file.
    for (int i = 1; i <= 7; ++i) c.exec(migration_batch(i));
    c.exec("CREATE TABLE horizon_free_roam (x INTEGER)");
  }
  auto state = app_setup(host_);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), "table horizon_free_roam already exists");
  Connection c = Connection::open(db_path(), SQLITE_OPEN_READWRITE);
  // The version must not move past a migration that failed, or a later start would skip it.
  EXPECT_EQ(read_user_version(c), 7);
}

TEST(HasMinimizedFlag, ExactWholeArgument) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(has_minimized_flag(V{"velomark", "--minimized"}));
  EXPECT_TRUE(has_minimized_flag(V{"--minimized", "x"}));
  EXPECT_FALSE(has_minimized_flag(V{}));
  EXPECT_FALSE(has_minimized_flag(V{"velomark", "--MINIMIZED", " --minimized", "--minimized ", "--minimized=true"}));
  // "--minimized" has 11 characters, so length 12 takes in the zero byte but not the "x". A
  // comparison that stops at a zero byte would wrongly match; the whole string must be compared.
  EXPECT_FALSE(has_minimized_flag(V{"velomark", std::string("--minimized\0x", 12)}));
}

// Linux lists each thread of the process as a folder under /proc/self/task, whose "comm" file
// holds the thread's name.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    // Skips "." and "..", which are not threads.
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A thread that ends between the listing and this read leaves the name empty, which disturbs
    // no check here.
    std::getline(f, name);
    names.insert(name);
  }
  closedir(d);
  return names;
}

TEST(BackgroundThreads, StartNamedThreadsAndSetTheWakeSenderOnce) {
  auto shared = std::make_shared<CrossThreadState>();
  auto first = start_background_threads(nullptr, nullptr, shared);
  ASSERT_TRUE(first.ok()) << first.error();
  auto kept = shared->sync_wake_sender.get();
  ASSERT_TRUE(kept.has_value());
  // Starting again with the same shared state, whose wake sender is already set, must succeed too.
  auto second = start_background_threads(nullptr, nullptr, shared);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  // Wakes never block, however many are sent (the worker drains them).
  for (int i = 0; i < 10000; ++i) shared->sync_wake_sender.trigger();
  std::set<std::string> names;
  // A new thread may not carry its name at once, so the names are read up to 500 times, 10 ms
  // apart: about 5 seconds before the checks below fail.
  for (int i = 0; i < 500; ++i) {
    names = thread_names();
    if (names.count("cloud-sync") && names.count("live-stream")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(names.count("cloud-sync"));
  EXPECT_TRUE(names.count("live-stream"));
}

TEST(LiveValues, StartEmptyAndTheMailboxKeepsOnlyTheNewest) {
  LiveValues live;
  EXPECT_EQ(live.live_viewer_count.load(), 0u);
  EXPECT_FALSE(live.live_has_viewers.load());
  EXPECT_EQ(live.latest_live_frame.take(), std::nullopt);
  live.latest_live_frame.put("{\"a\":1}");
  // Replaces the first frame, which nobody has taken yet, instead of queueing behind it.
  live.latest_live_frame.put("{\"a\":2}");
  EXPECT_EQ(live.latest_live_frame.take(), "{\"a\":2}");
  // Taking a frame empties the mailbox, so the same one is not handed out twice.
  EXPECT_EQ(live.latest_live_frame.take(), std::nullopt);
}

}  // namespace
}  // namespace velomark
