import { useEffect } from "react";
import { Outlet } from "react-router-dom";
import { useQueryClient } from "@tanstack/react-query";
import { subscribeAppEvents } from "../lib/events";
import { isDesktop } from "../lib/runMode";
import { installGlobalErrorHandlers, sendUsage } from "../lib/usage";

let appStartedSent = false;

export function Root() {
  const qc = useQueryClient();
  useEffect(() => subscribeAppEvents(qc), [qc]);
  useEffect(() => {
    installGlobalErrorHandlers();
    if (isDesktop() && !appStartedSent) {
      appStartedSent = true;
      void sendUsage("app_started");
    }
  }, []);
  return <Outlet />;
}
