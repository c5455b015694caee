import { waitFor } from "@testing-library/react";
import type { Bridge, EventHandler } from "../lib/bridge";
import { resetBridgeForTests } from "../lib/bridge";
import { resetRunModeForTests } from "../lib/runMode";
import { resetUsageForTests } from "../lib/usage";
import { resetShellForTests } from "../lib/shell";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

/** A bridge that records every call and answers from a table of responders. */
export class FakeBridge implements Bridge {
  key = "test-key";
  calls: Call[] = [];
  handlers = new Map<string, Set<EventHandler>>();
  responders: Record<string, Responder> = {};

  on(cmd: string, r: Responder): this {
    this.responders[cmd] = r;
    return this;
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const r = this.responders[cmd];
    if (!r) throw `Command ${cmd} not found`;
    return (await r(args)) as T;
  }

  listen(event: string, handler: EventHandler) {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  /** Resolves once a page listens to `event`: effects may run well after the first paint on a loaded machine. */
  async listening(event: string, timeout = 25_000): Promise<void> {
    await waitFor(
      () => {
        if (!this.handlers.get(event)?.size) throw new Error(`nothing listens to ${event}`);
      },
      { timeout },
    );
  }

  emit(event: string, payload: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

/** Puts the page in the desktop run mode with a fresh fake bridge. */
export function useFakeDesktop(): FakeBridge {
  const bridge = new FakeBridge();
  resetBridgeForTests(bridge);
  resetRunModeForTests("desktop");
  resetUsageForTests();
  resetShellForTests();
  return bridge;
}

export function useDemoMode() {
  resetBridgeForTests(null);
  resetRunModeForTests("demo");
  resetUsageForTests();
  resetShellForTests();
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
