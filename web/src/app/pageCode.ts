// Each page's code, fetched on first use. Kept free of the app's own imports so that the entry can
// start the page being opened while the app's code is still arriving.

export const PAGE_CODE = {
  "/": () => import("../features/dashboard/Dashboard"),
  "/stats": () => import("../features/stats/StatsPage"),
  "/live": () => import("../features/live/LivePage"),
  "/sessions": () => import("../features/sessions/SessionList"),
  "/sessions/:sessionId": () => import("../features/sessions/SessionPage"),
  "/analysis": () => import("../features/analysis/AnalysisPage"),
  "/setups": () => import("../features/garage/GaragePage"),
  "/leaderboards": () => import("../features/leaderboards/LeaderboardsPage"),
  "/drivers/:handle": () => import("../features/drivers/DriverPage"),
  "/laps/:lapId": () => import("../features/analysis/AnalysisPage"),
  "/friends": () => import("../features/friends/FriendsPage"),
  "/leagues": () => import("../features/leagues/LeaguesPage"),
  "/leagues/:leagueId": () => import("../features/leagues/LeaguePage"),
  "/settings": () => import("../features/settings/Settings"),
  "/l/:slug": () => import("../features/analysis/AnalysisPage"),
  "/overlay": () => import("../features/overlay/Overlay"),
  "/join/:code": () => import("../features/web-only/WebOnlyPages"),
  "/login": () => import("../features/web-only/WebOnlyPages"),
  "/device": () => import("../features/web-only/WebOnlyPages"),
  "/forgot-password": () => import("../features/web-only/WebOnlyPages"),
  "/reset-password": () => import("../features/web-only/WebOnlyPages"),
};

export type PagePath = keyof typeof PAGE_CODE;
export type PageModule<P extends PagePath> = Awaited<ReturnType<(typeof PAGE_CODE)[P]>>;

/** True when `path` is one the route `pattern` takes (":name" is any one segment; a trailing slash is ignored). */
export function pathMatches(pattern: string, path: string): boolean {
  const want = pattern.split("/").filter(Boolean);
  const have = path.split("/").filter(Boolean);
  return want.length === have.length && want.every((w, i) => w.startsWith(":") || w === have[i]);
}

/** The route of the page at `path`, if a page's code serves it. */
export function pageFor(path: string): PagePath | undefined {
  return (Object.keys(PAGE_CODE) as PagePath[]).find((p) => pathMatches(p, path));
}

/** Starts fetching the code of the page at `path`; the router's own load later gets the same module. */
export function startPageCode(path: string): void {
  const page = pageFor(path);
  // A failure shows when the router loads the page; here it would only be noise.
  if (page) PAGE_CODE[page]().catch(() => undefined);
}
