import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { runMode } from "../lib/runMode";
import { App } from "./App";

// Decide the run mode (and take the key out of the address) before anything renders.
document.documentElement.dataset.runMode = runMode();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
