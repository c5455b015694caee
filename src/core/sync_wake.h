#pragma once
// The wake-up channel of the sync worker. Changes the cloud must learn about send one empty
// message; the worker merges wakes that arrive close together.
#include <atomic>
#include <mutex>
#include <optional>

#include "common/channel.h"

namespace velomark {

struct SyncWake {};

using SyncWakeSender = Sender<SyncWake>;
using SyncWakeReceiver = Receiver<SyncWake>;

// Holds the sending end once the worker's channel exists; a change made before that sends nothing.
class SyncWakeCell {
 public:
  // Stores the sending end once. Returns false (and drops `sender`) when the cell was already set.
  bool set(SyncWakeSender sender);
  // The stored sending end, or nullopt before it is set.
  std::optional<SyncWakeSender> get() const;
  // Sends one wake-up when the sender is set; never waits, and a failed send is ignored.
  void trigger() const;

 private:
  // Set once, read afterwards without a lock: the flag publishes the sender.
  std::mutex set_mu_;
  std::atomic<bool> is_set_{false};
  SyncWakeSender sender_;
};

}  // namespace velomark
