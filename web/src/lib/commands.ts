// The one way the pages reach the program: named commands with an argument
// object. In the demo run mode the in-page sample generator answers instead.
import { detectBridge } from "./bridge";
import type { CommandName } from "./contract";
import { demoAnswer } from "./demo";
import type {
  CloudAnswer,
  CloudStatus,
  CornerNames,
  DeviceLink,
  LapDetail,
  LapRecord,
  ListenerStatus,
  Overview,
  SessionDetail,
  SessionSummary,
  SettingsAnswer,
  SetupGroup,
  Stats,
} from "./types";

export const DEMO_DELAY_MS = 60;

/** Rejections always carry the command's own error text as the message. */
function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === "string" ? e : JSON.stringify(e));
}

export async function invoke<T>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = detectBridge();
  if (bridge) {
    try {
      return await bridge.invoke<T>(cmd, args);
    } catch (e) {
      throw asError(e);
    }
  }
  await new Promise((r) => setTimeout(r, DEMO_DELAY_MS));
  return demoAnswer(cmd, args) as T;
}

/** Whether the page's bridge hands answers over unread: not the native shell's own, nor the demo. */
export function answersAsText(): boolean {
  return !!detectBridge()?.invokeText;
}

/** A command's answer as its unread JSON text, for another thread to read; only where `answersAsText()`. */
export async function invokeText(cmd: CommandName, args: Record<string, unknown> = {}): Promise<string> {
  const bridge = detectBridge();
  if (!bridge?.invokeText) throw new Error("This bridge answers only as values");
  try {
    return await bridge.invokeText(cmd, args);
  } catch (e) {
    throw asError(e);
  }
}

export const api = {
  status: () => invoke<ListenerStatus>("get_status"),
  overview: () => invoke<Overview>("get_overview"),
  sessions: () => invoke<SessionSummary[]>("list_sessions"),
  session: (id: number) => invoke<SessionDetail>("get_session", { id }),
  lap: (id: number) => invoke<LapDetail>("get_lap", { id }),
  deleteSession: (id: number) => invoke<null>("delete_session", { id }),
  deleteLap: (id: number) => invoke<null>("delete_lap", { id }),
  settings: () => invoke<SettingsAnswer>("get_settings"),
  setCloseToTray: (enabled: boolean) => invoke<null>("set_close_to_tray", { enabled }),
  setPorts: (ports: number[]) => invoke<ListenerStatus>("set_udp_ports", { ports }),
  setCapture: (enabled: boolean) => invoke<string | null>("set_capture", { enabled }),
  stats: () => invoke<Stats>("get_stats"),
  getPreference: (key: string) => invoke<string | null>("get_preference", { key }),
  setPreference: (key: string, value: string) => invoke<null>("set_preference", { key, value }),
  cornerNames: (game: string, track: string | null) => invoke<CornerNames>("get_corner_names", { game, track }),
  setCornerName: (game: string, track: string | null, apexM: number, name: string) =>
    invoke<CornerNames>("set_corner_name", { game, track, apexM, name }),
  referenceLaps: (game: string, track: string | null) =>
    invoke<LapRecord[]>("list_reference_laps", { game, track }),
  setups: () => invoke<SetupGroup[]>("list_setups"),
  toggleOverlay: () => invoke<boolean>("toggle_overlay"),
  cloudStatus: () => invoke<CloudStatus>("cloud_status"),
  cloudLink: () => invoke<DeviceLink>("cloud_link"),
  cloudDisconnect: () => invoke<null>("cloud_disconnect"),
  cloudSyncNow: () => invoke<null>("cloud_sync_now"),
  setCloudUrl: (url: string) => invoke<CloudStatus>("set_cloud_url", { url }),
  shareLap: (id: number) => invoke<string>("cloud_share_lap", { id }),
  cloudRequestRaw: (method: string, path: string, body: unknown, anonymous = false) =>
    invoke<CloudAnswer>("cloud_request", anonymous ? { method, path, body, anonymous } : { method, path, body }),
};

/**
 * Opens an outside link. In the program it goes through open_url (which only
 * accepts web links); in a plain browser a new tab without an opener.
 */
export async function openUrl(url: string): Promise<void> {
  if (detectBridge()) {
    await invoke<null>("open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
