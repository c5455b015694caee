// Whether the page still reaches the program. The socket bridge reports each loss and each
// reconnection; the layout shows a banner once a loss has lasted a few seconds.
import { useEffect, useState, useSyncExternalStore } from "react";

/** A lost connection that is back within this time is not shown to the user. */
export const LOSS_GRACE_MS = 3000;

export interface Connection {
  /** False from a lost connection until the program answers again. */
  up: boolean;
  /** When the connection was lost (Date.now()), while it is down. */
  downSince: number | null;
  /** Counts reconnections, so that the page can ask again what it missed. */
  reconnects: number;
}

let state: Connection = { up: true, downSince: null, reconnects: 0 };
const listeners = new Set<() => void>();

function set(next: Connection) {
  state = next;
  for (const l of [...listeners]) l();
}

export function reportConnectionLost(now = Date.now()) {
  if (state.up) set({ ...state, up: false, downSince: now });
}

export function reportConnected() {
  if (!state.up) set({ up: true, downSince: null, reconnects: state.reconnects + 1 });
}

export function connectionState(): Connection {
  return state;
}

function subscribe(l: () => void) {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
}

export function useConnection(): Connection {
  return useSyncExternalStore(subscribe, connectionState, connectionState);
}

/** True once the connection has been down for longer than the grace time. */
export function useConnectionLost(): boolean {
  const { downSince } = useConnection();
  const [expired, setExpired] = useState<number | null>(null);
  useEffect(() => {
    if (downSince === null) return;
    const t = setTimeout(() => setExpired(downSince), Math.max(0, downSince + LOSS_GRACE_MS - Date.now()));
    return () => clearTimeout(t);
  }, [downSince]);
  return downSince !== null && expired === downSince;
}

/** For tests: back to a connected page. */
export function resetConnectionForTests() {
  set({ up: true, downSince: null, reconnects: 0 });
}
