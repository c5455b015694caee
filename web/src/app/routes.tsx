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
                {
                  path: "/leaderboards",
                  lazy: async () => ({ Component: (await import("../features/leaderboards/LeaderboardsPage")).LeaderboardsPage }),
                },
                {
                  path: "/drivers/:handle",
                  lazy: async () => ({ Component: (await import("../features/drivers/DriverPage")).DriverPage }),
                },
                {
                  path: "/laps/:lapId",
                  lazy: async () => ({ Component: (await import("../features/analysis/AnalysisPage")).PublicLapPage }),
                },
                {
                  path: "/friends",
                  lazy: async () => ({ Component: (await import("../features/friends/FriendsPage")).FriendsPage }),
                },
                {
                  path: "/leagues",
                  lazy: async () => ({ Component: (await import("../features/leagues/LeaguesPage")).LeaguesPage }),
                },
                {
                  path: "/leagues/:leagueId",
                  lazy: async () => ({ Component: (await import("../features/leagues/LeaguePage")).LeaguePage }),
                },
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
        {
          path: "/join/:code",
          lazy: async () => ({ Component: (await import("../features/web-only/WebOnlyPages")).JoinPage }),
        },
        {
          path: "/login",
          lazy: async () => ({ Component: (await import("../features/web-only/WebOnlyPages")).LoginPage }),
        },
        {
          path: "/device",
          lazy: async () => ({ Component: (await import("../features/web-only/WebOnlyPages")).DevicePage }),
        },
        {
          path: "/forgot-password",
          lazy: async () => ({ Component: (await import("../features/web-only/WebOnlyPages")).ForgotPasswordPage }),
        },
        {
          path: "/reset-password",
          lazy: async () => ({ Component: (await import("../features/web-only/WebOnlyPages")).ResetPasswordPage }),
        },
      ],
    },
  ];
}
