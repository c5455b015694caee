import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useNow } from "./useNow";

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("useNow", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => {
    setHidden(false);
    vi.useRealTimers();
  });

  it("moves on every interval", () => {
    const { result } = renderHook(() => useNow(30_000));
    act(() => vi.advanceTimersByTime(30_000));
    expect(result.current).toBe(1_030_000);
  });

  it("stands still while nothing depends on it and moves on once something does", () => {
    const { result, rerender } = renderHook(({ ticking }) => useNow(30_000, ticking), { initialProps: { ticking: false } });
    act(() => vi.advanceTimersByTime(90_000));
    expect(result.current).toBe(1_000_000);
    expect(vi.getTimerCount()).toBe(0);
    rerender({ ticking: true });
    act(() => vi.advanceTimersByTime(30_000));
    expect(result.current).toBe(1_120_000);
  });

  it("sets no timer while the page is hidden and catches up when it is shown", () => {
    const { result } = renderHook(() => useNow(30_000));
    act(() => setHidden(true));
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(120_000));
    expect(result.current).toBe(1_000_000);
    act(() => setHidden(false));
    expect(result.current).toBe(1_120_000);
    act(() => vi.advanceTimersByTime(30_000));
    expect(result.current).toBe(1_150_000);
  });
});
