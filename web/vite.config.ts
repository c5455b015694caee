import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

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
  },
});
