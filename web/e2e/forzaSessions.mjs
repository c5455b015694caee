// Real Forza Motorsport laps recorded by the running program: the one-lap recording replayed over
// UDP by the capture replay tool. Each replay is a session of its own (the race clock starts again)
// and, as the game's Dash packets name no track, a session of an unknown track.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Skip, fixture, repoRoot } from "./harness.mjs";

const REPLAY_TOOL = process.env.VELOMARK_REPLAY_CAPTURE ?? path.join(repoRoot, "build/tools/replay_capture");
/** The game's own time of the recorded lap. */
export const FM7_LAP_MS = 64_298;
// Offset of the "last lap" seconds in a 311-byte packet (Dash block at 232, then 56).
const LAST_LAP_AT = 232 + 56;
// The listener keeps to one sender until it has been silent this long.
const SENDER_SILENCE_MS = 2100;

/** The recording as a capture file in `dir`, the game reporting `seconds` for the completed lap. */
export function fm7Capture(dir, seconds) {
  const file = fixture("fm7-dash-311-one-lap.xvcap");
  if (!file) throw new Skip("the Forza fixture is missing");
  const buf = Buffer.from(readFileSync(file));
  for (let o = 8; o + 8 <= buf.length; ) {
    const n = buf.readUInt32LE(o);
    const p = o + 8;
    if (n === 311 && buf.readFloatLE(p + LAST_LAP_AT) > 0) buf.writeFloatLE(seconds, p + LAST_LAP_AT);
    o = p + n;
  }
  const out = path.join(dir, `fm7-${seconds}.xvcap`);
  writeFileSync(out, buf);
  return out;
}

/** Sends a capture to the program at eight times its pace; resolves once all of it is sent. */
export function replayCapture(file, port) {
  if (!existsSync(REPLAY_TOOL)) throw new Skip(`${REPLAY_TOOL} is not built`);
  const child = spawn(REPLAY_TOOL, [file, String(port), "--speed", "8"], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  return new Promise((resolve, reject) =>
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`replay_capture: ${code} ${out}`)))),
  );
}

export const waitForSenderSilence = () => new Promise((r) => setTimeout(r, SENDER_SILENCE_MS));

async function playerLaps(page) {
  return page.evaluate(async () => (await window.__VELOMARK_BRIDGE__.invoke("get_overview", {})).totalLaps);
}

/**
 * Records one session per lap time (in seconds), in order, through the program's second UDP port;
 * `page` is a page of the program, used to wait until each lap is stored.
 */
export async function recordFm7Sessions(run, page, lapSeconds) {
  const before = await playerLaps(page);
  for (const [i, seconds] of lapSeconds.entries()) {
    await replayCapture(fm7Capture(run.dirs.root, seconds), run.ports[1]);
    await page.waitForFunction(
      async (n) => (await window.__VELOMARK_BRIDGE__.invoke("get_overview", {})).totalLaps >= n,
      before + i + 1,
      { timeout: 20_000, polling: 200 },
    );
    await waitForSenderSilence();
  }
}

/** The player laps of the sessions without a track, oldest session first. */
export async function unknownTrackLaps(page) {
  return page.evaluate(async () => {
    const invoke = (cmd, args) => window.__VELOMARK_BRIDGE__.invoke(cmd, args);
    const sessions = (await invoke("list_sessions", {})).filter((s) => s.track === null).sort((a, b) => a.id - b.id);
    const laps = [];
    for (const s of sessions) laps.push(...(await invoke("get_session", { id: s.id })).laps);
    return laps;
  });
}
