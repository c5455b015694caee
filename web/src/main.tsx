import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./styles.css";
import { runMode } from "./lib/runMode";

function App() {
  return (
    <div className="app-frame">
      <h1>Velomark</h1>
      <p data-testid="run-mode">{runMode()}</p>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
