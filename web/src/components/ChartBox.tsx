import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";

/**
 * The content width of an element as a ResizeObserver reports it: the report comes after the browser has laid the
 * page out, so taking it never makes the browser lay the page out early, as reading the element's size while
 * rendering or in an effect would. 0 until the first report.
 */
export function useBoxWidth<T extends HTMLElement>(): [RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const ro = new ResizeObserver((entries) => {
      const w = Math.floor(entries[entries.length - 1]?.contentRect.width ?? 0);
      if (w > 0) setWidth(w);
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [ref, width];
}

/** A chart as wide as its box and `height` high, drawn once the box's width is known. */
export function ChartBox({ height, children }: { height: number; children: (width: number) => ReactNode }) {
  const [ref, width] = useBoxWidth<HTMLDivElement>();
  return (
    <div ref={ref} style={{ width: "100%", height }}>
      {width > 0 ? children(width) : null}
    </div>
  );
}
