#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/executable.h"
#include "platform/os_error.h"
#include "platform/process_args.h"

namespace velomark {

namespace {

// Nothing this run opened may reach the new program: its lock, sockets and files would keep the
// single-instance guard and the bridge port taken.
void close_on_exec_above_stderr() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  int self = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == self) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace

Result<void> restart_process() {
  VELOMARK_TRY(exe, current_executable_path());
  std::string path = exe->string();
  std::vector<std::string> args = process_arguments();
  if (args.empty())
    args.push_back(path);
  else
    args[0] = path;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  close_on_exec_above_stderr();
  ::execv(path.c_str(), argv.data());
  return Error{"can't restart Velomark: " + errno_text(errno)};
}

}  // namespace velomark
