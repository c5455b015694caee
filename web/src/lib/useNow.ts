import { useEffect, useState } from "react";

/** The start of the local day that holds `now`. */
export function localDayStart(now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * The start of today, local time, moved on at each local midnight, so labels such as "Today"
 * follow the clock while a page stays open.
 */
export function useLocalDay(): number {
  const [day, setDay] = useState(() => localDayStart(Date.now()));
  useEffect(() => {
    const next = new Date(day);
    next.setDate(next.getDate() + 1);
    const t = setTimeout(() => setDay(localDayStart(Date.now())), Math.max(0, next.getTime() - Date.now()));
    return () => clearTimeout(t);
  }, [day]);
  return day;
}

/**
 * The current time, moved on every half minute (by default) so relative times stay true. It stands still while
 * the page is hidden (and catches up when shown) and while `ticking` is false, when nothing shown depends on it.
 */
export function useNow(intervalMs = 30_000, ticking = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    let timer: ReturnType<typeof setInterval> | undefined;
    const start = () => {
      clearInterval(timer);
      timer = document.hidden ? undefined : setInterval(() => setNow(Date.now()), intervalMs);
    };
    const onVisibility = () => {
      if (!document.hidden) setNow(Date.now());
      start();
    };
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [intervalMs, ticking]);
  return now;
}
