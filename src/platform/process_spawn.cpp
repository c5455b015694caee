/*
 * Starts another program with posix_spawnp and leaves it to run on its own. The result tells only
 * whether the start worked, not how the program ended. A detached thread then waits for the child,
 * so that it does not stay a zombie after it exits.
 */
#include "platform/process_spawn.h"

#include "platform/os_error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velomark {

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error{"nothing to start"};
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  // The pointers borrow the strings in argv, which must stay unchanged until the spawn below has
  // returned.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask, whatever this process set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // posix_spawnp returns the error number instead of reporting it through errno, so rc is what
  // goes into the message.
  int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{"could not start " + argv[0] + ": " + errno_text(rc)};

  try {
    // pid is captured by value because the thread outlives this call.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; it still ran.
  }
  return {};
}

Result<void> open_link_in_browser(std::string_view url, std::string_view opener) {
  return spawn_detached({std::string(opener), std::string(url)});
}

}  // namespace velomark
