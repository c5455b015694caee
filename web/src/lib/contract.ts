// What the program answers to and emits: every command with how it runs, and every event.
// src/commands/command_table.h and src/common/event_names.h hold the same lists; the
// contract_check test of the C++ build fails when the two sides differ.

/** sync: answered at once; task: answered once the program's task is done. */
export const COMMANDS = {
  list_sessions: "sync",
  get_session: "sync",
  delete_session: "sync",
  get_lap: "sync",
  delete_lap: "sync",
  list_reference_laps: "sync",
  get_overview: "sync",
  get_stats: "sync",
  list_setups: "sync",
  get_corner_names: "sync",
  set_corner_name: "sync",
  get_preference: "sync",
  set_preference: "sync",
  get_settings: "sync",
  set_udp_ports: "sync",
  get_status: "sync",
  set_capture: "sync",
  set_close_to_tray: "sync",
  export_lap_csv: "sync",
  open_url: "sync",
  platform: "sync",
  toggle_overlay: "task",
  cloud_status: "sync",
  cloud_sync_now: "sync",
  cloud_link: "task",
  cloud_disconnect: "task",
  set_cloud_url: "task",
  cloud_request: "task",
  cloud_share_lap: "task",
  cloud_watch_live: "sync",
  shell_version: "sync",
  shell_autostart_is_enabled: "sync",
  shell_autostart_enable: "sync",
  shell_autostart_disable: "sync",
  shell_update_check: "task",
  shell_update_install: "task",
  shell_restart: "task",
  shell_save_dialog: "task",
  shell_finish_download: "sync",
  shell_window_close: "sync",
  shell_window_start_dragging: "sync",
} as const;

export type CommandName = keyof typeof COMMANDS;

export const EVENTS = {
  frame: "velomark://frame",
  lap: "velomark://lap",
  status: "velomark://status",
  cloud: "velomark://cloud",
  liveFrame: "velomark://live-frame",
  liveSource: "velomark://live-source",
  updateProgress: "velomark://update-progress",
  closeWindow: "velomark://close-window",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];
