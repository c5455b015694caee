// A small recorded history: three sessions at two tracks, with player laps.
const DAY = 86_400_000;

export function seedHistory(now = Date.now()) {
  const sessions = [
    { id: 1, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - 3 * DAY, updatedAt: now - 3 * DAY + 600_000 },
    { id: 2, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - DAY, updatedAt: now - DAY + 600_000 },
    { id: 3, game: "forza_motorsport", track: "Suzuka Circuit", car: "Porsche 911 GT3 RS", sessionType: "Race", startedAt: now - 7_200_000, updatedAt: now - 3_600_000 },
  ];
  const laps = [];
  let id = 1;
  const add = (sessionId, lapTimeMs, { valid = true, kind = "flying", at }) =>
    laps.push({
      id: id++, sessionId, lapNumber: laps.filter((l) => l.sessionId === sessionId).length + 1, lapTimeMs,
      sector1Ms: Math.round(lapTimeMs * 0.3), sector2Ms: Math.round(lapTimeMs * 0.4), sector3Ms: lapTimeMs - Math.round(lapTimeMs * 0.3) - Math.round(lapTimeMs * 0.4),
      valid, topSpeedKph: 301.5, lengthM: 5891, createdAt: at, source: "player", kind,
    });
  add(1, 90_000, { at: now - 3 * DAY + 100_000 });
  add(1, 89_500, { at: now - 3 * DAY + 200_000, valid: false });
  add(2, 88_000, { at: now - DAY + 100_000 });
  add(2, 88_250, { at: now - DAY + 200_000 });
  add(3, 132_400, { at: now - 3_700_000, kind: "out" });
  add(3, 130_512, { at: now - 3_650_000 });
  return { sessions, laps };
}
