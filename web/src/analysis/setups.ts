// Setup field table, identity and text form of F1 car setups.

/** Any setup record as the commands answer it; members are read by name. */
export type SetupLike = { readonly [member: string]: unknown };

export type CarSetup = {
  frontWing: number;
  rearWing: number;
  diffOnThrottle: number;
  diffOffThrottle: number;
  frontCamber: number;
  rearCamber: number;
  frontToe: number;
  rearToe: number;
  frontSuspension: number;
  rearSuspension: number;
  frontAntiRollBar: number;
  rearAntiRollBar: number;
  frontRideHeight: number;
  rearRideHeight: number;
  brakePressure: number;
  brakeBias: number;
  engineBraking: number;
  tyrePressures: readonly (number | null)[];
  ballast: number;
  fuelLoad: number;
};

type ScalarMember = Exclude<keyof CarSetup, "tyrePressures">;

export interface SetupField {
  key: string;
  group: string;
  label: string;
  /** The member read, or the index into `tyrePressures`. */
  member: ScalarMember | { tyre: 0 | 1 | 2 | 3 };
  min: number;
  max: number;
  step: number;
  digits: number;
  unit: string;
  hint: string;
}

const f = (
  key: string,
  group: string,
  label: string,
  member: SetupField["member"],
  min: number,
  max: number,
  step: number,
  digits: number,
  unit: string,
  hint: string,
): SetupField => ({ key, group, label, member, min, max, step, digits, unit, hint });

export const SETUP_FIELDS: readonly SetupField[] = [
  f("fw", "Aero", "Front wing", "frontWing", 0, 50, 1, 0, "", "More front grip and turn-in, less top speed"),
  f("rw", "Aero", "Rear wing", "rearWing", 0, 50, 1, 0, "", "More rear stability, less top speed"),
  f("don", "Transmission", "Diff on throttle", "diffOnThrottle", 10, 100, 1, 0, "%", "More traction on exit, more understeer on power"),
  f("doff", "Transmission", "Diff off throttle", "diffOffThrottle", 10, 100, 1, 0, "%", "More stability off-throttle, less rotation on entry"),
  f("eb", "Transmission", "Engine braking", "engineBraking", 0, 100, 1, 0, "%", "More deceleration when lifting"),
  f("fc", "Suspension geometry", "Front camber", "frontCamber", -3.5, -2.5, 0.1, 2, "°", "Closer to 0: less cornering grip, less tyre heat"),
  f("rc", "Suspension geometry", "Rear camber", "rearCamber", -2, -1, 0.1, 2, "°", "Closer to 0: less cornering grip, more traction"),
  f("ft", "Suspension geometry", "Front toe-out", "frontToe", 0, 0.5, 0.01, 2, "°", "Sharper turn-in, more tyre wear"),
  f("rt", "Suspension geometry", "Rear toe-in", "rearToe", 0, 0.5, 0.01, 2, "°", "More rear stability, less top speed"),
  f("fs", "Suspension", "Front suspension", "frontSuspension", 1, 41, 1, 0, "", "Stiffer: sharper response, less kerb compliance"),
  f("rs", "Suspension", "Rear suspension", "rearSuspension", 1, 41, 1, 0, "", "Stiffer: more rotation, less traction"),
  f("farb", "Suspension", "Front anti-roll bar", "frontAntiRollBar", 1, 21, 1, 0, "", "Stiffer: more understeer mid-corner"),
  f("rarb", "Suspension", "Rear anti-roll bar", "rearAntiRollBar", 1, 21, 1, 0, "", "Stiffer: more oversteer mid-corner"),
  f("frh", "Suspension", "Front ride height", "frontRideHeight", 15, 35, 1, 0, "", "Higher: safer over kerbs, less downforce"),
  f("rrh", "Suspension", "Rear ride height", "rearRideHeight", 40, 60, 1, 0, "", "Higher: more rake and rotation, less stability"),
  f("bp", "Brakes", "Brake pressure", "brakePressure", 80, 100, 1, 0, "%", "More stopping power, easier to lock"),
  f("bb", "Brakes", "Brake bias", "brakeBias", 50, 70, 1, 0, "% F", "More to the front: stable but front locking"),
  f("fpl", "Tyres", "Front left", { tyre: 0 }, 22.5, 29.5, 0.1, 1, " psi", "Higher: less grip, more top speed, more heat"),
  f("fpr", "Tyres", "Front right", { tyre: 1 }, 22.5, 29.5, 0.1, 1, " psi", "Higher: less grip, more top speed, more heat"),
  f("rpl", "Tyres", "Rear left", { tyre: 2 }, 20.5, 26.5, 0.1, 1, " psi", "Higher: less traction, more top speed"),
  f("rpr", "Tyres", "Rear right", { tyre: 3 }, 20.5, 26.5, 0.1, 1, " psi", "Higher: less traction, more top speed"),
  f("fuel", "Fuel", "Fuel load", "fuelLoad", 0, 110, 0.1, 1, " kg", "More fuel: heavier, slower"),
];

/** Field groups in the order of their first field. */
export const SETUP_GROUPS: readonly string[] = [...new Set(SETUP_FIELDS.map((x) => x.group))];

/** A field's value in a setup; NaN when the setup lacks it. */
export function setupValue(field: SetupField, setup: SetupLike): number {
  let raw: unknown;
  if (typeof field.member === "string") raw = setup[field.member];
  else {
    const tyres = setup.tyrePressures;
    raw = Array.isArray(tyres) ? tyres[field.member.tyre] : undefined;
  }
  return typeof raw === "number" ? raw : NaN;
}

/** The value with the field's decimals and unit; "—" when it is missing. */
export function formatSetupValue(field: SetupField, setup: SetupLike): string {
  const v = setupValue(field, setup);
  return Number.isFinite(v) ? v.toFixed(field.digits) + field.unit : "—";
}

/**
 * The difference B − A in in-game clicks, half a click rounded away from zero,
 * so that B to A is the same number of clicks the other way. The quotient is
 * first cut to 6 decimals: 7.25 kg of fuel is 72.5 clicks, not 72.49999999999999.
 */
export function setupClicks(field: SetupField, a: SetupLike, b: SetupLike): number {
  const steps = (setupValue(field, b) - setupValue(field, a)) / field.step;
  const clicks = Math.round(Number(Math.abs(steps).toFixed(6)));
  return clicks === 0 || steps > 0 ? clicks : -clicks;
}

/** Clicks with their sign: "+3", "-2" (the plain hyphen-minus of number printing), "·" for none. */
export function formatClicks(clicks: number | null): string {
  if (clicks === null || !Number.isFinite(clicks) || clicks === 0) return "·";
  return clicks > 0 ? `+${clicks}` : String(clicks);
}

/** Which way the clicks count: from setup A to setup B. */
export const CLICKS_DIRECTION = "B \u2212 A";

/** Fields whose clicks differ from 0, in table order. */
export function differingFields(a: SetupLike, b: SetupLike): SetupField[] {
  return SETUP_FIELDS.filter((field) => {
    const clicks = setupClicks(field, a, b);
    return clicks !== 0 && !Number.isNaN(clicks);
  });
}

/** A setup's identity: 32-bit FNV-1a over its field values, in base 36. */
export function setupHash(setup: SetupLike): string {
  const text = SETUP_FIELDS.map((field) => setupValue(field, setup).toFixed(3)).join("|");
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return (h >>> 0).toString(36);
}

/** The setup as plain text: the title, then each group with its fields. */
export function setupText(title: string, setup: SetupLike): string {
  const lines = [title];
  for (const group of SETUP_GROUPS) {
    lines.push("", group.toUpperCase());
    for (const field of SETUP_FIELDS) {
      if (field.group === group) lines.push(`${field.label}: ${formatSetupValue(field, setup)}`);
    }
  }
  return lines.join("\n");
}
