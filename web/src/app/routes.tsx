import type { ComponentType } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { Navigate, type RouteObject } from "react-router-dom";
import { Layout } from "./Layout";
import { Coming, NotFound, RouteError } from "./pages";
import { Root } from "./Root";
import { prefetchEntry } from "./entry";
import { PAGE_CODE, type PageModule, type PagePath } from "./pageCode";
import { isDesktop } from "../lib/runMode";

function ProfileRoute() {
  // Not a page of the program's windows: the dashboard takes its place.
  if (isDesktop()) return <Navigate to="/" replace />;
  return <Coming title="Profile" />;
}

/** A route whose page is loaded on first use, from the code the entry may already have started. */
function page<P extends PagePath>(path: P, pick: (m: PageModule<P>) => ComponentType) {
  return { path, lazy: async () => ({ Component: pick((await PAGE_CODE[path]()) as PageModule<P>) }) };
}

export function buildRoutes(qc: QueryClient): RouteObject[] {
  const entry = ({ request }: { request: Request }) => {
    const url = new URL(request.url);
    prefetchEntry(qc, url.pathname, url.search);
    return null;
  };
  return [
    {
      element: <Root />,
      errorElement: <RouteError />,
      HydrateFallback: () => null,
      children: [
        {
          element: <Layout />,
          errorElement: <RouteError />,
          children: [
            {
              errorElement: <RouteError />,
              children: [
                { ...page("/", (m) => m.Dashboard), loader: entry },
                { ...page("/stats", (m) => m.StatsPage), loader: entry },
                page("/live", (m) => m.LivePage),
                { ...page("/sessions", (m) => m.SessionList), loader: entry },
                { ...page("/sessions/:sessionId", (m) => m.SessionPage), loader: entry },
                page("/analysis", (m) => m.AnalysisPage),
                { ...page("/setups", (m) => m.GaragePage), loader: entry },
                page("/leaderboards", (m) => m.LeaderboardsPage),
                page("/drivers/:handle", (m) => m.DriverPage),
                page("/laps/:lapId", (m) => m.PublicLapPage),
                page("/friends", (m) => m.FriendsPage),
                page("/leagues", (m) => m.LeaguesPage),
                page("/leagues/:leagueId", (m) => m.LeaguePage),
                page("/settings", (m) => m.Settings),
                { path: "/profile", Component: ProfileRoute },
                page("/l/:slug", (m) => m.SharedLapPage),
                { path: "*", Component: NotFound },
              ],
            },
          ],
        },
        // Pages that fill the window on their own.
        page("/overlay", (m) => m.Overlay),
        page("/join/:code", (m) => m.JoinPage),
        page("/login", (m) => m.LoginPage),
        page("/device", (m) => m.DevicePage),
        page("/forgot-password", (m) => m.ForgotPasswordPage),
        page("/reset-password", (m) => m.ResetPasswordPage),
      ],
    },
  ];
}
