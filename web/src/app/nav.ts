import { Activity, BarChart3, Gauge, History, LayoutDashboard, LineChart, Settings, Trophy, Users, Wrench, Flag } from "lucide-react";
import type { LucideIcon } from "lucide-react";

export interface NavItem {
  label: string;
  to: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: NavItem[] = [
  { label: "Dashboard", to: "/", icon: LayoutDashboard },
  { label: "My stats", to: "/stats", icon: BarChart3 },
  { label: "Live", to: "/live", icon: Gauge },
  { label: "Sessions", to: "/sessions", icon: History },
  { label: "Analysis", to: "/analysis", icon: LineChart },
  { label: "Setups", to: "/setups", icon: Wrench },
  { label: "Leaderboards", to: "/leaderboards", icon: Trophy },
  { label: "Friends", to: "/friends", icon: Users },
  { label: "Leagues", to: "/leagues", icon: Flag },
  { label: "Settings", to: "/settings", icon: Settings },
];

export const GamesIcon = Activity;

/** "/" is active only on "/"; other items on their path and below it. */
export function isNavActive(target: string, path: string): boolean {
  if (target === "/") return path === "/";
  return path === target || path.startsWith(target + "/");
}
