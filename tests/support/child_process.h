/*
 * The constructor merges the environment, spawns the program and keeps the read ends of two pipes
 * joined to its standard output and error. Both waiting methods read through pump, which appends
 * to out_ and err_, so waiting for a line also collects error output. wait_exit reaps the process
 * and stores its exit code; the destructor kills and reaps a process that has no stored code.
 */
#pragma once
// Runs the program as a child process with its own environment and reads what it prints.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velomark::test {

class ChildProcess {
 public:
  // `env` entries replace or add variables; an empty value removes one.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      const size_t eq = kv.find('=');
      // Split at the first '=', so "A=b=c" gives A the value "b=c".
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        vars.erase(k);
      } else {
        vars[k] = v;
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers refer into env_strings, so it must be complete before they are taken: another
    // push_back could move the text.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held these write ends, its reads would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }

  ~ChildProcess() {
    // A stored exit code means the process is already reaped and its pid may be reused, so it must
    // not be signalled.
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  // Reads standard output until a line starting with `prefix` arrives; nullopt on exit or time-out.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
      while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
        std::string line = out_.substr(scanned_, nl - scanned_);
        // Lines are consumed whether or not they match, and the next call goes on from here. With
        // "a\nready 80\nx" and prefix "ready", the result is "ready 80" and scanned_ becomes 11;
        // the unfinished "x" waits for its newline.
        scanned_ = nl + 1;
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!pump(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Waits for the process to end (reading its output meanwhile); the exit code, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Output can remain in the pipes after the exit, so read until both have ended.
        while (pump(0)) {}
        // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // Reading while waiting keeps the child from blocking on a full pipe.
      pump(50);
    }
    return exit_code_;
  }

  void terminate() { kill(pid_, SIGTERM); }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available within `ms`; false when both pipes are closed.
  bool pump(int ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // poll ignores negative descriptors, so a finished pipe no longer wakes it.
    if (out_closed_) fds[0].fd = -1;
    if (err_closed_) fds[1].fd = -1;
    if (out_closed_ && err_closed_) return false;
    if (poll(fds, 2, ms) <= 0) return true;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come without POLLIN once the writer is gone; the read then returns 0, which
      // marks the pipe as closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_closed_ : err_closed_) = true;
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool out_closed_ = false, err_closed_ = false;
  std::string out_, err_;
  size_t scanned_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace velomark::test
