#pragma once
// Runs part of a test as an ordinary user. Root may write any file, so a check that a file's or a
// folder's permissions are respected proves nothing when the tests run as root (as CI does): there
// the part runs in a forked child that has become the user and group "nobody" first.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace velomark::test {

inline constexpr uid_t kNobodyId = 65534;

namespace detail {

// The body's failed checks as "file:line: message" lines; empty when every check held.
inline std::string run_and_describe_failures(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  std::string report;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    try {
      body();
    } catch (const std::exception& e) {
      report += std::string("exception: ") + e.what() + "\n";
    } catch (...) {
      report += "unknown exception\n";
    }
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    report += std::string(r.file_name() ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) + ": " +
              r.message() + "\n";
  }
  return report;
}

}  // namespace detail

// Runs `body` right here when this process is not root. As root, runs it in a forked child under
// kNobodyId, with TMPDIR set to a folder of that user so that TempDir works there, and reports the
// checks that failed in the child as failures of the calling test. The child has only the calling
// thread: the body makes everything it uses itself and waits for no thread of the test.
inline void run_as_ordinary_user(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), kNobodyId, kNobodyId), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    if (::setenv("TMPDIR", home.path().c_str(), 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 ||
        ::setuid(kNobodyId) != 0) {
      report = "could not become the user nobody\n";
    } else {
      report = detail::run_and_describe_failures(body);
    }
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // No destructors, no test-end output: the parent owns the test and the temporary folder.
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  if (!report.empty()) ADD_FAILURE() << "as the user nobody:\n" << report;
}

}  // namespace velomark::test
