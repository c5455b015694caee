import { afterEach, describe, expect, it, vi } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { createQueryClient } from "../../lib/queries";
import { useFakeDesktop } from "../../test/fakeBridge";
import { lapRecord } from "../../test/laps";
import { useHeldLaps } from "./queries";

/** A worker whose script cannot run: it reports an error and never answers. */
class DeadWorker {
  static made = 0;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: { preventDefault(): void }) => void) | null = null;
  posted: unknown[] = [];
  constructor() {
    DeadWorker.made++;
    setTimeout(() => this.onerror?.({ preventDefault: () => undefined }), 20);
  }
  postMessage(m: unknown) {
    this.posted.push(m);
  }
  terminate() {}
}

describe("the session page's lap reader", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reads the laps on the page's thread when its worker cannot run", async () => {
    vi.stubGlobal("Worker", DeadWorker);
    const bridge = useFakeDesktop({
      get_lap: ({ id }) => ({ lap: lapRecord({ id: id as number }), game: "f1_25", track: null, car: null, setup: { frontWing: id as number }, trace: null }),
    });
    // A bridge that hands answers over as text sends the laps to the worker.
    Object.assign(bridge, { invokeText: async (cmd: string, args?: Record<string, unknown>) => JSON.stringify(await bridge.invoke(cmd, args)) });
    const qc = createQueryClient();
    const view = renderHook(() => useHeldLaps([1, 2]), {
      wrapper: ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>,
    });
    await waitFor(() => expect(view.result.current.allLoaded).toBe(true), { timeout: 10_000 });
    expect(DeadWorker.made).toBe(1);
    expect(view.result.current.facts.map((f) => f?.setup?.frontWing)).toEqual([1, 2]);
  });
});
