import { memo } from "react";
import { TrackMap, type LapTrace, type TrackMapCorner, type TrackMapMode } from "../../analysis";
import { CardHeader, Panel } from "../../components/ui";

export const MAP_MODES: readonly TrackMapMode[] = ["speed", "inputs", "delta"];

interface MapCardProps {
  trace: LapTrace;
  compareTrace: LapTrace | null;
  mode: TrackMapMode;
  onMode: (m: TrackMapMode) => void;
  deltaAt: ((i: number) => number) | null;
  corners: readonly TrackMapCorner[];
  selectedCorner: number | null;
  onCornerClick: (index: number | null) => void;
  onHover: (d: number | null) => void;
  focus: readonly [number, number] | null;
  sectors: readonly [number, number] | null;
  markerDistance: number | null;
  /** The distance named in the hint: the map's hover first, else the charts'. */
  hintDistance: number | null;
}

export const MapCard = memo(function MapCard(p: MapCardProps) {
  const hasB = p.compareTrace !== null;
  const modes = MAP_MODES.filter((m) => m !== "delta" || hasB);
  const shown: TrackMapMode = p.mode === "delta" && !hasB ? "speed" : p.mode;
  return (
    <Panel className="an-map" data-testid="map-card">
      <CardHeader
        title="Track map"
        hint={
          <span data-testid="map-hint">
            {p.hintDistance !== null ? `${Math.round(p.hintDistance)} m` : "Hover the map or charts · click a corner"}
          </span>
        }
        right={
          <div className="an-segmented" role="group" aria-label="Map colouring">
            {modes.map((m) => (
              <button
                key={m}
                type="button"
                className={m === shown ? "active" : undefined}
                aria-pressed={m === shown}
                onClick={() => p.onMode(m)}
              >
                {m[0].toUpperCase() + m.slice(1)}
              </button>
            ))}
          </div>
        }
      />
      <div className="card-body">
        <div className="an-map-frame">
          <TrackMap
            trace={p.trace}
            mode={shown}
            deltaAt={shown === "delta" ? p.deltaAt : null}
            compareTrace={p.compareTrace}
            corners={p.corners}
            selectedCorner={p.selectedCorner}
            onCornerClick={p.onCornerClick}
            onHover={p.onHover}
            focus={p.focus}
            sectors={p.sectors}
            markerDistance={p.markerDistance}
            className="an-map-svg"
          />
        </div>
        <p className="an-caption" data-testid="map-caption">
          {shown === "delta" && hasB ? (
            <>
              <span className="text-good">Green</span>: A gaining · <span className="text-bad">Red</span>: A losing
            </>
          ) : hasB ? (
            <>
              Coloured: lap A · dashed <span style={{ color: "var(--color-compare)" }}>blue</span>: lap B line · red/green
              badges: corner lost/gained
            </>
          ) : (
            "Numbered badges are detected corners"
          )}
        </p>
      </div>
    </Panel>
  );
});
