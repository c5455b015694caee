import type { QueryClient } from "@tanstack/react-query";
import { Navigate, type RouteObject } from "react-router-dom";
import { Layout } from "./Layout";
import { Coming, NotFound, RouteError } from "./pages";
import { Root } from "./Root";
import { prefetchEntry } from "./entry";
import { isDesktop } from "../lib/runMode";

function ProfileRoute() {
  // Not a page of the program's windows: the dashboard takes its place.
  if (isDesktop()) return <Navigate to="/" replace />;
  return <Coming title="Profile" />;
}

const coming = (title: string) => () => <Coming title={title} />;

export function buildRoutes(qc: QueryClient): RouteObject[] {
  const entry = ({ request }: { request: Request }) => {
    prefetchEntry(qc, new URL(request.url).pathname);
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
                {
                  path: "/",
                  loader: entry,
                  lazy: async () => ({ Component: (await import("../features/dashboard/Dashboard")).Dashboard }),
                },
                {
                  path: "/stats",
                  loader: entry,
                  lazy: async () => ({ Component: (await import("../features/stats/StatsPage")).StatsPage }),
                },
                {
                  path: "/live",
                  lazy: async () => ({ Component: (await import("../features/live/LivePage")).LivePage }),
                },
                {
                  path: "/sessions",
                  loader: entry,
                  lazy: async () => ({ Component: (await import("../features/sessions/SessionList")).SessionList }),
                },
                {
                  path: "/sessions/:sessionId",
                  loader: entry,
                  lazy: async () => ({ Component: (await import("../features/sessions/SessionPage")).SessionPage }),
                },
                {
                  path: "/analysis",
                  lazy: async () => ({ Component: (await import("../features/analysis/AnalysisPage")).AnalysisPage }),
                },
                {
                  path: "/setups",
                  loader: entry,
                  lazy: async () => ({ Component: (await import("../features/garage/GaragePage")).GaragePage }),
                },
                { path: "/leaderboards", Component: coming("Leaderboards") },
                { path: "/drivers/:handle", Component: coming("Driver") },
                {
                  path: "/laps/:lapId",
                  lazy: async () => ({ Component: (await import("../features/analysis/AnalysisPage")).PublicLapPage }),
                },
                { path: "/friends", Component: coming("Friends") },
                { path: "/leagues", Component: coming("Leagues") },
                { path: "/leagues/:leagueId", Component: coming("League") },
                {
                  path: "/settings",
                  lazy: async () => ({ Component: (await import("../features/settings/Settings")).Settings }),
                },
                { path: "/profile", Component: ProfileRoute },
                {
                  path: "/l/:slug",
                  lazy: async () => ({ Component: (await import("../features/analysis/AnalysisPage")).SharedLapPage }),
                },
                { path: "*", Component: NotFound },
              ],
            },
          ],
        },
        // Pages that fill the window on their own.
        {
          path: "/overlay",
          lazy: async () => ({ Component: (await import("../features/overlay/Overlay")).Overlay }),
        },
        { path: "/join/:code", Component: coming("League invite") },
        { path: "/login", Component: coming("Sign in") },
        { path: "/device", Component: coming("Device approval") },
        { path: "/forgot-password", Component: coming("Reset password") },
        { path: "/reset-password", Component: coming("New password") },
      ],
    },
  ];
}
