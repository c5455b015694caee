// Benchmark of the live page, run by hand (not by npm test):
//   cd web && node e2e/bench/live.mjs [seconds]
// Starts the program with a personal best at the packet tool's track, streams F1
// frames over UDP (the program sends about 30 a second), opens /live at 1440 × 900
// and records a Chromium trace. Reports, per frame event, the page's script time
// and main-thread busy time until the next frame (median, 99th percentile, max),
// and whether the feed's history lost any frame.
import path from "node:path";
import { Target, freeUdpPorts, openBrowser, repoRoot } from "../harness.mjs";
import { spaPersonalBest, streamF1 } from "../features/live.mjs";

const SECONDS = Number(process.argv[2] ?? 20);
const WARMUP_MS = 4000;
const FRAME_EVENT = '{"event":"velomark://frame"';

// Script work on the renderer's main thread, as the timeline names it.
const SCRIPT_EVENTS = new Set(["FunctionCall", "EventDispatch", "TimerFire", "FireAnimationFrame", "RunMicrotasks", "EvaluateScript", "v8.callFunction"]);

// Top-level tasks of the main thread (script, style, layout, paint).
const TASK_EVENTS = new Set(["RunTask", "ThreadControllerImpl::RunTask"]);

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

/** Total length of the union of [start, end) intervals clipped to [from, to). */
function busyWithin(intervals, from, to, startIdx) {
  let total = 0;
  let cursor = from;
  for (let i = startIdx; i < intervals.length; i++) {
    const [s, e] = intervals[i];
    if (s >= to) break;
    const a = Math.max(s, cursor);
    const z = Math.min(e, to);
    if (z > a) {
      total += z - a;
      cursor = z;
    }
  }
  return total;
}

function mergeSorted(intervals) {
  intervals.sort((a, b) => a[0] - b[0]);
  const out = [];
  for (const iv of intervals) {
    const last = out[out.length - 1];
    if (last && iv[0] <= last[1]) last[1] = Math.max(last[1], iv[1]);
    else out.push([...iv]);
  }
  return out;
}

function perFrame(marks, intervals) {
  const costs = [];
  let k = 0;
  for (let i = 0; i + 1 < marks.length; i++) {
    while (k < intervals.length && intervals[k][1] <= marks[i]) k++;
    costs.push(busyWithin(intervals, marks[i], marks[i + 1], k) / 1000);
  }
  return costs.sort((a, b) => a - b);
}

async function main() {
  const target = Target.program(process.env.VELOMARK_BIN ?? path.join(repoRoot, "build/velomark"));
  const run = await target.start({ ports: await freeUdpPorts(2), seed: spaPersonalBest() });
  const b = await openBrowser({ width: 1440, height: 900 });
  let stop = null;
  try {
    const { page } = b;
    await page.addInitScript((prefix) => {
      window.__frameTimes = [];
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          // Registered before the page's own handler, so the mark comes first.
          this.addEventListener("message", (e) => {
            if (typeof e.data === "string" && e.data.startsWith(prefix)) {
              window.__frameTimes.push(performance.now());
              performance.mark("velomark-frame");
            }
          });
        }
      };
    }, FRAME_EVENT);
    await page.goto(`${run.origin}/live#key=${run.key}`);
    await page.getByText("Waiting for telemetry…").waitFor();
    stop = streamF1(run.ports[0]);
    await page.getByTestId("trace-card").waitFor({ timeout: 30_000 });
    await page.getByText("Map from your personal best").waitFor();
    await page.waitForTimeout(WARMUP_MS);

    const cdp = await b.context.newCDPSession(page);
    const events = [];
    cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
    const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.start", {
      transferMode: "ReportEvents",
      traceConfig: { includedCategories: ["toplevel", "devtools.timeline", "blink.user_timing", "v8.execute"] },
    });
    const historyChecks = [];
    const t0 = Date.now();
    while (Date.now() - t0 < SECONDS * 1000) {
      await page.waitForTimeout(1000);
      // Frames received in the last 12 s against the samples the page holds (read in one task).
      historyChecks.push(
        await page.evaluate(() => {
          const now = performance.now();
          const recent = window.__frameTimes.filter((t) => now - t <= 12_000).length;
          const held = Number(document.querySelector("[data-testid=trace-card]")?.dataset.samples ?? 0);
          return { recent, held };
        }),
      );
    }
    await cdp.send("Tracing.end");
    await complete;
    // At rest: the page must hold every frame that arrived within 12 s of the last one.
    await stop();
    stop = null;
    await page.waitForFunction(() => window.__frameTimes.length > 0 && performance.now() - window.__frameTimes.at(-1) > 1000, null, { timeout: 30_000 });
    const atRest = await page.evaluate(() => {
      const times = window.__frameTimes;
      const last = times[times.length - 1];
      return {
        expected: times.filter((t) => last - t <= 12_000).length,
        held: Number(document.querySelector("[data-testid=trace-card]")?.dataset.samples ?? 0),
        total: times.length,
      };
    });

    const rendererMain = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain" &&
      events.some((m) => m.pid === e.pid && m.name === "velomark-frame"));
    if (!rendererMain) throw new Error("no renderer main thread with frame marks in the trace");
    const onMain = events.filter((e) => e.pid === rendererMain.pid && e.tid === rendererMain.tid);
    const marks = onMain.filter((e) => e.name === "velomark-frame").map((e) => e.ts).sort((a, c) => a - c);
    const script = mergeSorted(onMain.filter((e) => e.ph === "X" && SCRIPT_EVENTS.has(e.name)).map((e) => [e.ts, e.ts + (e.dur ?? 0)]));
    if (process.env.BENCH_NAMES) {
      const byName = new Map();
      for (const e of onMain) if (e.ph === "X") byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
      console.log([...byName.entries()].sort((a, c) => c[1] - a[1]).slice(0, 25));
    }
    const busy = mergeSorted(onMain.filter((e) => e.ph === "X" && TASK_EVENTS.has(e.name)).map((e) => [e.ts, e.ts + (e.dur ?? 0)]));
    const scriptMs = perFrame(marks, script);
    // The same on the thread's own CPU clock (tdur), which leaves out the time the OS gave to
    // other processes: on a loaded machine this is the page's own cost.
    const scriptEvents = onMain.filter((e) => e.ph === "X" && SCRIPT_EVENTS.has(e.name)).sort((a, c) => a.ts - c.ts);
    const topLevel = [];
    let end = -Infinity;
    for (const e of scriptEvents) {
      if (e.ts >= end) {
        topLevel.push(e);
        end = e.ts + (e.dur ?? 0);
      }
    }
    const cpuMs = [];
    for (let i = 0, k = 0; i + 1 < marks.length; i++) {
      let sum = 0;
      while (k < topLevel.length && topLevel[k].ts < marks[i]) k++;
      for (let j = k; j < topLevel.length && topLevel[j].ts < marks[i + 1]; j++) sum += topLevel[j].tdur ?? topLevel[j].dur ?? 0;
      cpuMs.push(sum / 1000);
    }
    cpuMs.sort((a, c) => a - c);
    const busyMs = perFrame(marks, busy);
    const gaps = marks.slice(1).map((m, i) => (m - marks[i]) / 1000).sort((a, c) => a - c);
    const lost = historyChecks.map((c) => c.recent - c.held);
    const fmt = (v) => v.toFixed(2);
    console.log(`frames traced: ${marks.length} over ${SECONDS} s (${fmt(marks.length / SECONDS)} per second; gap median ${fmt(percentile(gaps, 50))} ms, p99 ${fmt(percentile(gaps, 99))} ms)`);
    console.log(`script time per frame: median ${fmt(percentile(scriptMs, 50))} ms, p99 ${fmt(percentile(scriptMs, 99))} ms, max ${fmt(scriptMs[scriptMs.length - 1])} ms`);
    console.log(`script CPU time per frame: median ${fmt(percentile(cpuMs, 50))} ms, p99 ${fmt(percentile(cpuMs, 99))} ms, max ${fmt(cpuMs[cpuMs.length - 1])} ms`);
    console.log(`main-thread busy per frame: median ${fmt(percentile(busyMs, 50))} ms, p99 ${fmt(percentile(busyMs, 99))} ms, max ${fmt(busyMs[busyMs.length - 1])} ms`);
    console.log(`while streaming, frames of the last 12 s − samples held (a render may be pending): ${lost.join(" ")}`);
    console.log(`at rest: ${atRest.held} samples held of ${atRest.expected} frames within 12 s of the last (${atRest.total} received); lost: ${Math.max(0, atRest.expected - atRest.held)}`);
  } finally {
    if (stop) await stop();
    await b.close();
    await target.finish(run);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
