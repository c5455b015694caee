#include "common/task_runtime.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_name.h"

namespace velomark {

struct TaskRuntime::Core {
  Options options;
  mutable std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

namespace {

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}

void worker_loop(std::shared_ptr<TaskRuntime::Core> core) {
  set_thread_name(core->options.thread_name);
  std::unique_lock lk(core->mu);
  for (;;) {
    if (!core->queue.empty()) {
      auto task = std::move(core->queue.front());
      core->queue.pop_front();
      lk.unlock();
      run_task(task);
      task = nullptr;  // captured state is released outside the lock
      lk.lock();
      continue;
    }
    if (core->stopping) break;
    ++core->idle;
    bool woke =
        core->work_cv.wait_for(lk, core->options.idle_timeout, [&] { return !core->queue.empty() || core->stopping; });
    --core->idle;
    if (!woke) break;  // idle for a whole time-out: let the thread go
  }
  --core->threads;
  core->done_cv.notify_all();
}

}  // namespace

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options options) : core_(std::make_shared<Core>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  core_->options = std::move(options);
}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lk(core_->mu);
  core_->stopping = true;
  core_->work_cv.notify_all();
  core_->done_cv.wait(lk, [&] { return core_->threads == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
  bool start_thread = false;
  {
    std::lock_guard lk(core_->mu);
    core_->queue.push_back(std::move(task));
    // Every queued task that no idle worker will take gets a thread of its own, up to the limit.
    if (core_->idle < core_->queue.size() && core_->threads < core_->options.max_threads) {
      ++core_->threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    try {
      std::thread(worker_loop, core_).detach();
    } catch (const std::system_error&) {
      std::function<void()> orphan;
      {
        std::lock_guard lk(core_->mu);
        --core_->threads;
        // No worker at all can take the queued work: run one task here rather than lose it.
        if (core_->threads == 0 && !core_->queue.empty()) {
          orphan = std::move(core_->queue.front());
          core_->queue.pop_front();
        }
      }
      if (orphan) run_task(orphan);
      return;
    }
  }
  core_->work_cv.notify_one();
}

size_t TaskRuntime::thread_count() const {
  std::lock_guard lk(core_->mu);
  return core_->threads;
}

TaskRuntime& TaskRuntime::global() {
  static TaskRuntime* runtime = new TaskRuntime();  // never destroyed: tasks may run until exit
  return *runtime;
}

void spawn_task(std::function<void()> task) { TaskRuntime::global().spawn(std::move(task)); }

}  // namespace velomark
