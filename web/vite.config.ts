import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import type { OutputBundle, OutputChunk } from "rollup";

// Unit tests read dates in a fixed zone and locale, whatever the machine uses.
if (process.env.VITEST) {
  process.env.TZ = "UTC";
  process.env.LANG = "en_US.UTF-8";
}

// The Latin faces are on every page's first view: ask for them with the page rather than
// when the first text is laid out, which comes only after the scripts have run.
const FIRST_VIEW_FONTS = /^assets\/(inter|jetbrains-mono)-latin-wght-normal-[\w-]+\.woff2$/;

function preloadFirstViewFonts(): Plugin {
  return {
    name: "velomark-preload-fonts",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        return Object.keys(ctx.bundle ?? {})
          .filter((file) => FIRST_VIEW_FONTS.test(file))
          .sort()
          .map((file) => ({
            tag: "link",
            attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          }));
      },
    },
  };
}

// The entry is small and starts the app's code with a dynamic import, which the browser would
// only find once the entry has arrived and run: name the app's code in the page so that it is
// fetched alongside the entry.
const APP_CODE = "/src/app/start.tsx";

function preloadAppCode(): Plugin {
  return {
    name: "velomark-preload-app-code",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle: OutputBundle = ctx.bundle ?? {};
        const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === "chunk");
        const app = chunks.find((c) => c.facadeModuleId?.endsWith(APP_CODE));
        if (!app) return [];
        const entryFiles = new Set(ctx.chunk ? [ctx.chunk.fileName, ...ctx.chunk.imports] : []);
        const files = new Set<string>();
        const visit = (file: string) => {
          if (files.has(file) || entryFiles.has(file)) return;
          files.add(file);
          for (const dep of (bundle[file] as OutputChunk | undefined)?.imports ?? []) visit(dep);
        };
        visit(app.fileName);
        return [...files].map((file) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: "", href: `/${file}` },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// Absolute base: client routes such as /sessions/12 load index.html, and its
// asset paths must still resolve from the server root, not the route folder.
export default defineConfig({
  base: "/",
  plugins: [react(), preloadAppCode(), preloadFirstViewFonts()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
    // Pages share many small modules (icons, helpers); as chunks of their own they would queue
    // behind the browser's few connections on a page's first load.
    rollupOptions: {
      output: {
        experimentalMinChunkSize: 20_000,
        manualChunks: (id) => (id.includes("/node_modules/lucide-react/") ? "icons" : undefined),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 30_000,
  },
});
