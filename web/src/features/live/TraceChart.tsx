// A bare line chart for the live input trace: it is redrawn about 30 times a
// second, so it is one SVG path per channel, without dots, animation or a
// horizontal axis, and its vertical axis is three labels beside it.
import type { FeedSample } from "../../lib/liveFeed";
import { niceTicks3, tracePath } from "./model";

type Channel = "speed" | "throttle" | "brake";

export interface TraceSeries {
  channel: Channel;
  colour: string;
}

const VIEW_H = 100;

export function TraceChart({
  samples,
  series,
  height,
  fixedTop,
  testId,
}: {
  samples: readonly FeedSample[];
  series: readonly TraceSeries[];
  height: number;
  /** A fixed top of the axis (pedals: 100); otherwise it follows the data. */
  fixedTop?: number;
  testId?: string;
}) {
  let top: number;
  let ticks: readonly number[];
  if (fixedTop !== undefined) {
    top = fixedTop;
    ticks = [0, fixedTop / 2, fixedTop];
  } else {
    let max = 0;
    for (const s of samples) for (const { channel } of series) max = Math.max(max, s[channel] ?? 0);
    ticks = niceTicks3(max);
    top = ticks[2];
  }
  const width = Math.max(1, samples.length - 1);
  return (
    <div className="trace-chart" style={{ height }} data-testid={testId}>
      <div className="trace-axis tabular" aria-hidden="true">
        {[...ticks].reverse().map((t) => (
          <span key={t}>{t}</span>
        ))}
      </div>
      <svg className="trace-plot" viewBox={`0 0 ${width} ${VIEW_H}`} preserveAspectRatio="none" role="img">
        {series.map(({ channel, colour }) => (
          <path
            key={channel}
            d={tracePath(
              samples.map((s) => s[channel]),
              top,
              VIEW_H,
            )}
            fill="none"
            stroke={colour}
            strokeWidth={1.6}
            strokeLinejoin="round"
            vectorEffect="non-scaling-stroke"
          />
        ))}
      </svg>
    </div>
  );
}
