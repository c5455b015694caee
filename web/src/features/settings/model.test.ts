import { describe, expect, it } from "vitest";
import { EMPTY_STATUS, SIGNED_OUT_CLOUD, type CloudStatus } from "../../lib/types";
import {
  captureLine,
  checkFailed,
  cloudForm,
  countDownload,
  downloadProgress,
  downloadingText,
  formatClock,
  logEntriesNewestFirst,
  logTone,
  parseLogEntry,
  parsePorts,
  probeLines,
  uploadSummary,
  type DownloadCount,
  type DownloadEvent,
} from "./model";

describe("parsePorts", () => {
  it.each([
    ["20777 5300,,9999", [20777, 5300, 9999]],
    ["  20777,\t5300 \n", [20777, 5300]],
    ["80, 20777", [80, 20777]],
    ["5300, 5300", [5300, 5300]],
    ["abc", []],
    ["", []],
    ["0 65535 65536 1", [65535, 1]],
    ["20777.5 3.0 -5 x20777 20777x", [3]],
    ["1024;2048", []],
  ])("%j sends %j", (text, ports) => {
    expect(parsePorts(text)).toEqual(ports);
  });
});

describe("update progress", () => {
  const run = (events: DownloadEvent[]) => {
    let c: DownloadCount = { total: 0, received: 0 };
    const seen: number[] = [];
    for (const e of events) {
      c = countDownload(c, e);
      seen.push(downloadProgress(c));
    }
    return seen;
  };

  it("adds chunks against the total announced at the start", () => {
    expect(
      run([
        { event: "Started", contentLength: 1000 },
        { event: "Progress", chunkLength: 250 },
        { event: "Progress", chunkLength: 500 },
        { event: "Progress", chunkLength: 250 },
        { event: "Finished" },
      ]),
    ).toEqual([0, 0.25, 0.75, 1, 1]);
  });

  it("stays at 0 without a known total", () => {
    expect(
      run([
        { event: "Started", contentLength: null },
        { event: "Progress", chunkLength: 400 },
        { event: "Progress", chunkLength: 400 },
      ]),
    ).toEqual([0, 0, 0]);
  });

  it.each([
    [0, "Downloading update… 0%"],
    [0.4199, "Downloading update… 41%"],
    [0.999, "Downloading update… 99%"],
    [1, "Downloading update… 100%"],
    [1.5, "Downloading update… 100%"],
  ])("progress %s reads %s", (p, text) => {
    expect(downloadingText(p)).toBe(text);
  });

  it("a failed check names the reason and the likely cause", () => {
    expect(checkFailed("can't reach the update server: Connection refused")).toEqual({
      kind: "error",
      message:
        "Couldn't check for updates (can't reach the update server: Connection refused). The update server may not be configured yet.",
    });
  });
});

describe("recorder log", () => {
  it.each([
    ["Lap 3 saved: 1:28.412", "good"],
    ["Lap 2 not saved: joined mid-lap", "bad"],
    ["Rival lap not saved: no official lap time", "bad"],
    ["Horizon run could not be saved: disk I/O error", "bad"],
    ["Horizon point-to-point run saved: 2:31.000", "good"],
    ["Lap 4 restarted", "plain"],
    ["Could not save free-roam activity: database is locked", "plain"],
  ])("%s is %s", (message, tone) => {
    expect(logTone(message)).toBe(tone);
  });

  it.each([
    ["1718000000|Lap 3 saved: 1:28.412", 1718000000, "Lap 3 saved: 1:28.412"],
    ["1718000000|Lap 3 saved | fast", 1718000000, "Lap 3 saved | fast"],
    ["abc|Lap 3 saved", null, "Lap 3 saved"],
    ["0|Lap 3 saved", null, "Lap 3 saved"],
    ["-5|Lap 3 saved", null, "Lap 3 saved"],
    ["|Lap 3 saved", null, "Lap 3 saved"],
    ["no bar at all", null, "no bar at all"],
  ])("%j has time %s and message %j", (line, seconds, message) => {
    const e = parseLogEntry(line);
    expect(e.seconds).toBe(seconds);
    expect(e.message).toBe(message);
  });

  it("shows the newest entry first", () => {
    const entries = logEntriesNewestFirst(["100|Lap 1 not saved: joined mid-lap", "200|Lap 2 saved: 1:30.000"]);
    expect(entries.map((e) => [e.seconds, e.tone])).toEqual([
      [200, "good"],
      [100, "bad"],
    ]);
  });

  it("writes the time as a local clock with two-digit parts", () => {
    // The tests run in UTC: 1718000000 is 06:13:20.
    expect(formatClock(1718000000)).toMatch(/^06:13:20/);
    expect(formatClock(1718000000 - 6 * 3600)).toMatch(/^12:13:20/);
  });
});

describe("captureLine", () => {
  const status = (capturePath: string | null, capturePackets = 0) => ({ ...EMPTY_STATUS, capturePath, capturePackets });
  it.each([
    ["no capture, none started here", status(null), null, null],
    ["recording, no packets yet", status("/d/capture-1.xvcap"), "/d/capture-1.xvcap", { verb: "Recording", packets: 0, path: "/d/capture-1.xvcap" }],
    ["recording with packets", status("/d/capture-1.xvcap", 42), null, { verb: "Recording", packets: 42, path: "/d/capture-1.xvcap" }],
    ["stopped here", status(null), "/d/capture-1.xvcap", { verb: "Saved", packets: 0, path: "/d/capture-1.xvcap" }],
    ["another capture open than the one started here", status("/d/capture-2.xvcap", 3), "/d/capture-1.xvcap", { verb: "Recording", packets: 3, path: "/d/capture-2.xvcap" }],
  ])("%s", (_label, st, lastPath, line) => {
    expect(captureLine(st, lastPath)).toEqual(line);
  });

  it("without a status only this page's capture can be named", () => {
    expect(captureLine(undefined, null)).toBeNull();
    expect(captureLine(undefined, "/d/c.xvcap")?.verb).toBe("Saved");
  });
});

describe("probeLines", () => {
  it("writes the three lines of the latest frame", () => {
    expect(
      probeLines({
        game: "f1_25",
        sessionUid: "5e1a9c40d2b7f013",
        track: "Silverstone",
        lapNumber: 4,
        lapDistance: 2310.5,
        currentLapMs: 34_120,
        lastLapMs: 88_412,
        speedKph: 287.49,
        gear: -1,
      }),
    ).toEqual([
      "F1 25 · Silverstone · session 5e1a9c40d2b7f013",
      "lap 4 · 2311 m · 0:34.120 · last 1:28.412",
      "287 km/h · gear -1",
    ]);
  });

  it("names a missing track and values that were not finite", () => {
    const [first, second, third] = probeLines({
      game: "forza_horizon",
      sessionUid: "1",
      track: null,
      lapNumber: 0,
      lapDistance: null,
      currentLapMs: 0,
      lastLapMs: 0,
      speedKph: null,
      gear: 0,
    });
    expect(first).toBe("Forza Horizon · unknown track · session 1");
    expect(second).toBe("lap 0 · — m · --:--.--- · last --:--.---");
    expect(third).toBe("— km/h · gear 0");
  });
});

describe("cloud", () => {
  const base: CloudStatus = { ...SIGNED_OUT_CLOUD, url: "https://cloud.example.com", connected: true };
  const now = Date.UTC(2026, 0, 10, 12, 0, 0);

  it.each([
    [{ pending: 1 }, "1 lap waiting to upload"],
    [{ pending: 3 }, "3 laps waiting to upload"],
    [{ pending: 0 }, "Everything is uploaded"],
    [{ pending: 0, error: "Could not count the laps waiting for upload: database is locked" }, "Waiting laps could not be counted"],
    [{ pending: 0, lastSyncAt: now - 5 * 60_000 }, "Everything is uploaded · last sync 5 min ago"],
    [{ pending: 2, syncing: true, lastSyncAt: now - 10_000 }, "Uploading… · last sync just now"],
  ])("%j reads %s", (over, text) => {
    expect(uploadSummary({ ...base, ...over }, now)).toBe(text);
  });

  it.each([
    [undefined, "none"],
    [{ ...base, connected: false }, "none"],
    [{ ...base, connected: false, link: { userCode: "ABCD-EFGH", verificationUri: "u", verificationUriComplete: "u?c", expiresAt: 1 } }, "waiting"],
    [{ ...base, connected: true }, "linked"],
  ])("form of %j is %s", (status, form) => {
    expect(cloudForm(status)).toBe(form);
  });
});
