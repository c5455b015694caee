// The settings page's pure parts: reading the port field, the update states,
// the recorder log, the capture line, the latest-frame probe and the cloud summary.
import { dateFormatter, formatLapTime, formatRelative, gameLabel } from "../../lib/format";
import type { CloudStatus, ListenerStatus, StatusProbe } from "../../lib/types";

/* ---------- Ports ---------- */

/**
 * "20777 5300,,9999" → [20777, 5300, 9999]. Pieces that are not whole numbers
 * from 1 to 65535 are dropped without a word; duplicates and ports below 1024
 * go to the program, which has the last say.
 */
export function parsePorts(text: string): number[] {
  const out: number[] = [];
  for (const piece of text.split(/[\s,]+/)) {
    if (piece === "") continue;
    const n = Number(piece);
    if (Number.isInteger(n) && n >= 1 && n <= 65535) out.push(n);
  }
  return out;
}

export const portsText = (ports: readonly number[]): string => ports.join(", ");

/* ---------- Updates ---------- */

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "none" }
  | { kind: "available"; version: string; notes: string | null }
  | { kind: "installing"; progress: number }
  | { kind: "error"; message: string };

export function checkFailed(reason: string): UpdateState {
  return {
    kind: "error",
    message: `Couldn't check for updates (${reason}). The update server may not be configured yet.`,
  };
}

export interface DownloadCount {
  total: number;
  received: number;
}

export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

/** Adds one report of the download: its total length when it starts, then each chunk. */
export function countDownload(count: DownloadCount, ev: DownloadEvent): DownloadCount {
  if (ev.event === "Started") return { total: positive(ev.contentLength), received: count.received };
  if (ev.event === "Progress") return { total: count.total, received: count.received + positive(ev.chunkLength) };
  return count;
}

function positive(n: unknown): number {
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? n : 0;
}

/** received ÷ total, held to 0…1; 0 while the total is unknown. */
export function downloadProgress(count: DownloadCount): number {
  if (count.total <= 0) return 0;
  return Math.min(1, count.received / count.total);
}

/** Whole percent, never 100 before the last byte: "Downloading update… 42%". */
export function downloadingText(progress: number): string {
  return `Downloading update… ${Math.floor(Math.min(1, Math.max(0, progress)) * 100)}%`;
}

/* ---------- Recorder log ---------- */

export type LogTone = "bad" | "good" | "plain";

export interface LogEntry {
  /** Unix seconds, or null when the entry carries no usable time. */
  seconds: number | null;
  message: string;
  tone: LogTone;
}

/**
 * A lap that was not kept reads amber, a kept one green, anything else grey.
 * "could not be saved" is a failure too, though it contains "saved".
 */
export function logTone(message: string): LogTone {
  if (/not (?:be )?saved/.test(message)) return "bad";
  if (message.includes("saved")) return "good";
  return "plain";
}

/** "1718000000|Lap 3 saved: 1:28.412" → time and message, split at the first "|". */
export function parseLogEntry(line: string): LogEntry {
  const bar = line.indexOf("|");
  const head = bar < 0 ? "" : line.slice(0, bar);
  const message = bar < 0 ? line : line.slice(bar + 1);
  const n = head.trim() === "" ? NaN : Number(head);
  return { seconds: Number.isFinite(n) && n > 0 ? n : null, message, tone: logTone(message) };
}

/** The log as received is oldest first; the page shows the newest first. */
export function logEntriesNewestFirst(log: readonly string[]): LogEntry[] {
  return log.map(parseLogEntry).reverse();
}

const clockFormat = dateFormatter({ hour: "2-digit", minute: "2-digit", second: "2-digit" });

/** Local wall-clock time with two-digit hour, minute and second. */
export function formatClock(seconds: number): string {
  return clockFormat(seconds * 1000);
}

/* ---------- Capture ---------- */

export interface CaptureLine {
  verb: "Recording" | "Saved";
  packets: number;
  path: string;
}

/**
 * The capture line: while a capture is open it is recording to its file; after
 * this page stopped one, the last file it opened is named as saved.
 */
export function captureLine(status: ListenerStatus | undefined, lastPath: string | null): CaptureLine | null {
  const open = status?.capturePath ?? null;
  if (open) return { verb: "Recording", packets: status?.capturePackets ?? 0, path: open };
  if (lastPath) return { verb: "Saved", packets: status?.capturePackets ?? 0, path: lastPath };
  return null;
}

/* ---------- Latest frame ---------- */

function rounded(n: number | null | undefined): string {
  return typeof n === "number" && Number.isFinite(n) ? String(Math.round(n)) : "—";
}

export function probeLines(p: StatusProbe): [string, string, string] {
  return [
    `${gameLabel(p.game)} · ${p.track ?? "unknown track"} · session ${p.sessionUid}`,
    `lap ${p.lapNumber} · ${rounded(p.lapDistance)} m · ${formatLapTime(p.currentLapMs)} · last ${formatLapTime(p.lastLapMs)}`,
    `${rounded(p.speedKph)} km/h · gear ${p.gear}`,
  ];
}

/* ---------- Cloud ---------- */

export type CloudForm = "linked" | "waiting" | "none";

export function cloudForm(status: CloudStatus | undefined): CloudForm {
  if (status?.connected) return "linked";
  if (status?.link) return "waiting";
  return "none";
}

/** "Uploading…", "3 laps waiting to upload" or "Everything is uploaded", then the last sync. */
/** The program's error when it could not count the waiting laps: `pending` is then 0 but unknown. */
export const PENDING_COUNT_FAILED = "Could not count the laps waiting for upload: ";

export function uploadSummary(status: CloudStatus, now: number): string {
  const p = status.pending;
  const countFailed = status.error?.startsWith(PENDING_COUNT_FAILED) ?? false;
  const head = status.syncing
    ? "Uploading…"
    : p > 0
      ? `${p} ${p === 1 ? "lap" : "laps"} waiting to upload`
      : countFailed
        ? "Waiting laps could not be counted"
        : "Everything is uploaded";
  return status.lastSyncAt ? `${head} · last sync ${formatRelative(status.lastSyncAt, now)}` : head;
}
