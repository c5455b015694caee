// Services of the desktop shell (version, start with the system, updater,
// restart, save dialog). They exist only in the desktop run mode.
import { QueryClient, queryOptions } from "@tanstack/react-query";
import { detectBridge } from "./bridge";
import { invoke } from "./commands";
import { EVENTS, type CommandName } from "./contract";
import { keys } from "./queries";
import type { LapDetail } from "./types";

export const SHELL = {
  version: "shell_version",
  autostartIsEnabled: "shell_autostart_is_enabled",
  autostartEnable: "shell_autostart_enable",
  autostartDisable: "shell_autostart_disable",
  updateCheck: "shell_update_check",
  updateInstall: "shell_update_install",
  restart: "shell_restart",
  saveDialog: "shell_save_dialog",
  windowClose: "shell_window_close",
  windowStartDragging: "shell_window_start_dragging",
  finishDownload: "shell_finish_download",
} as const satisfies Record<string, CommandName>;

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export type UpdateProgress = { event: "Started"; contentLength: number | null } | { event: "Progress"; chunkLength: number } | { event: "Finished" };

function needDesktop() {
  if (!detectBridge()) throw new Error("Only available in the desktop app");
}

let versionAsk: Promise<string> | null = null;

/** The program's version, asked once per page load and shared by everyone who needs it. */
export function appVersion(): Promise<string> {
  if (!versionAsk)
    versionAsk = (async () => {
      needDesktop();
      return invoke<string>(SHELL.version);
    })();
  return versionAsk;
}

/** For tests: forget the version asked before. */
export function resetShellForTests() {
  versionAsk = null;
}

export async function autostartIsEnabled(): Promise<boolean> {
  needDesktop();
  return invoke<boolean>(SHELL.autostartIsEnabled);
}

export async function setAutostart(qc: QueryClient, enabled: boolean): Promise<void> {
  needDesktop();
  await invoke<null>(enabled ? SHELL.autostartEnable : SHELL.autostartDisable);
  void qc.invalidateQueries({ queryKey: keys.autostart });
}

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  needDesktop();
  return invoke<UpdateInfo | null>(SHELL.updateCheck);
}

/** Downloads and installs the update, reporting the total length first and then every chunk. */
export async function installUpdate(onProgress: (p: UpdateProgress) => void): Promise<void> {
  const bridge = detectBridge();
  if (!bridge) throw new Error("Only available in the desktop app");
  const off = bridge.listen(EVENTS.updateProgress, (p) => onProgress(p as UpdateProgress));
  try {
    await invoke<null>(SHELL.updateInstall);
  } finally {
    off();
  }
}

/** Closes the calling page's window; a plain browser closes its own window instead. */
export async function closeCurrentWindow(win: Window = window): Promise<void> {
  if (!detectBridge()) {
    win.close();
    return;
  }
  await invoke<null>(SHELL.windowClose);
}

/** Starts moving the calling page's window with the pointer (the button must still be down). */
export async function startWindowDrag(): Promise<void> {
  if (!detectBridge()) return;
  await invoke<null>(SHELL.windowStartDragging);
}

export async function restartApp(): Promise<void> {
  needDesktop();
  await invoke<null>(SHELL.restart);
}

export interface SaveDialogOptions {
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

/** The chosen path, or null when the user cancelled. */
export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  needDesktop();
  return invoke<string | null>(SHELL.saveDialog, { ...options });
}

export const shellQueries = {
  appVersion: () => queryOptions({ queryKey: keys.appVersion, queryFn: appVersion, staleTime: Infinity }),
  autostart: () => queryOptions({ queryKey: keys.autostart, queryFn: autostartIsEnabled }),
};

/** "velomark-<track>-lap<n>-<ms>ms.csv", the track (or game id) reduced to a-z, 0-9 and "-". */
export function defaultCsvName(lap: LapDetail): string {
  const place = (lap.track || lap.game).toLowerCase().replace(/[^a-z0-9]+/g, "-");
  const which = lap.lap.source === "player" ? `lap${lap.lap.lapNumber}` : lap.lap.source;
  return `velomark-${place}-${which}-${lap.lap.lapTimeMs}ms.csv`;
}

/** Hands bytes to the web view as a download under the given name. */
export function saveDownload(name: string, data: BlobPart, type = "application/octet-stream"): void {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has started by now; the address is not needed any more.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

interface FinishedDownload {
  name: string;
  base64: string;
}

function isFinishedDownload(v: unknown): v is FinishedDownload {
  return !!v && typeof v === "object" && typeof (v as FinishedDownload).name === "string" && typeof (v as FinishedDownload).base64 === "string";
}

function fromBase64(b64: string): Uint8Array<ArrayBuffer> {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/**
 * Asks where to save, then exports. False when the user cancelled. In the
 * browser frontend the dialog's path lies in the program's download folder:
 * the written file comes back and is saved as a download of the page.
 */
export async function exportLapCsv(lap: LapDetail): Promise<boolean> {
  const path = await saveDialog({ defaultPath: defaultCsvName(lap), filters: [{ name: "CSV", extensions: ["csv"] }] });
  if (path === null || path === undefined || path === "") return false;
  await invoke<null>("export_lap_csv", { id: lap.lap.id, path });
  const finished = await invoke<unknown>(SHELL.finishDownload, { path });
  if (isFinishedDownload(finished)) saveDownload(finished.name, fromBase64(finished.base64), "text/csv");
  return true;
}
