// Finds text that a person could not read: text boxes that overlap other text, or that leave
// their card or the window. Text cut off by an element that clips it (an ellipsis, a table that
// scrolls sideways) is measured as far as it shows; the page's own vertical scrolling is not a cut.

/** Problems of the page as it is drawn now, as short descriptions; empty when all text reads. */
export async function textLayoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const main = document.querySelector("main.main");
    const describe = (el, text) => {
      const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
      const t = text.trim().replace(/\s+/g, " ");
      return `${el.tagName.toLowerCase()}${cls} "${t.length > 40 ? `${t.slice(0, 40)}…` : t}"`;
    };
    if (main && main.scrollWidth > main.clientWidth + 1) {
      // Name the outermost elements that stick out, so the fault can be found.
      const edge = main.getBoundingClientRect().left + main.clientWidth + 1;
      const wide = [...main.querySelectorAll("*")].filter(
        (e) => e.getBoundingClientRect().right > edge && (e.parentElement === main || e.parentElement.getBoundingClientRect().right <= edge),
      );
      problems.push(
        `the page scrolls sideways: ${main.scrollWidth} px of content in ${main.clientWidth} px (${wide.slice(0, 3).map((e) => describe(e, e.textContent ?? "")).join(", ")})`,
      );
    }
    // The part of the window where an element's content can show: cut by every ancestor that
    // clips in that direction, except the main area's vertical scrolling.
    const clipCache = new Map();
    const clipOf = (el) => {
      if (!el || el === document.documentElement || el === document.body) return { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity };
      if (clipCache.has(el)) return clipCache.get(el);
      const outer = clipOf(el.parentElement);
      const cs = getComputedStyle(el);
      const r = { ...outer };
      const clipsX = cs.overflowX !== "visible";
      const clipsY = cs.overflowY !== "visible" && !el.matches("main.main, .sidebar, .drawer");
      if (clipsX || clipsY) {
        const b = el.getBoundingClientRect();
        const left = b.left + el.clientLeft;
        const top = b.top + el.clientTop;
        if (clipsX) {
          r.left = Math.max(r.left, left);
          r.right = Math.min(r.right, left + el.clientWidth);
        }
        if (clipsY) {
          r.top = Math.max(r.top, top);
          r.bottom = Math.min(r.bottom, top + el.clientHeight);
        }
      }
      clipCache.set(el, r);
      return r;
    };

    const boxes = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue ?? "";
      if (!text.trim()) continue;
      const el = node.parentElement;
      if (!el || el.closest("script, style, [aria-hidden=true], option, select, title, .drawer-backdrop")) continue;
      if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const clip = clipOf(el);
      range.selectNodeContents(node);
      // A glyph box is taller than a tight line (line-height 1); the line box is what layout keeps apart.
      const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
      for (const r of range.getClientRects()) {
        if (r.width < 0.5 || r.height < 0.5) continue;
        const cut = Number.isFinite(lineHeight) && lineHeight < r.height ? (r.height - lineHeight) / 2 : 0;
        const box = {
          left: Math.max(r.left, clip.left),
          right: Math.min(r.right, clip.right),
          top: Math.max(r.top + cut, clip.top),
          bottom: Math.min(r.bottom - cut, clip.bottom),
        };
        if (box.right - box.left < 0.5 || box.bottom - box.top < 0.5) continue;
        boxes.push({ ...box, el, text });
      }
    }

    const slack = 2;
    for (const b of boxes) {
      if (b.right > window.innerWidth + slack || b.left < -slack) {
        problems.push(`${describe(b.el, b.text)} leaves the window (${Math.round(b.left)}–${Math.round(b.right)} of ${window.innerWidth})`);
        continue;
      }
      const card = b.el.closest(".panel");
      if (!card) continue;
      const c = card.getBoundingClientRect();
      if (b.left < c.left - slack || b.right > c.right + slack || b.top < c.top - slack || b.bottom > c.bottom + slack)
        problems.push(`${describe(b.el, b.text)} leaves its card (${Math.round(b.left)}–${Math.round(b.right)} in ${Math.round(c.left)}–${Math.round(c.right)})`);
    }

    boxes.sort((x, y) => x.top - y.top);
    for (let i = 0; i < boxes.length; i++) {
      const a = boxes[i];
      for (let j = i + 1; j < boxes.length && boxes[j].top < a.bottom - 1.5; j++) {
        const b = boxes[j];
        if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        // Glyph boxes are a little taller than tight lines; a quarter of a line is a real overlap.
        if (w > 2 && h > 0.25 * Math.min(a.bottom - a.top, b.bottom - b.top)) problems.push(`${describe(a.el, a.text)} overlaps ${describe(b.el, b.text)}`);
      }
    }
    return [...new Set(problems)];
  });
}

/** Boxes inside the main area that scroll sideways without a hint that more is there. */
export async function unhintedScrolls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("main.main *")]
      .filter((el) => {
        const x = getComputedStyle(el).overflowX;
        return (x === "auto" || x === "scroll") && el.scrollWidth > el.clientWidth + 1 && el.checkVisibility();
      })
      .filter((el) => {
        const frame = el.parentElement;
        const atEnd = el.scrollLeft + el.clientWidth >= el.scrollWidth - 1;
        return !(frame?.matches(".scroll-x") && (atEnd || frame.classList.contains("more-right")));
      })
      .map((el) => `${el.tagName.toLowerCase()}.${String(el.className).trim().split(/\s+/).join(".")} scrolls sideways without a hint`),
  );
}
