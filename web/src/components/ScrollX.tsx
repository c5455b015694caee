import { useEffect, useRef, useState, type ReactNode } from "react";

/**
 * A box that scrolls sideways when its content is wider, with a fade at the edge that has more
 * to show, so that a cut column reads as "scroll for more".
 */
export function ScrollX({ className, children }: { className: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ left: false, right: false });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => {
      const left = el.scrollLeft > 1;
      const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
      setMore((m) => (m.left === left && m.right === right ? m : { left, right }));
    };
    // The observer reports the first size after layout, so nothing is measured while rendering.
    // The content is watched as well, and again whenever it is replaced (a loading text giving way
    // to a table changes what scrolls without changing this box).
    el.addEventListener("scroll", update, { passive: true });
    const ro = new ResizeObserver(update);
    const observeAll = () => {
      ro.disconnect();
      ro.observe(el);
      for (const child of el.children) ro.observe(child);
    };
    observeAll();
    const mo = new MutationObserver(observeAll);
    mo.observe(el, { childList: true });
    return () => {
      el.removeEventListener("scroll", update);
      ro.disconnect();
      mo.disconnect();
    };
  }, []);
  return (
    <div className={`scroll-x${more.left ? " more-left" : ""}${more.right ? " more-right" : ""}`} data-scroll-hint="">
      <div ref={ref} className={className}>
        {children}
      </div>
    </div>
  );
}
