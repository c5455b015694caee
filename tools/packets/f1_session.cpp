/*
 * Works out a racing session from a plan of laps, using the clock alone. The loop in generate
 * steps from zero to the end of the plan; each tick turns the time into one moment per car, copies
 * those moments into packet rows and hands the encoded packets to a sink. The rows outlive the
 * tick, so values set once, such as names and setups, are repeated in later packets. Collecting
 * packets in memory and sending them over UDP in real time are two sinks around that loop.
 */
#include "packets/f1_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "packets/udp_sender.h"

namespace velomark::f1_packets {

namespace {

// State of one car at one instant, between the lap formula and the packet rows. A lapNumber of 0
// marks an empty grid slot.
struct CarMoment {
  std::uint32_t lapNumber = 1;  // from 1
  std::uint32_t lapMs = 0;      // time into the lap
  std::uint32_t lastLapMs = 0;
  float lapDistance = 0.0f;
  float totalDistance = 0.0f;
  float speedKph = 0.0f;
  float throttle = 0.0f;
  float brake = 0.0f;
  float steer = 0.0f;
  std::int8_t gear = 1;
  std::uint16_t rpm = 0;
  std::array<float, 3> position{};
  float gLat = 0.0f;
  float gLong = 0.0f;
  std::uint8_t sector = 0;
  std::uint32_t sector1Ms = 0;  // of the lap in progress, 0 until passed
  std::uint32_t sector2Ms = 0;
  // Points into plan.laps or at the local tail_lap of generate, so it must not outlive that call.
  // Null for ghosts and empty slots.
  const LapPlan* lap = nullptr;
};

// Speed varies three times per lap; the distance still reaches the line
// exactly at the lap time: d(u) = L (u - a sin(2 pi k u) / (2 pi k)).
constexpr double kWaveDepth = 0.25;
// A whole number makes the sine zero at u = 1, so the lap ends at the full track length.
constexpr double kWaves = 3.0;

CarMoment moment_on_lap(double lap_ms, double lap_time_ms, double track_m) {
  CarMoment m;
  const double u = std::clamp(lap_ms / lap_time_ms, 0.0, 1.0);
  const double w = 2.0 * std::numbers::pi * kWaves;
  const double frac = u - kWaveDepth * std::sin(w * u) / w;
  // Stays between 0.75 and 1.25, so the car never stops or runs backwards. A 90 s lap of 5000 m
  // averages 200 km/h and swings between 150 and 250.
  const double rate = 1.0 - kWaveDepth * std::cos(w * u);  // d'/mean speed
  const double accel = kWaveDepth * w * std::sin(w * u);   // sign of acceleration
  const double mean_mps = track_m / (lap_time_ms / 1000.0);
  const double mps = mean_mps * rate;
  m.lapDistance = static_cast<float>(frac * track_m);
  m.speedKph = static_cast<float>(mps * 3.6);
  // Divided by kWaveDepth * w, accel is a plain sine from -1 to 1. At -0.2 the throttle is 0.1 and
  // the brake 0; at -0.4 both are 0; at -0.8 the brake is 0.8.
  m.throttle = accel >= 0 ? 1.0f : static_cast<float>(std::max(0.0, 0.3 + accel / (kWaveDepth * w)));
  m.brake = accel < -0.5 * kWaveDepth * w ? static_cast<float>(std::min(1.0, -accel / (kWaveDepth * w))) : 0.0f;
  m.steer = static_cast<float>(0.4 * std::sin(w * u + 0.7));
  const int gear = std::clamp(static_cast<int>(m.speedKph / 40.0f) + 1, 1, 8);
  m.gear = static_cast<std::int8_t>(gear);
  // Revs climb from 6000 by 160 per km/h above the bottom of the gear's 40 km/h band: 210 km/h is
  // gear 6, which begins at 200, so 7600 rpm.
  m.rpm = static_cast<std::uint16_t>(std::clamp(6000.0 + (m.speedKph - 40.0 * (gear - 1)) * 160.0, 4000.0, 12900.0));
  const double radius = track_m / (2.0 * std::numbers::pi);
  const double theta = 2.0 * std::numbers::pi * frac;
  m.position = {static_cast<float>(radius * std::cos(theta)), 2.0f, static_cast<float>(radius * std::sin(theta))};
  m.gLat = static_cast<float>(mps * mps / radius / 9.81);
  m.gLong = static_cast<float>((m.throttle - m.brake) * 1.2);
  return m;
}

}  // namespace

// plan.playerIndex must be below the car count of the format, as it indexes the per-car vectors
// directly.
void generate(const SessionPlan& plan, const PacketSink& sink) {
  const std::size_t cars = car_count(plan.format);
  const double track = plan.trackLengthM;

  std::vector<double> lap_start{};  // start time of each planned lap, ms (first one may be negative)
  // Time zero is the first packet, so joining 30000 ms into laps of 90000 and 88000 gives starts
  // of -30000 and 60000, and t ends at 148000.
  double t = -static_cast<double>(plan.joinAtMs);
  for (const LapPlan& lap : plan.laps) {
    lap_start.push_back(t);
    t += lap.lapTimeMs;
  }
  const double end_ms = t + plan.tailMs;
  const LapPlan tail_lap = plan.laps.empty() ? LapPlan{} : plan.laps.back();

  // Player moment at time `now` (ms since the first packet).
  const auto player_at = [&](double now) {
    // The last lap that started at or before `now`.
    const auto it = std::upper_bound(lap_start.begin(), lap_start.end(), now);
    // upper_bound finds the first lap that starts after now, so the one before it is current. With
    // starts of -30000 and 60000, now = 70000 gives i = 1, which is 10000 ms into lap 2.
    const std::size_t i = it == lap_start.begin() ? 0 : static_cast<std::size_t>(it - lap_start.begin()) - 1;
    const LapPlan* lap = plan.laps.empty() ? &tail_lap : &plan.laps[i];
    double into = now - (plan.laps.empty() ? 0.0 : lap_start[i]);
    std::uint32_t number = static_cast<std::uint32_t>(i + 1);
    std::uint32_t last = i > 0 ? plan.laps[i - 1].lapTimeMs : 0;
    // Only the last planned lap can get here, since an earlier one gives way when its successor
    // starts. If that lap is number 2, takes 88000 ms and into is 89000, the player is 1000 ms
    // into lap 3 with 88000 as the last lap time.
    if (!plan.laps.empty() && into >= lap->lapTimeMs) {  // tail: into the lap after the plan
      into -= lap->lapTimeMs;
      last = lap->lapTimeMs;
      ++number;
      lap = &tail_lap;
    }
    CarMoment m = moment_on_lap(into, lap->lapTimeMs, track);
    m.lapNumber = number;
    m.lapMs = static_cast<std::uint32_t>(std::lround(into));
    m.lastLapMs = last;
    m.lap = lap;
    m.totalDistance = static_cast<float>((number - 1) * track) + m.lapDistance;
    // A sector time of 0 becomes a third of the lap: for 90000 ms, sector turns 1 at 30000 and 2
    // at 60000.
    const std::uint32_t s1 = lap->sector1Ms ? lap->sector1Ms : lap->lapTimeMs / 3;
    const std::uint32_t s2 = lap->sector2Ms ? lap->sector2Ms : lap->lapTimeMs / 3;
    if (m.lapMs >= s1) m.sector1Ms = s1, m.sector = 1;
    if (m.lapMs >= s1 + s2) m.sector2Ms = s2, m.sector = 2;
    return m;
  };
  // A generic car of the grid, `behind_ms` behind the player on the same plan.
  const auto grid_car_at = [&](double now, double behind_ms) { return player_at(std::max(0.0, now - behind_ms)); };
  // A ghost repeats its own lap time, counted from the start of the player's first planned lap, so
  // a mid-lap join keeps both in step. At 88000 ms per lap, 100000 ms since that start is 12000 ms
  // into lap 2.
  const auto ghost_at = [&](const GhostPlan& g, double now) {
    const double lap_time = g.lapTimeMs;
    const double since = std::max(0.0, now + plan.joinAtMs);
    const auto laps_done = static_cast<std::uint32_t>(since / lap_time);
    CarMoment m = moment_on_lap(since - laps_done * lap_time, lap_time, track);
    m.lapNumber = laps_done + 1;
    m.lapMs = static_cast<std::uint32_t>(std::lround(since - laps_done * lap_time));
    m.lastLapMs = laps_done > 0 ? g.lapTimeMs : 0;
    return m;
  };

  Header h;
  h.format = plan.format;
  h.sessionUid = plan.sessionUid;
  h.playerCarIndex = plan.playerIndex;

  std::vector<CarMoment> moments(cars);
  std::vector<MotionCar> motion(cars);
  std::vector<LapDataCar> lap_data(cars);
  std::vector<TelemetryCar> telemetry(cars);
  std::vector<StatusCar> status(cars);
  std::vector<DamageCar> damage(cars);
  std::vector<SetupCar> setups(cars);
  std::vector<ParticipantCar> participants(cars);

  std::uint8_t pb_index = 255;
  std::uint8_t rival_index = 255;
  TimeTrialSet pb_set, rival_set;
  for (const GhostPlan& g : plan.ghosts) {
    TimeTrialSet& set = g.personalBest ? pb_set : rival_set;
    (g.personalBest ? pb_index : rival_index) = g.carIndex;
    set.carIdx = g.carIndex;
    set.teamId = g.teamId;
    set.lapTimeInMS = g.lapTimeMs;
    set.sector1TimeInMS = g.sectorMs[0];
    set.sector2TimeInMS = g.sectorMs[1];
    set.sector3TimeInMS = g.sectorMs[2];
  }
  for (std::size_t i = 0; i < cars; ++i) {
    ParticipantCar& p = participants[i];
    p.driverId = static_cast<std::uint8_t>(i);
    p.raceNumber = static_cast<std::uint8_t>(i + 2);
    p.teamId = static_cast<std::uint16_t>(i / 2 % 10);
    p.name = "Driver " + std::to_string(i + 1);
  }
  participants[plan.playerIndex].aiControlled = 0;
  participants[plan.playerIndex].name = plan.playerName;
  participants[plan.playerIndex].teamId = plan.playerTeamId;
  for (const GhostPlan& g : plan.ghosts) {
    if (g.carIndex >= cars) continue;
    participants[g.carIndex].name = g.name;
    participants[g.carIndex].teamId = g.teamId;
  }
  if (plan.setup) setups[plan.playerIndex] = *plan.setup;

  // The ghosts alone decide this, not plan.sessionType. It also leaves the rest of the grid empty,
  // even with fullGrid set.
  const bool time_trial = !plan.ghosts.empty();
  const double step = 1000.0 / std::max(1u, plan.rateHz);
  std::uint32_t frame = 0;
  std::vector<std::uint8_t> packet;
  const auto emit = [&](const std::vector<std::uint8_t>& bytes, double now) {
    sink(bytes, static_cast<std::uint32_t>(std::lround(now)));
  };
  // Starting at 0 sends every slow packet on the first tick. Each due time then moves on by a
  // fixed amount rather than from now, so late ticks don't lower the rate: with 62.5 ms ticks,
  // damage due at 100 goes out at 125, and the next is still due at 200.
  double next_damage = 0, next_half = 0, next_participants = 0;
  // The end itself is included: 50 ms ticks over 1000 ms make 21 ticks. A tick that lands on the
  // end of the last lap already shows the following lap, even with no tail. A negative end_ms
  // gives no packets.
  for (double now = 0.0; now < end_ms + 1e-9; now += step, ++frame) {
    h.sessionTime = static_cast<float>(now / 1000.0);
    h.frameIdentifier = frame;
    h.overallFrameIdentifier = frame;
    if (frame == 0) emit(event_packet(h, "SSTA"), now);

    for (std::size_t i = 0; i < cars; ++i) {
      const GhostPlan* ghost = nullptr;
      for (const GhostPlan& g : plan.ghosts)
        if (g.carIndex == i) ghost = &g;
      if (i == plan.playerIndex) {
        moments[i] = player_at(now);
      } else if (ghost) {
        moments[i] = ghost_at(*ghost, now);
      } else if (plan.fullGrid && !time_trial) {
        // Car 2 runs 1200 ms behind. grid_car_at never goes below time zero, so a car waits at the
        // player's first moment until its gap has passed.
        moments[i] = grid_car_at(now, 400.0 * static_cast<double>(i + 1));
      } else {
        moments[i] = CarMoment{};
        moments[i].lapNumber = 0;  // an empty slot of the grid
      }
    }

    for (std::size_t i = 0; i < cars; ++i) {
      const CarMoment& m = moments[i];
      const bool moving = m.lapNumber != 0;
      MotionCar& mo = motion[i];
      mo.worldPosition = m.position;
      mo.gForceLateral = m.gLat;
      mo.gForceLongitudinal = m.gLong;
      mo.gForceVertical = moving ? 1.0f : 0.0f;

      LapDataCar& ld = lap_data[i];
      ld = LapDataCar{};
      if (moving) {
        ld.lastLapTimeInMS = m.lastLapMs;
        ld.currentLapTimeInMS = m.lapMs;
        ld.set_sector1(m.sector1Ms);
        ld.set_sector2(m.sector2Ms);
        ld.lapDistance = m.lapDistance;
        ld.totalDistance = m.totalDistance;
        ld.carPosition = static_cast<std::uint8_t>(i + 1);
        ld.currentLapNum = static_cast<std::uint8_t>(m.lapNumber);
        ld.sector = m.sector;
        ld.gridPosition = static_cast<std::uint8_t>(i + 1);
        if (m.lap) {
          ld.currentLapInvalid = m.lap->invalid ? 1 : 0;
          ld.driverStatus = m.lap->driverStatus;
          ld.pitStatus = m.lap->pitStatus;
        }
      } else {
        ld.driverStatus = 0;
        ld.resultStatus = 0;
      }

      TelemetryCar& te = telemetry[i];
      te.speed = static_cast<std::uint16_t>(std::lround(m.speedKph));
      te.throttle = m.throttle;
      te.steer = m.steer;
      te.brake = m.brake;
      te.gear = m.gear;
      te.engineRPM = m.rpm;
      te.drs = moving && m.speedKph > 280.0f ? 1 : 0;
      te.brakesTemperature = {480, 485, 520, 525};
      te.tyresSurfaceTemperature = {92, 93, 95, 96};
      te.tyresInnerTemperature = {100, 100, 101, 101};
      te.engineTemperature = 110;
      te.tyresPressure = {21.5f, 21.5f, 23.0f, 23.0f};
    }
    const CarMoment& me = moments[plan.playerIndex];
    {
      StatusCar& st = status[plan.playerIndex];
      // Counts part laps from the start of lap 1: halfway round lap 3 is 2.5, so 15 kg at 1.6 kg
      // per lap leaves 11 kg, and the base wear is 6.75.
      const double laps_run = (me.lapNumber - 1) + me.lapDistance / track;
      st.fuelInTank = static_cast<float>(plan.fuelStartKg - plan.fuelPerLapKg * laps_run);
      st.maxRPM = plan.maxRpm;
      st.actualTyreCompound = plan.visualCompound;
      st.visualTyreCompound = plan.visualCompound;
      st.tyresAgeLaps = static_cast<std::uint8_t>(plan.tyreAgeLaps + me.lapNumber - 1);
      const float wear = static_cast<float>(3.0 + 1.5 * laps_run);
      damage[plan.playerIndex].tyresWear = {wear + 0.5f, wear + 0.25f, wear, wear + 0.75f};
    }

    // The slow packets first, so that the tick's frame already carries them.
    if (now >= next_participants) {
      next_participants += 5000.0;
      emit(participants_packet(h, participants, static_cast<std::uint8_t>(time_trial ? 1 + plan.ghosts.size() : cars)),
           now);
    }
    if (now >= next_half) {
      next_half += 500.0;
      SessionInfo s;
      s.trackId = plan.trackId;
      s.trackLength = plan.trackLengthM;
      s.sessionType = plan.sessionType;
      s.totalLaps = static_cast<std::uint8_t>(plan.laps.size());
      emit(session_packet(h, s), now);
      emit(car_setups_packet(h, setups), now);
      std::vector<HistoryLap> history;
      for (std::uint32_t n = 1; n < me.lapNumber && n <= plan.laps.size(); ++n) {
        const LapPlan& lap = plan.laps[n - 1];
        HistoryLap e;
        // The official time and verdict appear only in this history; the lap data packets keep the
        // planned ones.
        e.lapTimeInMS = lap.officialLapTimeMs.value_or(lap.lapTimeMs);
        e.sector1Ms = lap.sector1Ms ? lap.sector1Ms : lap.lapTimeMs / 3;
        e.sector2Ms = lap.sector2Ms ? lap.sector2Ms : lap.lapTimeMs / 3;
        // Sector 3 takes what is left: 89950 less 30000 and 30000 is 29950. The test keeps the
        // unsigned subtraction from wrapping when the two sectors exceed the lap.
        e.sector3Ms = e.lapTimeInMS > e.sector1Ms + e.sector2Ms ? e.lapTimeInMS - e.sector1Ms - e.sector2Ms : 0;
        const bool valid = lap.officialValid.value_or(!lap.invalid);
        e.lapValidBitFlags = valid ? 0x0F : 0x00;
        history.push_back(e);
      }
      // The lap in progress is listed too, with no time yet.
      history.push_back(HistoryLap{0, 0, 0, 0, 0});
      emit(session_history_packet(h, plan.playerIndex, history), now);
      if (time_trial) emit(time_trial_packet(h, TimeTrialSet{}, pb_set, rival_set), now);
    }
    emit(motion_packet(h, motion), now);
    emit(lap_data_packet(h, lap_data, pb_index, rival_index), now);
    emit(car_status_packet(h, status), now);
    if (now >= next_damage) {
      next_damage += 100.0;
      emit(car_damage_packet(h, damage), now);
    }
    // Last in the tick: the sample that carries everything above.
    emit(car_telemetry_packet(h, telemetry), now);
  }
}

std::vector<TimedPacket> generate_all(const SessionPlan& plan) {
  std::vector<TimedPacket> out;
  generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at) {
    out.push_back(TimedPacket{std::vector<std::uint8_t>(p.begin(), p.end()), at});
  });
  return out;
}

std::vector<LapPlan> timed_laps(std::initializer_list<std::uint32_t> lap_ms, std::uint32_t sector1_ms,
                                std::uint32_t sector2_ms) {
  std::vector<LapPlan> laps;
  for (std::uint32_t t : lap_ms) {
    LapPlan lap;
    lap.lapTimeMs = t;
    // Stored as given, so a 0 becomes a third only when generate reads the lap.
    lap.sector1Ms = sector1_ms;
    lap.sector2Ms = sector2_ms;
    laps.push_back(lap);
  }
  return laps;
}

void send_at_pace(const SessionPlan& plan, const packets::UdpSender& udp, double speed) {
  const auto start = std::chrono::steady_clock::now();
  generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at_ms) {
    // Each wait is measured from start, so time spent sending doesn't add up as drift. At speed 2,
    // a packet stamped 1000 ms leaves after 500 ms; speed must be above zero. Packets of one tick
    // share a stamp and go out back to back.
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(at_ms * 1000.0 / speed)));
    udp.send(p);
  });
}

}  // namespace velomark::f1_packets
