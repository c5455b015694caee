import { useState } from "react";
import { Link } from "react-router-dom";
import { Check, Loader2 } from "lucide-react";
import { Button, Panel } from "../../components/ui";
import { gameLabel } from "../../lib/format";
import { isDesktop } from "../../lib/runMode";
import { setUsageAnswer, usageAnswer } from "../../lib/usage";
import { openUrl } from "../../lib/commands";
import type { ListenerStatus } from "../../lib/types";
import { SETUP_GUIDES } from "../../lib/setupGuides";
import { checklist, type StepState } from "./model";

export const PRIVACY_URL = "https://velomark.app/privacy";

function StepMarker({ state, n }: { state: StepState; n: number }) {
  if (state === "done")
    return (
      <span className="marker marker-done" aria-label="done">
        <Check size={16} strokeWidth={3} />
      </span>
    );
  if (state === "active")
    return (
      <span className="marker marker-active" aria-label="in progress">
        <Loader2 size={16} className="marker-spin" />
      </span>
    );
  return (
    <span className="marker marker-pending" aria-label="pending">
      {n}
    </span>
  );
}

function Step({ n, state, title, children }: { n: number; state: StepState; title: string; children: React.ReactNode }) {
  return (
    <li className={`step step-${state}`} data-testid={`step-${n}`} data-state={state}>
      <StepMarker state={state} n={n} />
      <div className="step-body">
        <div className="step-title">{title}</div>
        <div className="step-text">{children}</div>
      </div>
    </li>
  );
}

export function GetStarted({ status }: { status: ListenerStatus | undefined }) {
  const c = checklist(status);
  const [guide, setGuide] = useState(0);
  const [answered, setAnswered] = useState(false);
  const askUsage = isDesktop() && usageAnswer() === null && !answered;
  const answer = (a: "on" | "off") => {
    setUsageAnswer(a);
    setAnswered(true);
  };
  const bound = status?.bound ?? [];
  const fps = status?.framesPerSec ?? 0;
  const step2Title = c.receiving && status?.game ? `${gameLabel(status.game)} detected` : "Turn on telemetry in your game";
  return (
    <Panel className="get-started" data-testid="get-started">
      <div className="gs-columns">
        <div className="gs-left">
          <div className="eyebrow">Get started</div>
          <h2 className="gs-heading">Let's record your first lap</h2>
          <p className="body-text gs-intro">
            Velomark listens for UDP telemetry from your game. These steps update live as soon as data comes in.
          </p>
          <ol className="steps">
            <Step n={1} state={c.steps[0]} title="Velomark is listening">
              {c.listening ? (
                `UDP ports ${bound.join(" & ")} are open.`
              ) : (
                <>
                  Couldn't open the UDP ports.{" "}
                  <Link to="/settings" className="link">
                    Check Settings
                  </Link>
                  .
                </>
              )}
            </Step>
            <Step n={2} state={c.steps[1]} title={step2Title}>
              {c.receiving
                ? `${fps} frames per second coming in.`
                : (status?.unrecognizedPerSec ?? 0) > 0
                  ? "Packets are arriving but aren't recognised — check the UDP format in the game."
                  : "Follow the steps on the right, then go on track."}
            </Step>
            <Step n={3} state={c.steps[2]} title="Complete a full lap">
              {c.lapped
                ? "Your first lap is saved. It'll show up below."
                : "Laps you start part-way through aren't saved, so drive one full lap from the line."}
            </Step>
          </ol>
        </div>
        <div className="gs-right">
          <div className="tabs" role="tablist" aria-label="Game setup guides">
            {SETUP_GUIDES.map((g, i) => (
              <button
                key={g.name}
                type="button"
                role="tab"
                aria-selected={guide === i}
                className={guide === i ? "tab active" : "tab"}
                onClick={() => setGuide(i)}
              >
                {g.name}
              </button>
            ))}
          </div>
          <ol className="guide-steps" role="tabpanel">
            {SETUP_GUIDES[guide].steps.map((s, i) => (
              <li key={s}>
                <span className="guide-n tabular">{i + 1}</span>
                <span>{s}</span>
              </li>
            ))}
          </ol>
        </div>
      </div>
      {askUsage ? (
        <div className="usage-ask" data-testid="usage-question">
          <p className="body-text">
            Help improve Velomark by sharing anonymous usage statistics and crash reports: which games you use and
            whether recording works. Never your laps, name or email.{" "}
            <a
              href={PRIVACY_URL}
              className="link"
              onClick={(e) => {
                e.preventDefault();
                void openUrl(PRIVACY_URL).catch(() => undefined);
              }}
            >
              Details
            </a>
          </p>
          <div className="usage-buttons">
            <Button onClick={() => answer("off")}>No thanks</Button>
            <Button variant="primary" onClick={() => answer("on")}>
              Share
            </Button>
          </div>
        </div>
      ) : null}
    </Panel>
  );
}

/* ---------- Progress ---------- */
