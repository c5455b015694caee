/*
 * Starts and stops the intake threads. The UDP readers and the ACC poller get senders of one
 * channel, whose receiver goes to the processing thread. That thread and the poller are detached,
 * while the readers are kept and joined when the ports change or the control is replaced or
 * destroyed. A reader or poller that cannot start is reported in the shared status, but a
 * processor that cannot start ends the process.
 */
#include "listener/listener_control.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/thread_name.h"
#include "listener/acc_poller.h"
#include "listener/packet_processor.h"
#include "platform/os_error.h"

namespace velomark {

namespace {

[[noreturn]] void spawn_failed(const char* what, const std::system_error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.what());
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

// The stop request must come before the joins, which would otherwise wait for readers nobody told
// to end. A default or moved-from control has no stop flag and no readers, so nothing happens.
void stop_and_join(ListenerControl& control) {
  if (control.udp_stop) control.udp_stop->request();
  std::vector<std::thread> readers = std::move(control.udp_readers);
  control.udp_readers.clear();
  for (auto& t : readers) {
    if (t.joinable()) t.join();
  }
}

}  // namespace

ListenerControl::~ListenerControl() { stop_and_join(*this); }

ListenerControl& ListenerControl::operator=(ListenerControl&& o) noexcept {
  if (this != &o) {
    // Joined before the new readers move in: destroying a std::thread that is still joinable
    // terminates the process.
    stop_and_join(*this);
    packet_sender = std::move(o.packet_sender);
    udp_stop = std::move(o.udp_stop);
    udp_readers = std::move(o.udp_readers);
    status = std::move(o.status);
    capture = std::move(o.capture);
    shared = std::move(o.shared);
  }
  return *this;
}

void restart_udp_listeners(ListenerControl& control, std::span<const std::uint16_t> ports) {
  stop_and_join(control);
  // The old signal stays set, so new readers given it would be told to stop at once.
  control.udp_stop = std::make_shared<StopSignal>();

  if (auto st = control.status->lock()) {
    (*st)->ports.assign(ports.begin(), ports.end());
    (*st)->bound.clear();
    (*st)->errors.clear();
  }

  // The status guard has ended with its block; the failure report below takes the lock itself.
  for (std::uint16_t port : ports) {
    try {
      control.udp_readers.emplace_back(udp_reader_thread, port, control.packet_sender, control.udp_stop, control.status,
                                       control.shared);
    } catch (const std::system_error& e) {
      // Out of threads: the other ports still listen, and the status says which one does not.
      report_reader_not_started(*control.status, port, os_error_text(e.code().value()));
    }
  }
}

ListenerControl start_listeners(std::shared_ptr<AppHandle> app, DbHandlePtr db, CrossThreadStatePtr shared,
                                std::vector<std::uint16_t> ports) {
  auto [sender, receiver] = make_channel<RawPacket>();
  auto status = std::make_shared<StatusCell>();
  auto capture = std::make_shared<CaptureCell>();

  ProcessorContext ctx{std::move(app), std::move(receiver), std::move(db), status, capture, {}, {}, {}, shared};
  try {
    std::thread(packet_processing_thread_main, std::move(ctx)).detach();
  } catch (const std::system_error& e) {
    spawn_failed("spawn processor", e);
  }

  ListenerControl control;
  control.packet_sender = sender;
  control.udp_stop = std::make_shared<StopSignal>();
  control.status = status;
  control.capture = capture;
  control.shared = std::move(shared);
  restart_udp_listeners(control, ports);

  // The poller gets its own sender. A failed send makes the sink answer false, which ends its
  // loop.
  PacketSender acc_sender = sender;
  try {
    std::thread(run_acc_poller, [acc_sender](std::vector<std::uint8_t> bytes) {
      return acc_sender.send(RawPacket(std::move(bytes)));
    }).detach();
  } catch (const std::system_error& e) {
    if (auto st = status->lock()) {
      (*st)->errors.push_back("ACC shared memory: could not start its reader: " + os_error_text(e.code().value()));
    }
  }
  return control;
}

}  // namespace velomark
