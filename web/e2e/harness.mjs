// Browser-test harness: starts the program (or its stand-in) in browser mode on
// temporary folders and free UDP ports, seeds its database, drives headless
// Chromium with playwright-core, and keeps every request on 127.0.0.1.
import { spawn, execFileSync } from "node:child_process";
import dgram from "node:dgram";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { capturePackets } from "../scripts/capture.mjs";
import { EMPTY_TRACE_TEXT } from "./traceText.mjs";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";
const START_TIMEOUT_MS = 60_000;

export class Skip extends Error {}

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-dev-shm-usage",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--no-default-browser-check",
  "--disable-quic",
  "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
  "--lang=en-US",
];

/** Ports that were free a moment ago (the OS hands out unused ones). */
export async function freeUdpPorts(n) {
  const socks = [];
  for (let i = 0; i < n; i++) {
    const s = dgram.createSocket("udp4");
    await new Promise((res, rej) => s.bind(0, "127.0.0.1", res).on("error", rej));
    socks.push(s);
  }
  const ports = socks.map((s) => s.address().port);
  socks.forEach((s) => s.close());
  return ports;
}

function tempDirs() {
  const root = mkdtempSync(path.join(os.tmpdir(), "velomark-e2e-"));
  const dirs = { root };
  for (const k of ["data", "config", "cache", "runtime", "profile"]) {
    dirs[k] = path.join(root, k);
    mkdirSync(dirs[k], { mode: 0o700 });
  }
  return dirs;
}

/** The first file called `name` below `dir`, or null. */
export function findFile(dir, name) {
  for (const e of readdirSync(dir)) {
    const p = path.join(dir, e);
    if (e === name) return p;
    if (statSync(p).isDirectory()) {
      const f = findFile(p, name);
      if (f) return f;
    }
  }
  return null;
}

const sqlText = (v) => (v === null || v === undefined ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replace(/'/g, "''")}'`);

/** One program under test: the real build or the protocol stand-in. */
export class Target {
  constructor(kind, bin, extraEnv = {}) {
    this.kind = kind; // "program" | "stand-in"
    this.bin = bin;
    this.extraEnv = extraEnv; // added to the program's environment (e.g. a test update feed)
  }

  static program(bin, extraEnv = {}) {
    return new Target("program", bin, extraEnv);
  }

  static standIn() {
    return new Target("stand-in", process.execPath);
  }

  /** The same target started with more environment variables. */
  withEnv(extraEnv) {
    return new Target(this.kind, this.bin, { ...this.extraEnv, ...extraEnv });
  }

  env(dirs) {
    const env = {
      ...process.env,
      VELOMARK_SHELL: "browser",
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      HOME: dirs.root,
      LANG: "en_US.UTF-8",
      LC_ALL: "en_US.UTF-8",
      TZ: "UTC",
      NO_PROXY: "127.0.0.1,localhost",
      no_proxy: "127.0.0.1,localhost",
      ...this.extraEnv,
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    return env;
  }

  spawnArgs() {
    return this.kind === "program" ? [this.bin, []] : [this.bin, [path.join(here, "fakeProgram.mjs")]];
  }

  /** Starts and waits for the "Velomark UI:" line. */
  async launch(dirs) {
    const [cmd, args] = this.spawnArgs();
    const child = spawn(cmd, args, { env: this.env(dirs), stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no UI address within ${START_TIMEOUT_MS} ms\n${err}`)), START_TIMEOUT_MS);
      child.stdout.on("data", (d) => {
        out += d;
        const m = /Velomark UI: (http:\/\/127\.0\.0\.1:\d+)\/\S*#key=(\S+)/.exec(out);
        if (m) {
          clearTimeout(timer);
          resolve({ origin: m[1], key: m[2] });
        }
      });
      child.on("exit", (code) => {
        clearTimeout(timer);
        if (code === 0) reject(new Skip("the program ended without serving its interface"));
        else reject(new Error(`the program exited with ${code} before serving its interface\n${err}`));
      });
    });
    return { child, ...url, stderr: () => err };
  }

  async stop(run) {
    // A program ended by a signal has no exit code, only the signal.
    if (run.child.exitCode !== null || run.child.signalCode !== null) return;
    const gone = new Promise((r) => run.child.once("exit", r));
    run.child.kill("SIGTERM");
    const t = setTimeout(() => run.child.kill("SIGKILL"), 5000);
    await gone;
    clearTimeout(t);
  }

  /** Prepares the data folder (ports and seed), then starts for the tests. */
  async start({ ports, seed }) {
    const dirs = tempDirs();
    try {
      return await this.startIn(dirs, { ports, seed });
    } catch (e) {
      rmSync(dirs.root, { recursive: true, force: true });
      throw e;
    }
  }

  async startIn(dirs, { ports, seed }) {
    if (this.kind === "stand-in") {
      writeFileSync(path.join(dirs.data, "velomark-fake.json"), JSON.stringify({ ports, ...(seed ?? {}) }));
    } else {
      // First start creates and migrates the database; then set ports and rows, and start again.
      const first = await this.launch(dirs);
      await this.stop(first);
      const db = findFile(dirs.data, "velomark.sqlite");
      if (!db) throw new Error("velomark.sqlite not found under the data folder");
      const now = Date.now();
      const sql = [`INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('udp_ports', '${ports.join(",")}', ${now});`];
      for (const s of seed?.sessions ?? [])
        sql.push(
          `INSERT INTO sessions (id, game, session_key, track, car, session_type, started_at, updated_at, uuid) VALUES (${[
            s.id, s.game, `e2e-${s.id}`, s.track, s.car, s.sessionType, s.startedAt, s.updatedAt, `${"0".repeat(30)}${String(s.id).padStart(2, "0")}`,
          ].map(sqlText).join(", ")});`,
        );
      for (const l of seed?.laps ?? [])
        sql.push(
          `INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, top_speed_kph, length_m, created_at, trace, source, kind, uuid, updated_at) VALUES (${[
            l.id, l.sessionId, l.lapNumber, l.lapTimeMs, l.sector1Ms, l.sector2Ms, l.sector3Ms, l.valid ? 1 : 0, l.topSpeedKph, l.lengthM, l.createdAt,
            l.trace ?? EMPTY_TRACE_TEXT, l.source, l.kind,
            `${"1".repeat(28)}${String(l.id).padStart(4, "0")}`, l.createdAt,
          ].map(sqlText).join(", ")});`,
        );
      // Anything a page's tests need beyond sessions and laps (setups, preferences, …).
      for (const q of seed?.sql ?? []) sql.push(q);
      execFileSync("sqlite3", [db], { input: sql.join("\n") });
    }
    const run = await this.launch(dirs);
    return { ...run, dirs, ports, target: this };
  }

  async finish(run) {
    await this.stop(run);
    rmSync(run.dirs.root, { recursive: true, force: true });
  }
}

/** A fresh browser profile per test; records every request that would leave 127.0.0.1. */
export async function openBrowser(viewport = { width: 1440, height: 900 }, { locale = "en-US" } = {}) {
  const profile = mkdtempSync(path.join(os.tmpdir(), "velomark-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: locale === "en-US" ? CHROMIUM_ARGS : CHROMIUM_ARGS.map((a) => (a.startsWith("--lang=") ? `--lang=${locale}` : a)),
    viewport,
    locale,
    timezoneId: "UTC",
  });
  const outside = [];
  const pageErrors = [];
  await context.route("**/*", (route) => {
    const u = new URL(route.request().url());
    if (u.protocol === "data:" || u.protocol === "blob:" || u.hostname === "127.0.0.1") return route.continue();
    outside.push(u.href);
    return route.abort();
  });
  context.on("page", (p) => p.on("pageerror", (e) => pageErrors.push(e.message)));
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.setDefaultTimeout(15_000);
  return {
    context,
    page,
    outside,
    pageErrors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Skips a test when the program does not answer a command it needs yet. */
export async function requireCommands(page, cmds) {
  for (const cmd of cmds) {
    const res = await page.evaluate(async (c) => {
      try {
        await window.__VELOMARK_BRIDGE__.invoke(c, {});
        return null;
      } catch (e) {
        return String(e && e.message ? e.message : e);
      }
    }, cmd);
    if (res === `Command ${cmd} not found`) throw new Skip(`the program has no ${cmd} yet`);
  }
}

/** The packets of a capture file, in order. */
export function readCapture(file) {
  return [...capturePackets(readFileSync(file), file)];
}

/** Sends packets to 127.0.0.1:port at about 60 a second until stopped. */
export function streamPackets(port, packets) {
  const sock = dgram.createSocket("udp4");
  let i = 0;
  const timer = setInterval(() => {
    for (let k = 0; k < 4; k++) sock.send(packets[i++ % packets.length], port, "127.0.0.1");
  }, 66);
  return () => {
    clearInterval(timer);
    sock.close();
  };
}

/**
 * Sends all packets to 127.0.0.1:port, 20 at a time, as fast as the program takes them: the
 * recorder goes by the packets' own clock, so a lap can be sent faster than it was driven.
 */
export async function sendPackets(port, packets) {
  const sock = dgram.createSocket("udp4");
  try {
    for (let i = 0; i < packets.length; i += 20) {
      await Promise.all(packets.slice(i, i + 20).map((p) => new Promise((r) => sock.send(p, port, "127.0.0.1", r))));
      await new Promise((r) => setTimeout(r, 4));
    }
  } finally {
    sock.close();
  }
}

export function fixture(name) {
  for (const dir of [path.join(repoRoot, "tests/fixtures/forza")]) {
    const p = path.join(dir, name);
    if (existsSync(p)) return p;
  }
  return null;
}
