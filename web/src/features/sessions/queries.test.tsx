import { describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { createQueryClient } from "../../lib/queries";
import { flush, useFakeDesktop } from "../../test/fakeBridge";
import { lapRecord } from "../../test/laps";
import { useHeldLaps, type HeldLaps } from "./queries";

/** A bridge whose get_lap answers wait until the test lets each one go (or fail). */
function heldLaps() {
  const bridge = useFakeDesktop();
  const waiting = new Map<number, { answer: () => void; fail: () => void }>();
  bridge.on(
    "get_lap",
    ({ id }) =>
      new Promise((resolve, reject) => {
        const lapId = id as number;
        waiting.set(lapId, {
          answer: () => resolve({ lap: lapRecord({ id: lapId }), game: "f1_25", track: null, car: null, setup: { frontWing: lapId }, trace: null }),
          fail: () => reject(`Lap ${lapId} not found`),
        });
      }),
  );
  return waiting;
}

function renderDetails(ids: number[]) {
  const qc = createQueryClient();
  qc.setDefaultOptions({ queries: { ...qc.getDefaultOptions().queries, retry: false } });
  const seen: HeldLaps[] = [];
  const view = renderHook(
    () => {
      const d = useHeldLaps(ids);
      seen.push(d);
      return d;
    },
    { wrapper: ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider> },
  );
  return { view, seen };
}

describe("useHeldLaps", () => {
  it("hands the laps over together once the last has arrived, rendering once for them", async () => {
    const waiting = heldLaps();
    const { view, seen } = renderDetails([1, 2, 3]);
    await waitFor(() => expect(waiting.size).toBe(3));
    const rendersBefore = seen.length;
    await act(async () => {
      waiting.get(2)!.answer();
      waiting.get(1)!.answer();
      await flush();
    });
    expect(view.result.current).toEqual({ facts: [], allLoaded: false, settled: false });
    expect(seen.length).toBe(rendersBefore);
    await act(async () => {
      waiting.get(3)!.answer();
      await flush();
    });
    await waitFor(() => expect(view.result.current.allLoaded).toBe(true));
    expect(view.result.current.facts.map((d) => d?.setup?.frontWing)).toEqual([1, 2, 3]);
    expect(seen.length).toBe(rendersBefore + 1);
  });

  it("hands over what loaded when a lap fails, without claiming all of them", async () => {
    const waiting = heldLaps();
    const { view } = renderDetails([4, 5]);
    await waitFor(() => expect(waiting.size).toBe(2));
    await act(async () => {
      waiting.get(4)!.answer();
      waiting.get(5)!.fail();
      await flush();
    });
    await waitFor(() => expect(view.result.current.facts.length).toBe(2));
    expect(view.result.current.facts.map((d) => d?.setup?.frontWing)).toEqual([4, undefined]);
    expect(view.result.current.settled).toBe(true);
    expect(view.result.current.allLoaded).toBe(false);
  });
});
