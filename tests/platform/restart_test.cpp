// Restart: the program file starts again in place of the running process, with the same arguments,
// and nothing this run opened reaches the new one.
#include "platform/restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/child_entry.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

constexpr const char* kMarkerVar = "VELOMARK_TEST_RESTART_MARKER";

// Run as a child: the first run opens a file (without close-on-exec) and restarts; the second run
// reports its arguments and whether that file is still open.
int restart_child() {
  const char* marker = std::getenv(kMarkerVar);
  if (!marker) return 2;
  if (!std::getenv("VELOMARK_TEST_RESTARTED")) {
    int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);  // no O_CLOEXEC on purpose
    ::setenv("VELOMARK_TEST_RESTARTED", std::to_string(fd).c_str(), 1);
    auto r = restart_process();
    std::fprintf(stderr, "restart failed: %s\n", r.error().c_str());
    std::_Exit(5);
  }
  const int fd = std::atoi(std::getenv("VELOMARK_TEST_RESTARTED"));
  const bool inherited = ::fcntl(fd, F_GETFD) != -1;
  std::ofstream(std::string(marker) + ".second") << (inherited ? "fd open" : "fd closed");
  std::fflush(nullptr);
  std::_Exit(0);
}

[[maybe_unused]] const bool kRestartChild = test::register_child_entry("restart", restart_child);

TEST(Restart, StartsTheProgramAgainWithItsArgumentsAndNoneOfItsFiles) {
  test::TempDir dir;
  const std::string marker = dir.file("marker");
  test::ChildProcess child("/proc/self/exe", test::child_entry_args("restart"), {{kMarkerVar, marker}});
  auto code = child.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << child.err();
  std::ifstream second(marker + ".second");
  std::string text((std::istreambuf_iterator<char>(second)), {});
  EXPECT_EQ(text, "fd closed");
}

}  // namespace
}  // namespace velomark
