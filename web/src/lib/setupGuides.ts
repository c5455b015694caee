// In-game telemetry settings, shown by the dashboard and the settings page.
export interface SetupGuide {
  name: string;
  steps: string[];
}

export const SETUP_GUIDES: SetupGuide[] = [
  {
    name: "F1 25 / F1 24",
    steps: [
      "Settings → Telemetry Settings",
      "UDP Telemetry: On · UDP Broadcast Mode: Off",
      "UDP IP Address: 127.0.0.1 (or this PC's LAN IP for consoles)",
      "UDP Port: 20777 · Send Rate: 60 Hz · Format: 2026 or 2025 (F1 25) / 2024 (F1 24)",
    ],
  },
  {
    name: "Forza Horizon 6",
    steps: [
      "Settings → HUD and Gameplay → Data Out: On",
      "Data Out IP Address: 127.0.0.1",
      "Data Out IP Port: 5300 (any port configured here works)",
      "Microsoft Store / Game Pass on the same PC: allow UDP loopback (see README)",
    ],
  },
  {
    name: "Forza Motorsport / Horizon 5",
    steps: ["Same Data Out settings as above", "Forza Motorsport: choose the 'Car Dash' packet format"],
  },
  {
    name: "Assetto Corsa Competizione (beta)",
    steps: ["Nothing to set up in the game", "Run Velomark on the same Windows PC as ACC; laps record once a session is live"],
  },
];
