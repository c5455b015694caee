import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// Generous waits: a loaded CI machine may take seconds to load a lazy page.
configure({ asyncUtilTimeout: 8000 });

afterEach(() => {
  cleanup();
  try {
    window.localStorage.clear();
  } catch {
    /* ignore */
  }
});

// jsdom has no ResizeObserver; the chart containers only need it to exist.
if (!("ResizeObserver" in globalThis)) {
  (globalThis as Record<string, unknown>).ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
