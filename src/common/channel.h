#pragma once
// A small unbounded multi-producer, single-consumer channel with timed receive.
// send() never blocks and fails only once the receiver is gone; the receiver learns
// that every sender is gone (Disconnected) once the queue is drained.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velomark {

enum class RecvStatus { Ok, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& o) : core_(o.core_) { attach(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (or this sender is empty).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lk(core_->mu);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->cv.notify_one();
    return true;
  }
  // Sends every value in order with one lock and one wake-up, and empties `values`. False when the
  // receiver is gone (nothing is sent then).
  bool send_all(std::vector<T>& values) const {
    if (!core_) return false;
    {
      std::lock_guard lk(core_->mu);
      if (!core_->receiver_alive) return false;
      for (T& v : values) core_->queue.push_back(std::move(v));
    }
    values.clear();
    core_->cv.notify_one();
    return true;
  }
  bool valid() const { return static_cast<bool>(core_); }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->mu);
      --core_->senders;
    }
    core_->cv.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  // Waits until a value arrives or `deadline` passes.
  RecvStatus recv_deadline(std::chrono::steady_clock::time_point deadline, T& out) {
    std::unique_lock lk(core_->mu);
    core_->cv.wait_until(lk, deadline, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Ok;
    }
    return core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
  }
  template <class Rep, class Period>
  RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, T& out) {
    return recv_deadline(
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout),
        out);
  }
  // Blocks until a value arrives; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lk(core_->mu);
    core_->cv.wait(lk, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }
  std::optional<T> try_recv() {
    std::lock_guard lk(core_->mu);
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace velomark
