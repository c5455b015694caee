#pragma once
// The process-wide wake-up channel of the sync worker. Changes the cloud must learn about send one
// empty message; the worker merges wakes that arrive close together.
#include <optional>

#include "common/channel.h"

namespace velomark {

struct SyncWake {};

using SyncWakeSender = Sender<SyncWake>;
using SyncWakeReceiver = Receiver<SyncWake>;

// Stores the sending end once. Returns false (and drops `sender`) when the cell was already set.
bool set_sync_wake_sender(SyncWakeSender sender);

// The stored sending end, or nullopt before it is set.
std::optional<SyncWakeSender> sync_wake_sender();

// Sends one wake-up when the sender is set; never waits, and a failed send is ignored.
void sync_trigger();

}  // namespace velomark
