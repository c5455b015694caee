// Work that should wait until the browser has shown what the page holds now.

/** Hidden pages get no frames: past this, the work runs anyway. */
const LATEST_MS = 200;

/** Runs `fn` once, after the next frame is painted (or LATEST_MS at most); answers a cancel. */
export function afterPaint(fn: () => void): () => void {
  let done = false;
  let frame: number | null = null;
  let next: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (done) return;
    done = true;
    cancel();
    fn();
  };
  const cancel = () => {
    done = true;
    if (frame !== null) cancelAnimationFrame(frame);
    if (next !== null) clearTimeout(next);
    clearTimeout(latest);
  };
  const latest = setTimeout(run, LATEST_MS);
  // A frame callback runs just before the paint; a task queued from it runs after.
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => (next = setTimeout(run, 0)));
  return cancel;
}
