// Lint rules that keep the folder shape: no import cycles, and a page's feature
// folder reaches only the shared folders, never another feature.
import js from "@eslint/js";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import { readdirSync } from "node:fs";

const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: { "import-x/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } } },
    rules: {
      "import-x/no-cycle": "error",
      "import-x/no-self-import": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    rules: {
      "import-x/no-restricted-paths": [
        "error",
        {
          zones: [
            // A feature imports shared folders, never another feature or the app shell that wires them.
            ...features.map((f) => ({
              target: `./src/features/${f}`,
              from: "./src/features",
              except: [`./${f}`],
              message: "A feature imports only shared folders; move the shared piece to components/ or lib/.",
            })),
            { target: "./src/features", from: "./src/app", message: "Features do not import the app shell." },
            // Shared folders stay below the pages.
            ...["components", "lib", "analysis"].map((dir) => ({
              target: `./src/${dir}`,
              from: ["./src/features", "./src/app"],
              message: "Shared folders never import a page or the app shell.",
            })),
          ],
        },
      ],
    },
  },
  {
    // The fake bridge's `use…` helpers are test set-up, not React hooks.
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "react-hooks/rules-of-hooks": "off" },
  },
  {
    // Node scripts; the browser tests also hand functions to the page.
    files: ["e2e/**/*.mjs", "scripts/**/*.{js,mjs}", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
