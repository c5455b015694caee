import { memo, useMemo, useState } from "react";
import { Link } from "react-router-dom";
import { Layers, Radio } from "lucide-react";
import { Button, CardHeader, EmptyState, GameBadge, PageHeader, Panel } from "../../components/ui";
import { TrackMap, fuelUnit, lapDelta } from "../../analysis";
import { api } from "../../lib/commands";
import { errorText } from "../../lib/errors";
import { deltaClass, formatDelta, formatLapTime, formatGear, gameLabel, trackLabel } from "../../lib/format";
import { finite, formatRpm, pedalPercent, rpmRatio } from "../../lib/live";
import { compoundName } from "../../lib/compound";
import { useLiveFeed, usePersonalBestLap, type FeedSample } from "../../lib/liveFeed";
import { useQuery } from "@tanstack/react-query";
import { queries, useStatus } from "../../lib/queries";
import type { LapDetail, PersonalBest, TelemetryFrame } from "../../lib/types";
import {
  SHIFT_LIGHTS,
  WHEELS,
  fixed,
  ghostGap,
  hasSectors,
  lapLine,
  pbSectors,
  predictedLapMs,
  sectorCells,
  sectorColour,
  sessionLine,
  sessionSectorBests,
  shiftLightColour,
  shiftLightsLit,
  steerKnobPercent,
  tyreBand,
} from "./model";
import { TraceChart, type TraceSeries } from "./TraceChart";
import "./live.css";

export function LivePage() {
  const { frame, live, history } = useLiveFeed();
  if (!frame)
    return (
      <div className="live-page" data-testid="live-page">
        <PageHeader eyebrow="Live" title="Live telemetry" />
        <Panel data-testid="live-waiting">
          <EmptyState
            icon={<Radio size={20} />}
            title="Waiting for telemetry…"
            text={
              <>
                Turn on UDP telemetry in your game and point it at this PC. Velomark listens on the ports configured in{" "}
                <Link to="/settings" className="link">
                  Settings
                </Link>
                .
              </>
            }
          />
        </Panel>
      </div>
    );
  return <LiveView frame={frame} live={live} history={history} />;
}

function LiveView({ frame, live, history }: { frame: TelemetryFrame; live: boolean; history: FeedSample[] }) {
  const { pb, lap: pbLap } = usePersonalBestLap(frame);
  const status = useStatus();
  const sessionId = status.data?.sessionId ?? null;
  const session = useQuery({ ...queries.session(sessionId ?? 0), enabled: sessionId !== null });
  const delta = pbLap ? lapDelta(pbLap.trace, finite(frame.lapDistance) ?? 0, finite(frame.currentLapMs) ?? 0) : null;

  return (
    <div className="live-page" data-testid="live-page">
      <PageHeader
        eyebrow={
          live ? (
            <span className="live-eyebrow" data-testid="live-state" data-live="true">
              <span className="dot live" /> Live · {gameLabel(frame.game)}
            </span>
          ) : (
            <span data-testid="live-state" data-live="false">
              Paused
            </span>
          )
        }
        title={
          <span className="live-title">
            <span className="truncate">{trackLabel(frame.game, frame.track)}</span>
            <GameBadge game={frame.game} />
          </span>
        }
        actions={<HeaderActions frame={frame} />}
      />
      <div className="live-row">
        <InputsCard frame={frame} />
        <EngineCard frame={frame} />
        <LapCard
          frame={frame}
          pb={pb}
          pbLap={pbLap}
          delta={delta}
          sessionBests={sessionSectorBests(session.data?.laps)}
        />
      </div>
      <div className="live-row">
        <TraceCard history={history} />
        <TrackCard frame={frame} pb={pb} pbLap={pbLap} />
        <TyresCard frame={frame} />
      </div>
    </div>
  );
}

function HeaderActions({ frame }: { frame: TelemetryFrame }) {
  const [error, setError] = useState<string | null>(null);
  const toggle = () => {
    setError(null);
    api.toggleOverlay().catch((e: unknown) => setError(errorText(e)));
  };
  const line = sessionLine(frame);
  return (
    <div className="live-actions">
      <div className="live-hud-button">
        <Button onClick={toggle} title="Always-on-top HUD for over the game or in VR" data-testid="hud-toggle">
          <Layers size={16} />
          HUD overlay
        </Button>
        {error ? (
          <span className="text-bad live-hud-error" role="alert">
            {error}
          </span>
        ) : null}
      </div>
      <div className="live-session" data-testid="live-session">
        {line ? <div className="truncate">{line}</div> : null}
        <div className="muted tabular">{lapLine(frame)}</div>
      </div>
    </div>
  );
}

/* ---------- Inputs ---------- */

function PedalBar({ label, value, colour }: { label: string; value: unknown; colour: string }) {
  const pct = pedalPercent(value);
  return (
    <div className="pedal" data-testid={`pedal-${label.toLowerCase()}`}>
      <div className="pedal-track">
        <div className="pedal-fill" style={{ transform: `scaleY(${pct / 100})`, background: colour }} />
      </div>
      <div className="pedal-value tabular">{pct}%</div>
      <div className="pedal-label">{label}</div>
    </div>
  );
}

function InputsCard({ frame }: { frame: TelemetryFrame }) {
  return (
    <Panel className="live-card" data-testid="inputs-card">
      <CardHeader title="Inputs" />
      <div className="card-body inputs-body">
        <div className="pedals">
          <PedalBar label="Clutch" value={frame.clutch} colour="#38bdf8" />
          <PedalBar label="Brake" value={frame.brake} colour="var(--color-brake)" />
          <PedalBar label="Throttle" value={frame.throttle} colour="var(--color-throttle)" />
        </div>
        <div className="steering">
          <div className="steering-labels">
            <span>L</span>
            <span>Steering</span>
            <span>R</span>
          </div>
          <div className="steering-track">
            <div className="steering-centre" />
            <div className="steering-rail" style={{ transform: `translateX(${steerKnobPercent(frame.steer)}%)` }}>
              <div className="steering-knob" />
            </div>
          </div>
        </div>
      </div>
    </Panel>
  );
}

/* ---------- Engine ---------- */

function EngineCard({ frame }: { frame: TelemetryFrame }) {
  const lit = shiftLightsLit(frame.rpm, frame.maxRpm);
  const ratio = rpmRatio(frame.rpm, frame.maxRpm);
  const speed = finite(frame.speedKph);
  const rpm = finite(frame.rpm);
  return (
    <Panel className="live-card" data-testid="engine-card">
      <div className="card-body engine-body">
        <div className="shift-lights" data-testid="shift-lights" data-lit={lit}>
          {Array.from({ length: SHIFT_LIGHTS }, (_, i) => (
            <span key={i} className={`shift-light light-${shiftLightColour(i)}${i < lit ? " on" : ""}`} />
          ))}
        </div>
        <div className="engine-main">
          <div className="engine-speed">
            <span className="engine-big tabular" data-testid="speed">
              {speed === null ? "—" : Math.round(speed)}
            </span>
            <span className="muted">km/h</span>
          </div>
          <div className="gear-box tabular" data-testid="gear">
            {formatGear(finite(frame.gear))}
          </div>
          <div className="engine-rpm">
            <span className="tabular engine-rpm-value">{rpm === null ? "—" : formatRpm(rpm)}</span>
            <span className="muted"> rpm</span>
            {frame.drs === true ? <div className="drs-tag">DRS</div> : null}
          </div>
        </div>
        <div className="rpm-bar">
          <div className="rpm-bar-fill" style={{ transform: `scaleX(${ratio})` }} />
        </div>
        <div className="engine-tiles">
          <div className="mini-tile">
            <div className="eyebrow">Lat G</div>
            <div className="tabular">{fixed(frame.gLat, 2)}</div>
          </div>
          <div className="mini-tile">
            <div className="eyebrow">Long G</div>
            <div className="tabular">{fixed(frame.gLong, 2)}</div>
          </div>
          <div className="mini-tile">
            <div className="eyebrow">Fuel</div>
            <div className="tabular" data-testid="fuel">
              {finite(frame.fuel) === null ? "—" : `${fixed(frame.fuel, 1)} ${fuelUnit(String(frame.game))}`}
            </div>
          </div>
        </div>
      </div>
    </Panel>
  );
}

/* ---------- Lap ---------- */

function LapCard({
  frame,
  pb,
  pbLap,
  delta,
  sessionBests,
}: {
  frame: TelemetryFrame;
  pb: PersonalBest | null;
  pbLap: LapDetail | undefined;
  delta: number | null;
  sessionBests: (number | null)[];
}) {
  const predicted = pbLap ? predictedLapMs(pbLap.lap.lapTimeMs, delta) : null;
  const pbSec = pbSectors(pbLap?.lap);
  const gaps = (Array.isArray(frame.ghosts) ? frame.ghosts : [])
    .map((g) => (g && typeof g === "object" ? ghostGap(g, frame.lapDistance, frame.speedKph) : null))
    .filter((g) => g !== null);
  return (
    <Panel className="live-card" data-testid="lap-card">
      <CardHeader
        title={`Lap ${finite(frame.lapNumber) ?? 0}`}
        right={frame.lapInvalid === true ? <span className="invalid-tag">Invalid</span> : null}
      />
      <div className="card-body lap-body">
        <div className="lap-current tabular" data-testid="current-lap">
          {formatLapTime(finite(frame.currentLapMs))}
        </div>
        <div className="lap-delta-line">
          <span className={`lap-delta tabular ${deltaClass(delta)}`} data-testid="live-delta">
            {formatDelta(delta)}
          </span>
          <span className="muted">{pb ? "vs personal best" : "no reference lap"}</span>
        </div>
        {predicted !== null ? (
          <div className="lap-predicted" data-testid="predicted-lap">
            <span className="muted">Predicted lap</span>
            <span className="tabular">{formatLapTime(predicted)}</span>
          </div>
        ) : null}
        {hasSectors(frame.game) ? (
          <div className="sectors" data-testid="sectors">
            {sectorCells(frame).map((c, i) => (
              <div
                key={c.label}
                className={`sector-cell sector-${c.kind === "done" && c.ms !== null ? sectorColour(c.ms, pbSec[i], sessionBests[i]) : c.kind}`}
                data-testid={`sector-${i + 1}`}
              >
                <div className="sector-label">{c.label}</div>
                <div className="tabular">{c.text}</div>
              </div>
            ))}
          </div>
        ) : null}
        <dl className="lap-list">
          <div>
            <dt>Last lap</dt>
            <dd className="tabular">{formatLapTime(finite(frame.lastLapMs))}</dd>
          </div>
          <div>
            <dt>Session best</dt>
            <dd className="tabular text-pb">{formatLapTime(finite(frame.bestLapMs))}</dd>
          </div>
          {gaps.map((g, i) => (
            <div key={i} data-testid="ghost-gap">
              <dt>{g.label}</dt>
              <dd className={`tabular ${g.tone === "ahead" ? "text-bad" : g.tone === "behind" ? "text-good" : "muted"}`}>
                {g.text}
              </dd>
            </div>
          ))}
        </dl>
      </div>
    </Panel>
  );
}

/* ---------- Inputs trace ---------- */

const SPEED_SERIES: TraceSeries[] = [{ channel: "speed", colour: "var(--color-accent)" }];
const PEDAL_SERIES: TraceSeries[] = [
  { channel: "throttle", colour: "var(--color-throttle)" },
  { channel: "brake", colour: "var(--color-brake)" },
];

const TraceCard = memo(function TraceCard({ history }: { history: FeedSample[] }) {
  return (
    <Panel className="live-card" data-testid="trace-card" data-samples={history.length}>
      <CardHeader title="Inputs trace" hint="Last 12 seconds" />
      <div className="card-body trace-body">
        <TraceChart samples={history} series={SPEED_SERIES} height={130} testId="trace-speed" />
        <TraceChart samples={history} series={PEDAL_SERIES} height={90} fixedTop={100} testId="trace-pedals" />
      </div>
    </Panel>
  );
});

/* ---------- Track position ---------- */

function TrackCard({ frame, pb, pbLap }: { frame: TelemetryFrame; pb: PersonalBest | null; pbLap: LapDetail | undefined }) {
  const pos = Array.isArray(frame.position) ? frame.position : null;
  const x = finite(pos?.[0]);
  const z = finite(pos?.[2]);
  const marker = useMemo(() => (x !== null && z !== null ? { x, z } : null), [x, z]);
  return (
    <Panel className="live-card" data-testid="track-card">
      <CardHeader title="Track position" hint={pb ? "Map from your personal best" : "Map appears after your first lap"} />
      <div className="card-body track-body">
        {pbLap ? (
          <TrackMap trace={pbLap.trace} markerPosition={marker} className="live-map" />
        ) : (
          <p className="muted track-empty">No reference lap yet</p>
        )}
      </div>
    </Panel>
  );
}

/* ---------- Tyres ---------- */

function TyresCard({ frame }: { frame: TelemetryFrame }) {
  const temps = Array.isArray(frame.tyreTemps) ? frame.tyreTemps.slice(0, 4) : [];
  const wear = Array.isArray(frame.tyreWear) ? frame.tyreWear : null;
  const brakes = Array.isArray(frame.brakeTemps) ? frame.brakeTemps : null;
  const compound = typeof frame.tyreCompound === "string" ? compoundName(frame.tyreCompound) : null;
  return (
    <Panel className="live-card" data-testid="tyres-card">
      <CardHeader title="Tyres" hint={compound ? `${compound} compound` : "Surface temperature"} />
      <div className="card-body tyres-body">
        {temps.map((t, i) => {
          const temp = finite(t);
          const w = finite(wear?.[i]);
          const b = finite(brakes?.[i]);
          return (
            <div
              key={WHEELS[i]}
              className={`tyre-tile tyre-${temp === null ? "none" : tyreBand(temp)}`}
              data-testid={`tyre-${WHEELS[i]}`}
            >
              <div className="tyre-label">{WHEELS[i]}</div>
              <div className="tyre-temp tabular">{temp === null ? "—" : `${Math.round(temp)}°`}</div>
              {wear ? <div className="tyre-sub tabular">{w === null ? "—" : `${Math.round(w)}% wear`}</div> : null}
              {brakes ? <div className="tyre-sub tabular">{b === null ? "Brake —" : `Brake ${Math.round(b)}°`}</div> : null}
            </div>
          );
        })}
      </div>
    </Panel>
  );
}
