import { memo } from "react";
import type { Coaching } from "../../analysis";
import { CardHeader, Panel } from "../../components/ui";
import { formatDelta, shownSign } from "../../lib/format";

/** Tips shown at most. */
export const MAX_TIPS = 8;

export const CoachCard = memo(function CoachCard({
  coaching,
  hasB,
  onSelect,
}: {
  coaching: Coaching;
  hasB: boolean;
  onSelect: (corner: number | null) => void;
}) {
  const tips = coaching.tips.slice(0, MAX_TIPS);
  return (
    <Panel data-testid="coach-card">
      <CardHeader
        title="Coach"
        hint={hasB ? "Where you lose time against the reference, and how to fix it" : "Set a reference lap for corner-by-corner advice"}
        right={
          shownSign(coaching.potentialMs / 1000, 3) > 0 ? (
            <div className="an-potential" data-testid="potential">
              <div className="eyebrow">Potential</div>
              <div className="tabular text-good">{`${formatDelta(-coaching.potentialMs)} s`}</div>
            </div>
          ) : null
        }
      />
      <div className="card-body an-tips">
        {tips.length === 0 ? (
          <p className="muted" data-testid="no-tips">
            {hasB ? "Nothing significant to improve against this reference — nice lap." : "No habits flagged on this lap."}
          </p>
        ) : (
          tips.map((t, i) => (
            <button
              key={i}
              type="button"
              className={`an-tip an-tip-${t.kind}`}
              onClick={() => onSelect(t.corner)}
              data-testid="coach-tip"
              data-kind={t.kind}
            >
              <div className="an-tip-title">{t.title}</div>
              {t.details.map((d, k) => (
                <div key={k} className="an-tip-detail">
                  • {d}
                </div>
              ))}
            </button>
          ))
        )}
      </div>
    </Panel>
  );
});
