import type { Coaching, CoachingTip, CornerComparison, TipKind } from "./types";

/** Time lost above which a corner gets a "loss" tip, ms. */
export const LOSS_TIP_MS = 40;
/** Time gained beyond which a corner gets a "gain" tip, ms (negative). */
export const GAIN_TIP_MS = -60;
/** Total coasting over the lap above which the coasting habit shows, m. */
export const COASTING_HABIT_M = 120;

export type CornerLabelFn = (corner: CornerComparison) => string;

export const defaultCornerLabel: CornerLabelFn = (c) => `T${c.index + 1}`;

const R = (x: number) => Math.round(Math.abs(x));
const seconds = (ms: number) => (Math.abs(ms) / 1000).toFixed(3);
const diff = (a: number | null, b: number | null) => (a !== null && b !== null ? a - b : null);

function lossDetails(c: CornerComparison): string[] {
  const a = c.a;
  const b = c.b!;
  const ds = a.minSpeed - b.minSpeed;
  const db = diff(a.brakePoint, b.brakePoint);
  const dt = diff(a.throttleOn, b.throttleOn);
  const dx = a.exitSpeed - b.exitSpeed;
  const out: string[] = [];
  if (db !== null && db < -6) {
    out.push(`Brake later: you start braking ${R(db)} m earlier than the reference.`);
  }
  if (db !== null && db > 6 && ds < -3) {
    out.push(
      `You brake ${R(db)} m later but are ${R(ds)} km/h slower at the apex — you're overdriving the entry. Brake a little earlier and focus on rolling speed.`,
    );
  } else if (ds < -3) {
    out.push(
      `Carry more speed: your minimum speed is ${R(ds)} km/h lower (${Math.round(a.minSpeed)} vs ${Math.round(b.minSpeed)}).`,
    );
  }
  if (b.brakePoint === null && a.brakePoint !== null) {
    out.push("The reference only lifts here — try a lift instead of braking.");
  }
  if (dt !== null && dt > 10) {
    out.push(`Get on the throttle earlier: full throttle comes ${R(dt)} m later.`);
  }
  if (dx < -3) {
    out.push(`Exit speed is ${R(dx)} km/h lower, which costs time all the way down the next straight.`);
  }
  if (a.coastM - b.coastM > 15) {
    out.push(
      `Avoid coasting: ${Math.round(a.coastM)} m without throttle or brake (reference ${Math.round(b.coastM)} m).`,
    );
  }
  if (out.length === 0) out.push("Small differences everywhere — compare the speed trace through this corner.");
  return out;
}

function gainDetails(c: CornerComparison): string[] {
  const a = c.a;
  const b = c.b!;
  const ds = a.minSpeed - b.minSpeed;
  const db = diff(a.brakePoint, b.brakePoint);
  const dx = a.exitSpeed - b.exitSpeed;
  const out: string[] = [];
  if (ds > 2) out.push(`${R(ds)} km/h more apex speed.`);
  if (dx > 2) out.push(`${R(dx)} km/h better exit.`);
  if (db !== null && db > 5) out.push(`Brakes ${R(db)} m later.`);
  if (out.length === 0) out.push("Keep doing what you're doing here.");
  return out;
}

const KIND_ORDER: Record<TipKind, number> = { loss: 0, habit: 1, gain: 2 };

/**
 * Coaching tips from a corner comparison: losses and gains against the
 * reference, and habits of lap A alone. `potentialMs` is the time that
 * matching the reference in every losing corner would save.
 */
export function coachTips(corners: CornerComparison[], label: CornerLabelFn = defaultCornerLabel): Coaching {
  const tips: CoachingTip[] = [];
  for (const c of corners) {
    const lost = c.timeLostMs;
    if (!c.b || lost === undefined || !Number.isFinite(lost)) continue;
    if (lost > LOSS_TIP_MS) {
      tips.push({ corner: c.index, kind: "loss", title: `${label(c)}: losing ${seconds(lost)} s`, details: lossDetails(c), ms: lost });
    } else if (lost < GAIN_TIP_MS) {
      tips.push({
        corner: c.index,
        kind: "gain",
        title: `${label(c)}: strong corner, ${seconds(lost)} s faster`,
        details: gainDetails(c),
        ms: lost,
      });
    }
  }

  let totalCoast = 0;
  let mostCoast: CornerComparison | null = null;
  for (const c of corners) {
    totalCoast += c.a.coastM;
    if (mostCoast === null || c.a.coastM > mostCoast.a.coastM) mostCoast = c;
  }
  if (totalCoast > COASTING_HABIT_M && mostCoast) {
    tips.push({
      corner: mostCoast.index,
      kind: "habit",
      title: `${Math.round(totalCoast)} m of coasting this lap`,
      details: [
        `Most in ${label(mostCoast)} (${Math.round(mostCoast.a.coastM)} m). Coasting usually means a late or hesitant throttle pickup; aim to go from brake straight to throttle.`,
      ],
      ms: 0,
    });
  }

  const softStops = corners.filter(
    (c) => c.a.brakePoint !== null && c.a.brakePeak < 70 && c.a.entrySpeed - c.a.minSpeed > 80,
  );
  if (softStops.length > 0) {
    tips.push({
      corner: softStops[0].index,
      kind: "habit",
      title: "Brake harder initially",
      details: [
        `In ${softStops.map(label).join(", ")} peak brake pressure stays under 70% for a big stop. Hit the pedal hard first, then trail off towards the apex.`,
      ],
      ms: 0,
    });
  }

  // Stable: equal keys keep the order in which they were made.
  tips.sort((x, y) => KIND_ORDER[x.kind] - KIND_ORDER[y.kind] || y.ms - x.ms);

  let potentialMs = 0;
  for (const c of corners) {
    const lost = c.timeLostMs;
    if (lost !== undefined && lost > 0) potentialMs += lost;
  }
  return { tips, potentialMs };
}
