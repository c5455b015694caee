#include "listener/packet_processor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "common/event_names.h"
#include "common/thread_name.h"
#include "common/time.h"
#include "listener/recorder_link.h"
#include "telemetry/acc/acc_source.h"
#include "telemetry/f1/f1_source.h"
#include "telemetry/forza/forza_source.h"
#include "telemetry/frame_json.h"

namespace velomark {

using Clock = std::chrono::steady_clock;

SourceList make_default_sources() {
  SourceList sources;
  sources.push_back(make_f1_source());
  sources.push_back(make_forza_source());
  sources.push_back(make_acc_source());
  return sources;
}

namespace {

// count / seconds, rounded half away from zero and saturated to u32; not-a-number gives 0.
std::uint32_t per_second(std::uint32_t count, float seconds) {
  const float rate = std::round(static_cast<float>(count) / seconds);
  if (std::isnan(rate) || rate <= 0.0f) return 0;
  if (rate >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rate);
}

class Processor {
 public:
  explicit Processor(ProcessorContext ctx)
      : ctx_(std::move(ctx)),
        sources_(ctx_.make_sources ? ctx_.make_sources() : make_default_sources()),
        recorder_(make_processor_recorder(ctx_.db)),
        step_(ctx_.recorder_step ? ctx_.recorder_step : RecorderStepFn(recorder_step)) {
    if (!ctx_.shared) ctx_.shared = std::make_shared<CrossThreadState>();
    const auto now = Clock::now();
    last_frame_event_ = now - kFrameEventInterval;
    period_start_ = now;
    if (ctx_.held_laps) recorder_.held.settings = *ctx_.held_laps;
  }

  void run() {
    // The WAL is checkpointed by the tick below, between frames, instead of inside the commit of a lap save.
    if (ctx_.db) (void)ctx_.db->defer_wal_checkpoints();
    RawPacket packet;
    bool gathering = false;
    while (true) {
      const auto tick_at = period_start_ + std::chrono::seconds(1);
      RecvStatus status = RecvStatus::Timeout;
      if (gathering) {
        // A game sends 60 bursts a second. Sleeping instead of waiting on the channel lets them
        // collect: one wake-up takes about two, and the readers' sends wake nobody meanwhile.
        std::this_thread::sleep_until(std::min(Clock::now() + kPacketGatherTime, tick_at));
        if (auto next = ctx_.packets.try_recv()) {
          packet = std::move(*next);
          status = RecvStatus::Ok;
        }
      } else {
        // Wakes for packets and for the once-a-second tick only.
        status = ctx_.packets.recv_deadline(tick_at, packet);
      }
      if (status == RecvStatus::Disconnected) {
        last_attempt();
        return;
      }
      std::size_t handled = 0;
      if (status == RecvStatus::Ok) {
        while (true) {
          handle(packet);
          ++handled;
          RawPacket().swap(packet);
          packet.sender = kLocalSender;
          if (handled >= kGatherAtMostPackets) break;
          auto next = ctx_.packets.try_recv();
          if (!next) break;
          packet = std::move(*next);
        }
        publish_latest_frame();
      }
      // A stream at a game's rate is gathered, here unless a reader gathers it already; a faster
      // one, the end of a stream and a capture (whose records carry the arrival time) are read as
      // they come.
      gathering = handled > 0 && handled < kGatherAtMostPackets && ctx_.shared->intake.readers_gathering.load() == 0 &&
                  !capturing();
      const auto now = Clock::now();
      if (now >= period_start_ && now - period_start_ >= std::chrono::seconds(1)) tick();
      if (!exit_attempted_ && ctx_.shared->held_laps_at_exit.requested()) {
        last_attempt();
        exit_attempted_ = true;
        ctx_.shared->held_laps_at_exit.done();
      }
    }
  }

 private:
  void handle(const RawPacket& packet) {
    const std::int64_t t = static_cast<std::int64_t>(now_unix_ms());
    const PacketBytes bytes(packet.data(), packet.size());

    std::optional<std::string> capture_failure;
    if (auto cap = ctx_.capture->lock()) {
      capture_failure = append_capture_record(**cap, bytes, Clock::now());
    }
    // The capture stopped: say so where the user looks, once.
    if (capture_failure) push_recorder_log(recorder_, *capture_failure);

    ++packets_;
    ctx_.shared->intake.processed_packets.fetch_add(1, std::memory_order_relaxed);
    last_packet_at_ = t;

    // A stray datagram (another game, a spoofed header, noise of a telemetry-sized length) must not
    // end the session being recorded: while its sender is alive, the session is that sender's.
    const auto now = Clock::now();
    if (holder_ && packet.sender != *holder_ && now - holder_heard_ < kSenderHoldTime) {
      ++unrecognized_;
      last_unrecognized_ = describe_unrecognized(bytes) + ", from " + describe_packet_sender(packet.sender) +
                           " while " + describe_packet_sender(*holder_) + " is being recorded";
      return;
    }

    TelemetrySource* source = nullptr;
    for (auto& s : sources_) {
      if (s->accepts(bytes)) {
        source = s.get();
        break;
      }
    }
    if (!source) {
      ++unrecognized_;
      last_unrecognized_ = describe_unrecognized(bytes);
    } else {
      if (holder_ == packet.sender) holder_heard_ = now;
      try {
        if (decode_and_publish(*source, bytes)) {
          holder_ = packet.sender;
          holder_heard_ = now;
        }
      } catch (...) {
        push_recorder_log(recorder_,
                          "Skipped a packet that could not be processed (" + std::to_string(packet.size()) + " bytes)");
      }
    }
  }

  // True when the packet gave a frame.
  bool decode_and_publish(TelemetrySource& source, PacketBytes bytes) {
    adapter_ = source.name();
    std::optional<TelemetryFrame> frame = source.decode(bytes);
    if (!frame) return false;

    ++frames_;
    game_ = frame->game;
    probe_ = probe_from_frame(*frame);

    publish_laps(step_(recorder_, *frame));
    latest_frame_ = std::move(*frame);
    return true;
  }

  // The newest frame of the packets taken in one wake-up goes to the windows and the live stream,
  // at most once per kFrameEventInterval; the others are not published.
  void publish_latest_frame() {
    if (!latest_frame_) return;
    const auto now = Clock::now();
    if (now >= last_frame_event_ && now - last_frame_event_ >= kFrameEventInterval) {
      last_frame_event_ = now;
      // The frame's text is written only when a window or a live viewer will get it.
      LiveValues& live = ctx_.shared->live;
      const bool viewers = live.live_has_viewers.load();
      const bool windows = listened_to(kEventFrame);
      const std::string json = windows || viewers ? frame_to_json(*latest_frame_) : std::string();
      if (windows) emit(kEventFrame, json);
      live.stamp_frame_event(now_unix_ms());
      if (viewers) live.latest_live_frame.put(json);
    }
    latest_frame_.reset();
  }

  bool capturing() {
    auto cap = ctx_.capture->lock();
    return cap && static_cast<bool>(**cap);
  }

  // Laps really written (now, or later after being held) reach the UI and the sync worker here.
  void publish_laps(const std::vector<LapRecord>& laps) {
    for (const LapRecord& lap : laps) emit(kEventLap, lap_record_to_json(lap));
    if (!laps.empty()) ctx_.shared->sync_wake_sender.trigger();
    ctx_.shared->held_laps_at_exit.publish(recorder_held_laps(recorder_));
  }

  void last_attempt() {
    try {
      publish_laps(recorder_last_attempt(recorder_));
    } catch (...) {
      // The recorder logs its own database failures.
    }
  }

  void emit(std::string_view event, std::string_view payload) {
    try {
      ctx_.app->emit(event, payload);
    } catch (...) {
      // A failed emission is dropped; nothing is retried.
    }
  }

  bool listened_to(std::string_view event) {
    try {
      return ctx_.app->has_listener(event);
    } catch (...) {
      return true;  // when in doubt, emit as always
    }
  }

  void tick() {
    const auto now = Clock::now();
    const auto elapsed = now - period_start_;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    const float e = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
    const std::uint32_t packets_per_sec = per_second(packets_, e);
    const std::uint32_t frames_per_sec = per_second(frames_, e);
    const std::uint32_t unrecognized_per_sec = per_second(unrecognized_, e);

    period_start_ = Clock::now();

    if (frames_per_sec == 0) {
      try {
        recorder_end_idle_period(recorder_);
      } catch (...) {
        // The recorder logs its own database failures; anything else must not end the loop.
      }
    }
    if (packets_per_sec == 0) game_.reset();
    try {
      publish_laps(recorder_retry_held_laps(recorder_));
    } catch (...) {
      // As above: a failure here must not end the loop.
    }
    // A checkpoint that fails or is cut short is tried again on the next tick.
    if (ctx_.db) (void)ctx_.db->checkpoint_wal_if_due();
    // What other threads want the user to read in the recorder log (the cloud sync's refused laps).
    for (const std::string& note : ctx_.shared->recorder_notes.take()) push_recorder_log(recorder_, note);

    // Read right before the status is written: set_capture also writes the status, and a capture
    // read earlier could put back one it has just closed.
    std::optional<std::string> capture_path;
    std::uint64_t capture_packets = 0;
    if (auto cap = ctx_.capture->lock()) {
      CaptureState& state = **cap;
      if (state) {
        (void)state->writer->flush();  // a failure here leaves the capture open
        capture_path = state->path;
        capture_packets = state->packets;
      }
    }

    std::optional<ListenerStatus> snapshot;
    if (auto st = ctx_.status->lock()) {
      ListenerStatus& s = **st;
      s.packetsPerSec = packets_per_sec;
      s.game = game_;
      s.adapter =
          (packets_per_sec != 0 && adapter_) ? std::optional<std::string>(std::string(*adapter_)) : std::nullopt;
      s.lastPacketAt = last_packet_at_;
      s.sessionId = recorder_session_row_id(recorder_);
      s.lapsRecorded = recorder_laps_saved(recorder_);
      s.currentLapSamples = recorder_current_lap_samples(recorder_);
      s.framesPerSec = frames_per_sec;
      s.unrecognizedPerSec = unrecognized_per_sec;
      s.lastUnrecognized = last_unrecognized_;
      s.probe = probe_;
      s.recorderLog = recorder_log_lines(recorder_);
      s.capturePath = std::move(capture_path);
      s.capturePackets = capture_packets;
      snapshot = snapshot_listener_status(s);
    }

    if (snapshot) {
      try {
        ctx_.app->set_tray_tooltip(tray_tooltip_text(*snapshot));
      } catch (...) {}
      emit(kEventStatus, status_to_json(*snapshot));
    }

    packets_ = 0;
    frames_ = 0;
    unrecognized_ = 0;
  }

  ProcessorContext ctx_;
  SourceList sources_;
  RecorderState recorder_;
  RecorderStepFn step_;

  std::uint32_t packets_ = 0;
  std::uint32_t frames_ = 0;
  std::uint32_t unrecognized_ = 0;
  std::optional<GameId> game_;
  std::optional<std::string_view> adapter_;  // names are static texts of the sources
  std::optional<std::string> last_unrecognized_;
  std::optional<StatusProbe> probe_;
  std::optional<TelemetryFrame> latest_frame_;  // newest frame of the current wake-up
  std::optional<std::int64_t> last_packet_at_;
  std::optional<PacketSenderId> holder_;  // sender of the frames being recorded
  Clock::time_point holder_heard_;
  Clock::time_point last_frame_event_;
  Clock::time_point period_start_;
  bool exit_attempted_ = false;
};

}  // namespace

void packet_processing_thread(ProcessorContext ctx) {
  Processor processor(std::move(ctx));
  processor.run();
}

void packet_processing_thread_main(ProcessorContext ctx) {
  set_thread_name(kThreadTelemetryProcessor);
  packet_processing_thread(std::move(ctx));
}

}  // namespace velomark
