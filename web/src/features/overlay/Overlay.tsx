import { useEffect, type PointerEvent } from "react";
import { GripHorizontal, X } from "lucide-react";
import { lapDelta } from "../../analysis";
import { deltaTone, formatDelta, formatGear, formatLapTime } from "../../lib/format";
import { finite, pedalPercent } from "../../lib/live";
import { useLiveFeed, usePersonalBestLap } from "../../lib/liveFeed";
import { closeCurrentWindow, startWindowDrag } from "../../lib/shell";
import type { TelemetryFrame } from "../../lib/types";
import { hudBar } from "./model";
import "./overlay.css";

/** Only a press on a drag region itself moves the window, not on the values inside it. */
function onDragPress(e: PointerEvent<HTMLElement>) {
  if (e.button !== 0) return;
  if (!(e.target instanceof HTMLElement) || !e.target.hasAttribute("data-drag-region")) return;
  e.preventDefault();
  startWindowDrag().catch(() => undefined);
}

/** The root element carries "overlay" while the HUD is mounted: the page around the card turns transparent. */
function useOverlayRootClass() {
  useEffect(() => {
    const root = document.documentElement;
    root.classList.add("overlay");
    return () => root.classList.remove("overlay");
  }, []);
}

export function Overlay() {
  useOverlayRootClass();
  const { frame, live } = useLiveFeed();
  return (
    <div className="hud-card" data-drag-region="" data-testid="hud" onPointerDown={onDragPress}>
      <div className="hud-grip" aria-hidden="true">
        <GripHorizontal size={16} />
      </div>
      <button
        type="button"
        className="hud-close"
        aria-label="Close HUD"
        onClick={() => closeCurrentWindow().catch(() => window.close())}
      >
        <X size={14} />
      </button>
      {frame && live ? (
        <HudValues frame={frame} />
      ) : (
        <div className="hud-waiting" data-drag-region="" data-testid="hud-waiting">
          Velomark HUD · waiting for telemetry
        </div>
      )}
    </div>
  );
}

const TONE_CLASS = { neutral: "hud-muted", good: "hud-good", bad: "hud-bad" } as const;

function HudValues({ frame }: { frame: TelemetryFrame }) {
  const { lap } = usePersonalBestLap(frame);
  const delta = lap ? lapDelta(lap.trace, finite(frame.lapDistance) ?? 0, finite(frame.currentLapMs) ?? 0) : null;
  const bar = hudBar(frame.rpm, frame.maxRpm);
  const speed = finite(frame.speedKph);
  return (
    <div className="hud-values" data-drag-region="" data-testid="hud-values">
      <div className="hud-rpm" data-testid="hud-rpm" data-colour={bar.colour}>
        <div className={`hud-rpm-fill hud-rpm-${bar.colour}`} style={{ transform: `scaleX(${bar.ratio})` }} />
      </div>
      <div className="hud-row" data-drag-region="">
        <div className="hud-gear tabular" data-testid="hud-gear">
          {formatGear(finite(frame.gear))}
        </div>
        <div className="hud-main">
          <div className="hud-speed">
            <span className="tabular" data-testid="hud-speed">
              {speed === null ? "—" : Math.round(speed)}
            </span>
            <span className="hud-unit">km/h</span>
          </div>
          <div className="hud-lap tabular" data-testid="hud-lap">
            L{finite(frame.lapNumber) ?? 0} · {formatLapTime(finite(frame.currentLapMs))}
          </div>
          <div className={`hud-delta tabular ${TONE_CLASS[deltaTone(delta)]}`} data-testid="hud-delta">
            {formatDelta(delta)}
          </div>
        </div>
        <div className="hud-pedals">
          <div className="hud-pedal" title="Brake">
            <div className="hud-pedal-fill hud-pedal-brake" style={{ transform: `scaleY(${pedalPercent(frame.brake) / 100})` }} />
          </div>
          <div className="hud-pedal" title="Throttle">
            <div className="hud-pedal-fill hud-pedal-throttle" style={{ transform: `scaleY(${pedalPercent(frame.throttle) / 100})` }} />
          </div>
        </div>
      </div>
    </div>
  );
}
