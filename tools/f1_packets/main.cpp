// f1_packets: builds the UDP packets of an F1 24 / F1 25 session (laps of the
// player, optionally time-trial ghosts) and sends them over UDP, writes them
// as a capture file, or both.
//
//   f1_packets [--format 2024] [--laps 3] [--lap-ms 90000] [--rate 60]
//              [--track 10] [--track-length 5000] [--session-type 15]
//              [--uid 0x5eed...] [--player 0] [--join-ms 0] [--tail-ms 0]
//              [--time-trial] [--udp PORT] [--host 127.0.0.1]
//              [--realtime | --speed FACTOR] [--capture FILE]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "packets/capture_writer.h"
#include "packets/f1_session.h"
#include "packets/udp_sender.h"

namespace {

using namespace velomark::f1_packets;
using velomark::packets::CaptureWriter;
using velomark::packets::UdpSender;

// Prints the message and the synopsis to standard error and ends the process with status 2, for
// --help as well. It never returns, so code after a failed check can rely on the check having
// passed.
[[noreturn]] void usage(const char* msg) {
  std::cerr << "f1_packets: " << msg << "\n"
            << "usage: f1_packets [--format N] [--laps N] [--lap-ms MS] [--rate HZ] [--track ID]\n"
               "                  [--track-length M] [--session-type N] [--uid HEX] [--player IDX]\n"
               "                  [--join-ms MS] [--tail-ms MS] [--time-trial] [--udp PORT] [--host IP]\n"
               "                  [--realtime | --speed FACTOR] [--capture FILE]\n";
  std::exit(2);
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "10" gives 10 and "010" gives 8. The
// whole text must be consumed, so "90s" and an empty argument both end in usage().
unsigned long long number(const char* text, const char* what) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0') usage((std::string("bad number for ") + what).c_str());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  SessionPlan plan;
  unsigned laps = 3;
  std::uint32_t lap_ms = 90000;
  // Stays at -1 until --udp is given, which is how the later checks tell that no sending was asked
  // for.
  int udp_port = -1;
  std::string host = "127.0.0.1";
  std::string capture;
  double speed = 0.0;  // 0: as fast as possible
  bool time_trial = false;

  // Options apply from left to right and a repeated one overwrites the earlier value. --realtime
  // and --speed set the same variable, so the later of the two wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference and moves it onto the value, so the loop's own increment then steps
    // past it. The next argument is taken as it stands, even if it starts with dashes.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--format")
      plan.format = static_cast<std::uint16_t>(number(value(), "--format"));
    else if (arg == "--laps")
      laps = static_cast<unsigned>(number(value(), "--laps"));
    else if (arg == "--lap-ms")
      lap_ms = static_cast<std::uint32_t>(number(value(), "--lap-ms"));
    else if (arg == "--rate")
      plan.rateHz = static_cast<unsigned>(number(value(), "--rate"));
    else if (arg == "--track")
      plan.trackId = static_cast<std::int8_t>(std::atoi(value()));
    else if (arg == "--track-length")
      plan.trackLengthM = static_cast<std::uint16_t>(number(value(), "--track-length"));
    else if (arg == "--session-type")
      plan.sessionType = static_cast<std::uint8_t>(number(value(), "--session-type"));
    else if (arg == "--uid")
      plan.sessionUid = number(value(), "--uid");
    else if (arg == "--player")
      plan.playerIndex = static_cast<std::uint8_t>(number(value(), "--player"));
    else if (arg == "--join-ms")
      plan.joinAtMs = static_cast<std::uint32_t>(number(value(), "--join-ms"));
    else if (arg == "--tail-ms")
      plan.tailMs = static_cast<std::uint32_t>(number(value(), "--tail-ms"));
    else if (arg == "--time-trial")
      time_trial = true;
    else if (arg == "--udp")
      udp_port = static_cast<int>(number(value(), "--udp"));
    else if (arg == "--host")
      host = value();
    else if (arg == "--realtime")
      speed = 1.0;
    else if (arg == "--speed")
      speed = std::atof(value());
    else if (arg == "--capture")
      capture = value();
    else if (arg == "--help" || arg == "-h")
      usage("help");
    else
      usage(("unknown argument " + arg).c_str());
  }
  if (udp_port < 0 && capture.empty()) usage("give --udp PORT and/or --capture FILE");
  if (plan.rateHz == 0 || lap_ms < 1000 || laps == 0) usage("rate, lap time and laps must be positive");
  // Has to wait until parsing is done: the limit depends on the format, and --player may come
  // before --format.
  if (plan.playerIndex >= car_count(plan.format)) usage("player index out of range");

  // Each lap is 137 ms slower than the one before, so no two laps tie: the defaults give 90000,
  // 90137 and 90274.
  for (unsigned i = 0; i < laps; ++i) {
    LapPlan lap;
    lap.lapTimeMs = lap_ms + 137 * i;
    plan.laps.push_back(lap);
  }
  // Replaces the session type even when --session-type was given. With the default lap time the
  // ghosts run 88500 and 87500 ms, both faster than the player's first lap.
  if (time_trial) {
    plan.sessionType = 18;
    plan.ghosts.push_back(GhostPlan{true, 1, "Player", plan.playerTeamId, lap_ms - 1500, {}});
    plan.ghosts.push_back(GhostPlan{false, 2, "Rival Max", 2, lap_ms - 2500, {}});
    // The last sector takes what the division leaves over, so the three add up exactly to the lap
    // time: 87500 splits into 29166, 29166 and 29168.
    for (GhostPlan& g : plan.ghosts)
      g.sectorMs = {g.lapTimeMs / 3, g.lapTimeMs / 3, g.lapTimeMs - 2 * (g.lapTimeMs / 3)};
  }

  // An empty pointer means that output is off; the packet callback below tests both pointers for
  // each packet.
  std::unique_ptr<UdpSender> udp;
  if (udp_port >= 0) {
    udp = std::make_unique<UdpSender>(static_cast<std::uint16_t>(udp_port), host);
    if (!udp->ok()) usage(("cannot send to " + host).c_str());
  }
  std::unique_ptr<CaptureWriter> writer;
  if (!capture.empty()) {
    writer = std::make_unique<CaptureWriter>(capture);
    if (!writer->ok()) usage(("cannot write " + capture).c_str());
  }

  const auto start = std::chrono::steady_clock::now();
  std::size_t count = 0;
  generate(plan, [&](std::span<const std::uint8_t> packet, std::uint32_t at_ms) {
    if (udp) {
      // Waits for a point counted from the common start rather than for a gap between packets, so
      // small delays don't add up. At speed 2, a packet at 1000 ms goes out 500 ms after the
      // start. Without UDP nothing waits, whatever the speed.
      if (speed > 0.0) {
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(static_cast<long long>(at_ms * 1000.0 / speed)));
      }
      udp->send(packet);
    }
    // Passes the plan's own time, not scaled by speed, so pacing doesn't change the times given to
    // the capture.
    if (writer) writer->write(packet, at_ms);
    ++count;
  });
  if (writer) writer->flush();
  std::cout << "f1_packets: " << count << " packets" << (udp ? " sent" : "")
            << (writer ? " written to " + capture : std::string()) << "\n";
  // Asks the writer again after the flush, so a failure it reports by then gives status 1. The
  // result of UDP sending has no effect on the status.
  return writer && !writer->ok() ? 1 : 0;
}
