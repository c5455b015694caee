// Opt-in usage statistics and error reports. Only from the program's own
// windows, only while the user said "on", and always without the account's
// token. Nothing here ever shows anything to the user.
import { windowLabelFor } from "./bridge";
import { cloudRequest } from "./cloud";
import { isDesktop } from "./runMode";
import { appVersion } from "./shell";
import { INSTALL_ID_KEY, USAGE_KEY, USAGE_ONCE_KEY, readLocal, writeLocal } from "./storage";
import { NOT_SIGNED_IN } from "./errors";

export type UsageAnswer = "on" | "off";

const MAX_REPORTS = 10;
const ID_CHARS = 200;

let versionPromise: Promise<string> | null = null;
const reported = new Set<string>();

export function usageAnswer(): UsageAnswer | null {
  const v = readLocal(USAGE_KEY);
  return v === "on" || v === "off" ? v : null;
}

export function sendingAllowed(): boolean {
  return isDesktop() && usageAnswer() === "on";
}

function randomHex32(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID().replace(/-/g, "");
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export function installId(): string {
  const cur = readLocal(INSTALL_ID_KEY);
  if (cur && /^[0-9a-f]{32}$/.test(cur)) return cur;
  const id = randomHex32();
  writeLocal(INSTALL_ID_KEY, id);
  return id;
}

function version(): Promise<string> {
  if (!versionPromise) {
    versionPromise = appVersion().then(
      (v) => (typeof v === "string" && v ? v : "web"),
      () => "web",
    );
  }
  return versionPromise;
}

function platform(): string {
  return isDesktop() ? "desktop" : "web";
}

/**
 * Usage events come from the main window only: the HUD runs its own page with
 * its own event subscriptions, and would count every event twice.
 */
function usageAllowedHere(): boolean {
  return sendingAllowed() && windowLabelFor(window.location.pathname) === "main";
}

export async function sendUsage(name: string, members: Record<string, unknown> = {}): Promise<void> {
  if (!usageAllowedHere()) return;
  try {
    const body = { name, installId: installId(), platform: platform(), version: await version(), ...members };
    await cloudRequest({ method: "POST", path: "/api/events", body, anonymous: true });
  } catch {
    /* usage events never bother the user */
  }
}

/** A once-only event: remembered before it is sent, so it goes out at most once per install. */
export async function sendUsageOnce(name: string, members: Record<string, unknown> = {}): Promise<void> {
  if (!usageAllowedHere()) return;
  const sent = (readLocal(USAGE_ONCE_KEY) ?? "").split(",").filter(Boolean);
  if (sent.includes(name)) return;
  writeLocal(USAGE_ONCE_KEY, [...sent, name].join(","));
  await sendUsage(name, members);
}

/** Stores the user's answer; "on" sends "app_started" at once. */
export function setUsageAnswer(answer: UsageAnswer): void {
  writeLocal(USAGE_KEY, answer);
  if (answer === "on") void sendUsage("app_started");
}

function describe(err: unknown): { name: string; message: string; stack: string | null } {
  if (err instanceof Error) return { name: err.name || "Error", message: err.message, stack: err.stack ?? null };
  if (err && typeof err === "object") {
    const o = err as { name?: unknown; message?: unknown; stack?: unknown };
    if (typeof o.message === "string")
      return {
        name: typeof o.name === "string" ? o.name : "Error",
        message: o.message,
        stack: typeof o.stack === "string" ? o.stack : null,
      };
  }
  return { name: "Error", message: String(err), stack: null };
}

export async function reportError(err: unknown): Promise<void> {
  try {
    if (!sendingAllowed()) return;
    const { name, message, stack } = describe(err);
    if (name === "AbortError" || message === NOT_SIGNED_IN) return;
    const id = message.slice(0, ID_CHARS);
    if (reported.has(id) || reported.size >= MAX_REPORTS) return;
    reported.add(id);
    const body: Record<string, unknown> = {
      message: `${name}: ${message}`,
      stack,
      path: window.location.pathname,
      platform: platform(),
      version: await version(),
    };
    if (isDesktop()) body.installId = installId();
    await cloudRequest({ method: "POST", path: "/api/errors", body, anonymous: true });
  } catch {
    /* error reports never bother the user */
  }
}

let handlersInstalled = false;

export function installGlobalErrorHandlers(win: Window = window): void {
  if (handlersInstalled) return;
  handlersInstalled = true;
  win.addEventListener("error", (ev) => void reportError(ev.error ?? ev.message));
  win.addEventListener("unhandledrejection", (ev) => void reportError(ev.reason));
}

export function resetUsageForTests() {
  versionPromise = null;
  reported.clear();
  handlersInstalled = false;
}
