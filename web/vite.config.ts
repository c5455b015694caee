import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Unit tests read dates in a fixed zone and locale, whatever the machine uses.
if (process.env.VITEST) {
  process.env.TZ = "UTC";
  process.env.LANG = "en_US.UTF-8";
}

// Absolute base: client routes such as /sessions/12 load index.html, and its
// asset paths must still resolve from the server root, not the route folder.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 30_000,
  },
});
