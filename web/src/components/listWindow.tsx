// Long lists drawn as a window over what the main area shows: TanStack Virtual counts which items are on screen;
// these hooks fit it to the page (the main area scrolls, not the window) without making the browser lay the page
// out early: sizes come from ResizeObservers, which report after layout.
import { useCallback, useEffect, useRef, useState, type FocusEvent, type ReactNode, type RefObject } from "react";
import {
  defaultRangeExtractor,
  elementScroll,
  measureElement,
  useVirtualizer,
  type Range,
  type Rect,
  type VirtualItem,
  type Virtualizer,
} from "@tanstack/react-virtual";

/** Items drawn beyond each edge of the screen, so that scrolling and keyboard focus find them ready. */
const OVERSCAN = 10;

const scrollAreaOf = (el: Element | null): HTMLElement | null => el?.closest("main") ?? null;

// The scroll area's size as its ResizeObserver reports it; until then the window's height stands in.
function observeRect(instance: Virtualizer<HTMLElement, Element>, cb: (rect: Rect) => void) {
  const el = instance.scrollElement;
  if (!el || typeof ResizeObserver === "undefined") return;
  const ro = new ResizeObserver((entries) => {
    const box = entries[entries.length - 1]?.borderBoxSize?.[0];
    if (box) cb({ width: Math.round(box.inlineSize), height: Math.round(box.blockSize) });
  });
  ro.observe(el, { box: "border-box" });
  return () => ro.disconnect();
}

// An item drawn for the first time takes its estimate until its ResizeObserver reports (the library would read
// its height at once).
function measureItem(el: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) {
  if (entry) return measureElement(el, entry, instance);
  const index = instance.indexFromElement(el);
  return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index);
}

// The virtualiser scrolls its area to where it believes it is when it takes the area, which would undo the main
// area's position restored on back and forward (restored after the list is laid out) and make the browser lay the
// page out at once. That first write is left out: the area's scroll events tell the virtualiser where it is.
const tookArea = new WeakSet<object>();
function scrollArea(offset: number, options: { adjustments?: number; behavior?: ScrollBehavior }, instance: Virtualizer<HTMLElement, Element>) {
  if (!tookArea.has(instance)) {
    tookArea.add(instance);
    return;
  }
  elementScroll(offset, options, instance);
}

export interface ListWindow {
  /** The drawn items, in index order: the window, the focused item and what `extra` adds. */
  items: VirtualItem[];
  /** Ref for each drawn item's element, which carries `data-index`. */
  measure: (el: Element | null) => void;
  /** Where an item's space begins and ends, measured from the top of the list. */
  top: (item: VirtualItem) => number;
  bottom: (item: VirtualItem) => number;
  /** The height of the whole list. */
  height: number;
  /** For the list's element: keeps the item that holds the keyboard focus drawn while it is scrolled away. */
  focusProps: { onFocus: (e: FocusEvent<HTMLElement>) => void; onBlur: (e: FocusEvent<HTMLElement>) => void };
}

/**
 * A window over `count` items of about `estimate(i)` px each, laid out from the top of `listRef`'s element in the
 * main area. `extra` may add indexes to draw beside the window (a group's heading, say).
 */
export function useListWindow({
  count,
  estimate,
  listRef,
  extra,
}: {
  count: number;
  estimate: (index: number) => number;
  listRef: RefObject<HTMLElement | null>;
  extra?: (indexes: number[]) => number[];
}): ListWindow {
  const [margin, setMargin] = useState(0);
  const [focused, setFocused] = useState<number | null>(null);
  // The list's distance from the top of the scrolled content, read when a ResizeObserver reports on the list or
  // on what holds it (content above it that grows or shrinks moves it): after layout, so the read is free.
  useEffect(() => {
    const list = listRef.current;
    const area = scrollAreaOf(list);
    if (!list || !area || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      setMargin(Math.round(list.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop));
    });
    ro.observe(list);
    if (list.parentElement) ro.observe(list.parentElement);
    return () => ro.disconnect();
  }, [listRef]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      let indexes = defaultRangeExtractor(range);
      if (focused !== null && focused < count && !indexes.includes(focused)) indexes.push(focused);
      if (extra) indexes = extra(indexes);
      return [...new Set(indexes)].sort((a, b) => a - b);
    },
    [focused, count, extra],
  );

  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count,
    estimateSize: estimate,
    getScrollElement: () => scrollAreaOf(listRef.current),
    scrollToFn: scrollArea,
    observeElementRect: observeRect,
    measureElement: measureItem,
    initialRect: { width: 0, height: typeof window === "undefined" ? 800 : window.innerHeight },
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor,
  });

  const indexOf = (target: EventTarget | null) => {
    const el = target instanceof Element ? target.closest("[data-index]") : null;
    const n = el ? Number(el.getAttribute("data-index")) : NaN;
    return Number.isInteger(n) ? n : null;
  };
  const focusProps = {
    onFocus: (e: FocusEvent<HTMLElement>) => setFocused(indexOf(e.target)),
    onBlur: (e: FocusEvent<HTMLElement>) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
    },
  };

  return {
    items: virtualizer.getVirtualItems(),
    measure: virtualizer.measureElement,
    top: (item) => item.start - margin,
    bottom: (item) => item.end - margin,
    height: virtualizer.getTotalSize(),
    focusProps,
  };
}

/** What an item's element must carry: the ref that measures it and its index. */
export interface ItemAttributes {
  ref: (el: Element | null) => void;
  "data-index": number;
}

/**
 * A flat list of `count` items about `itemPx` high, drawn as a window; `item(i, attributes)` draws item i. The
 * skipped items' height is left as empty elements (list items inside a list).
 */
export function WindowedItems({
  count,
  itemPx,
  item,
  list = false,
  className,
  role,
}: {
  count: number;
  itemPx: number;
  item: (index: number, attributes: ItemAttributes) => ReactNode;
  list?: boolean;
  className?: string;
  role?: string;
}) {
  const listRef = useRef<HTMLElement>(null);
  const estimate = useCallback(() => itemPx, [itemPx]);
  const win = useListWindow({ count, estimate, listRef });
  const Gap = list ? "li" : "div";
  const out: ReactNode[] = [];
  let drawnTo = 0;
  for (const v of win.items) {
    const skipped = win.top(v) - drawnTo;
    if (skipped > 0) out.push(<Gap key={`gap-${v.index}`} aria-hidden="true" className="list-gap" style={{ height: skipped }} />);
    out.push(item(v.index, { ref: win.measure, "data-index": v.index }));
    drawnTo = win.bottom(v);
  }
  if (win.height > drawnTo)
    out.push(<Gap key="rest" aria-hidden="true" className="list-gap" style={{ height: win.height - drawnTo }} />);
  const Tag = list ? "ul" : "div";
  return (
    <Tag ref={listRef as RefObject<never>} className={className} role={role} {...win.focusProps}>
      {out}
    </Tag>
  );
}
