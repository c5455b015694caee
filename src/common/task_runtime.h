#pragma once
// The program's pool for work that must not run on the thread that asked for it: task commands,
// the tray's HUD toggle and the cloud commands' blocking work. Threads are started when work
// arrives and no idle one is free (up to a limit), and end after a while without work, so a task
// that blocks for a long time (a network request) never holds up the others for long.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velomark {

inline constexpr std::string_view kThreadTaskWorker = "task-worker";

class TaskRuntime {
 public:
  struct Options {
    size_t max_threads = 16;
    std::chrono::milliseconds idle_timeout{10000};
    std::string thread_name{kThreadTaskWorker};
  };

  TaskRuntime();
  explicit TaskRuntime(Options options);
  // Lets queued tasks finish, then waits for the worker threads.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues the task; never blocks. A task that throws is dropped with a line on standard error.
  void spawn(std::function<void()> task);

  // Threads alive right now (for tests).
  size_t thread_count() const;

  // The process-wide runtime, created on first use and never torn down.
  static TaskRuntime& global();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// TaskRuntime::global().spawn(task).
void spawn_task(std::function<void()> task);

}  // namespace velomark
