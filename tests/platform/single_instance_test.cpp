// One running instance: a later start (a child process: this test program run again) hands over its
// arguments and working folder and ends with exit code 0.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/child_entry.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::TempDir;

constexpr const char* kChildDirVar = "VELOMARK_TEST_SINGLE_INSTANCE_DIR";

// Run as the later start: claims, and ends with 0 after a hand-over, 3 when it became the running
// instance itself, 4 on an error.
int claim_child() {
  const char* dir = std::getenv(kChildDirVar);
  if (!dir) return 2;
  SingleInstanceOptions o{dir, "app.velomark.test"};
  auto c = SingleInstance::claim(o, {"velomark", "--minimized", "a b"}, "/some/folder", nullptr);
  std::fflush(nullptr);
  std::_Exit(!c.ok() ? 4 : (c->primary ? 3 : 0));
}

[[maybe_unused]] const bool kClaimChild = test::register_child_entry("single-instance-claim", claim_child);

struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> cwds;

  SecondInstanceCallback callback() {
    return [this](std::vector<std::string> a, std::string cwd) {
      std::lock_guard lk(mu);
      args.push_back(std::move(a));
      cwds.push_back(std::move(cwd));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return args.size() >= n; });
  }
  // Read under the lock: the guard's thread may be adding the next start meanwhile.
  std::pair<std::vector<std::string>, std::string> start(size_t i) {
    std::lock_guard lk(mu);
    return {args.at(i), cwds.at(i)};
  }
  size_t count() {
    std::lock_guard lk(mu);
    return args.size();
  }
};

// Runs this test program as a later start; its exit code.
int run_second_start(const TempDir& dir, std::chrono::milliseconds* took = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  test::ChildProcess child("/proc/self/exe", test::child_entry_args("single-instance-claim"),
                           {{kChildDirVar, dir.path().string()}});
  auto code = child.wait_exit(std::chrono::seconds(20));
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return code ? *code : -1;
}

TEST(SingleInstance, ALaterStartHandsOverAndEndsWithZero) {
  TempDir dir;
  Received got;
  auto first = SingleInstance::claim({dir.path(), "app.velomark.test"}, {"velomark"}, "/", got.callback());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->primary);

  std::chrono::milliseconds took{};
  EXPECT_EQ(run_second_start(dir, &took), 0);
  std::printf("second start ended after %lld ms\n", static_cast<long long>(took.count()));
  ASSERT_TRUE(got.wait_for(1));
  const auto [args, cwd] = got.start(0);
  EXPECT_EQ(args, (std::vector<std::string>{"velomark", "--minimized", "a b"}));
  EXPECT_EQ(cwd, "/some/folder");

  // Every later start is handed over, one at a time.
  EXPECT_EQ(run_second_start(dir), 0);
  ASSERT_TRUE(got.wait_for(2));

  // The socket is private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "app.velomark.test.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstance, AnInstanceThatEndedLeavesNothingInTheWay) {
  TempDir dir;
  {
    auto first = SingleInstance::claim({dir.path(), "app.velomark.test"}, {}, "/", nullptr);
    ASSERT_TRUE(first.ok() && first->primary);
  }
  // A socket file left by an instance that was killed.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = (dir.path() / "app.velomark.test.sock").string();
    std::strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_EQ(run_second_start(dir), 3);  // the later start is now the running one
  auto again = SingleInstance::claim({dir.path(), "app.velomark.test"}, {}, "/", nullptr);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->primary);
}

TEST(SingleInstance, ForeignOrBrokenMessagesAreIgnored) {
  TempDir dir;
  Received got;
  auto first = SingleInstance::claim({dir.path(), "app.velomark.test"}, {}, "/", got.callback());
  ASSERT_TRUE(first.ok() && first->primary);
  const std::string sock = (dir.path() / "app.velomark.test.sock").string();

  auto send_raw = [&](const std::string& text) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return std::string("no connection");
    }
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);  // the server may have closed already
    ::shutdown(fd, SHUT_WR);
    char buf[16] = {0};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  EXPECT_EQ(send_raw("not json\n"), "");
  EXPECT_EQ(send_raw(""), "");

  // Another user is refused even when the socket's permissions would let them in.
  if (::geteuid() == 0) {
    ::chmod(sock.c_str(), 0666);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(9);
      std::_Exit(send_raw("{\"args\":[\"x\"],\"cwd\":\"/\"}\n") == "ok\n" ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // Still serving: a real hand-over arrives, and it is the only one.
  EXPECT_EQ(run_second_start(dir), 0);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.count(), 1u);
}

// Clients that connect and say nothing (several, longer than a later start waits) hold up no real
// later start.
TEST(SingleInstance, SilentClientsDoNotMakeALaterStartFail) {
  TempDir dir;
  Received got;
  auto first = SingleInstance::claim({dir.path(), "app.velomark.test"}, {}, "/", got.callback());
  ASSERT_TRUE(first.ok() && first->primary);
  const std::string sock = (dir.path() / "app.velomark.test.sock").string();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  EXPECT_EQ(run_second_start(dir), 0);
  ASSERT_TRUE(got.wait_for(1));
  for (int fd : silent) ::close(fd);
}

TEST(SingleInstance, ATooLongSocketPathIsAnError) {
  auto c = SingleInstance::claim({std::string(200, 'x'), "app.velomark.test"}, {}, "/", nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().rfind("the single-instance socket path is too long: ", 0), 0u);
}

}  // namespace
}  // namespace velomark
