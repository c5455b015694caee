import { describe, expect, it } from "vitest";
import { coachTips } from "./coaching";
import type { CornerComparison, CornerMetrics } from "./types";

const base: CornerMetrics = {
  brakePoint: 500,
  brakePeak: 95,
  entrySpeed: 220,
  minSpeed: 100,
  apex: 560,
  throttleOn: 600,
  exitSpeed: 150,
  coastM: 5,
};

/** Corner `index` with lap A's figures changed by `a`, the reference's by `b`. */
const corner = (
  index: number,
  timeLostMs: number | undefined,
  a: Partial<CornerMetrics> = {},
  b: Partial<CornerMetrics> | null = {},
): CornerComparison => ({
  index,
  start: 400,
  apex: 560,
  end: 700,
  a: { ...base, ...a },
  ...(b ? { b: { ...base, ...b }, timeLostMs } : {}),
});

describe("coachTips thresholds", () => {
  it.each([
    [41, "loss", "T1: losing 0.041 s"],
    [40, null, null],
    [0, null, null],
    [-60, null, null],
    [-61, "gain", "T1: strong corner, 0.061 s faster"],
    [1234.4, "loss", "T1: losing 1.234 s"],
  ])("%s ms lost", (ms, kind, title) => {
    const { tips } = coachTips([corner(0, ms)]);
    if (kind === null) expect(tips).toEqual([]);
    else expect(tips).toEqual([expect.objectContaining({ corner: 0, kind, title, ms })]);
  });

  it("gives no loss or gain tip without a reference", () => {
    expect(coachTips([corner(0, undefined, {}, null)]).tips).toEqual([]);
  });
});

describe("coachTips loss details", () => {
  const details = (a: Partial<CornerMetrics>, b: Partial<CornerMetrics> = {}) =>
    coachTips([corner(0, 120, a, b)]).tips[0].details;

  it.each<[string, Partial<CornerMetrics>, Partial<CornerMetrics>, string[]]>([
    ["same figures", {}, {}, ["Small differences everywhere — compare the speed trace through this corner."]],
    ["early braking", { brakePoint: 490 }, {}, ["Brake later: you start braking 10 m earlier than the reference."]],
    ["braking 6 m early is not enough", { brakePoint: 494 }, {}, ["Small differences everywhere — compare the speed trace through this corner."]],
    [
      "overdriving",
      { brakePoint: 508, minSpeed: 95 },
      {},
      [
        "You brake 8 m later but are 5 km/h slower at the apex — you're overdriving the entry. Brake a little earlier and focus on rolling speed.",
      ],
    ],
    ["low minimum speed", { minSpeed: 95.6 }, {}, ["Carry more speed: your minimum speed is 4 km/h lower (96 vs 100)."]],
    [
      "braking where the reference lifts",
      { minSpeed: 100 },
      { brakePoint: null },
      ["The reference only lifts here — try a lift instead of braking."],
    ],
    ["late throttle", { throttleOn: 612 }, {}, ["Get on the throttle earlier: full throttle comes 12 m later."]],
    [
      "slow exit",
      { exitSpeed: 146 },
      {},
      ["Exit speed is 4 km/h lower, which costs time all the way down the next straight."],
    ],
    ["coasting", { coastM: 30.4 }, { coastM: 10 }, ["Avoid coasting: 30 m without throttle or brake (reference 10 m)."]],
    [
      "several at once, in order",
      { brakePoint: 480, minSpeed: 90, throttleOn: 640, exitSpeed: 140, coastM: 40 },
      {},
      [
        "Brake later: you start braking 20 m earlier than the reference.",
        "Carry more speed: your minimum speed is 10 km/h lower (90 vs 100).",
        "Get on the throttle earlier: full throttle comes 40 m later.",
        "Exit speed is 10 km/h lower, which costs time all the way down the next straight.",
        "Avoid coasting: 40 m without throttle or brake (reference 5 m).",
      ],
    ],
  ])("%s", (_name, a, b, want) => {
    expect(details(a, b)).toEqual(want);
  });

  it("gives no brake-point detail when neither lap brakes", () => {
    expect(details({ brakePoint: null }, { brakePoint: null })).toEqual([
      "Small differences everywhere — compare the speed trace through this corner.",
    ]);
  });
});

describe("coachTips gain details", () => {
  it.each<[Partial<CornerMetrics>, string[]]>([
    [{}, ["Keep doing what you're doing here."]],
    [{ minSpeed: 104, exitSpeed: 153, brakePoint: 506 }, ["4 km/h more apex speed.", "3 km/h better exit.", "Brakes 6 m later."]],
    [{ minSpeed: 102, exitSpeed: 152, brakePoint: 505 }, ["Keep doing what you're doing here."]],
  ])("%o", (a, want) => {
    expect(coachTips([corner(0, -100, a)]).tips[0].details).toEqual(want);
  });
});

describe("coachTips habits and order", () => {
  it("reports 130 m of coasting spread over corners without a reference", () => {
    const corners = [corner(0, undefined, { coastM: 40 }, null), corner(1, undefined, { coastM: 50 }, null), corner(2, undefined, { coastM: 40 }, null)];
    expect(coachTips(corners).tips).toEqual([
      {
        corner: 1,
        kind: "habit",
        title: "130 m of coasting this lap",
        details: [
          "Most in T2 (50 m). Coasting usually means a late or hesitant throttle pickup; aim to go from brake straight to throttle.",
        ],
        ms: 0,
      },
    ]);
    expect(coachTips([corner(0, undefined, { coastM: 120 }, null)]).tips).toEqual([]);
  });

  it("asks for harder braking in big stops braked softly, with the given labels", () => {
    const soft = { brakePeak: 60, entrySpeed: 250, minSpeed: 100 };
    const corners = [corner(0, undefined, soft, null), corner(1, undefined, { ...soft, brakePeak: 70 }, null), corner(2, undefined, soft, null)];
    const { tips } = coachTips(corners, (c) => `Turn ${c.index + 1}`);
    expect(tips).toEqual([
      {
        corner: 0,
        kind: "habit",
        title: "Brake harder initially",
        details: [
          "In Turn 1, Turn 3 peak brake pressure stays under 70% for a big stop. Hit the pedal hard first, then trail off towards the apex.",
        ],
        ms: 0,
      },
    ]);
    // A lift or a small stop is no big stop.
    expect(coachTips([corner(0, undefined, { ...soft, brakePoint: null }, null)]).tips).toEqual([]);
    expect(coachTips([corner(0, undefined, { ...soft, minSpeed: 170 }, null)]).tips).toEqual([]);
  });

  it("orders losses, habits, then gains; biggest loss and smallest gain first; sums the potential", () => {
    const corners = [
      corner(0, -200),
      corner(1, 50),
      corner(2, -61),
      corner(3, 300, { coastM: 130 }),
      corner(4, 20),
      corner(5, undefined, {}, null),
    ];
    const { tips, potentialMs } = coachTips(corners);
    expect(tips.map((t) => [t.kind, t.corner])).toEqual([
      ["loss", 3],
      ["loss", 1],
      ["habit", 3],
      ["gain", 2],
      ["gain", 0],
    ]);
    expect(potentialMs).toBe(370);
  });
});
