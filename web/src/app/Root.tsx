import { useEffect } from "react";
import { Outlet } from "react-router-dom";
import { useQueryClient } from "@tanstack/react-query";
import { EVENTS } from "../lib/contract";
import { listen, subscribeAppEvents } from "../lib/events";
import { windowLabelFor } from "../lib/bridge";
import { isDesktop } from "../lib/runMode";
import { installGlobalErrorHandlers, sendUsage } from "../lib/usage";
import { useConnection } from "../lib/connection";

let appStartedSent = false;

export function Root() {
  const qc = useQueryClient();
  useEffect(() => subscribeAppEvents(qc), [qc]);
  // Back from a lost connection: whatever was missed meanwhile is asked again.
  const { reconnects } = useConnection();
  useEffect(() => {
    if (reconnects > 0) void qc.invalidateQueries();
  }, [qc, reconnects]);
  // In a browser the program asks a window's page to close itself (the HUD window toggle).
  useEffect(
    () =>
      listen(EVENTS.closeWindow, (label) => {
        if (label === windowLabelFor(window.location.pathname)) window.close();
      }),
    [],
  );
  useEffect(() => {
    installGlobalErrorHandlers();
    if (isDesktop() && !appStartedSent) {
      appStartedSent = true;
      void sendUsage("app_started");
    }
  }, []);
  return <Outlet />;
}
