import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Link, Outlet, useLocation, useNavigationType } from "react-router-dom";
import { Menu, X } from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { Logo } from "../components/ui";
import { StatusCard } from "./StatusCard";
import { GamesIcon, NAV_ITEMS, isNavActive } from "./nav";
import { prefetchEntry } from "./entry";
import { ConnectionBanner } from "./ConnectionBanner";

function SidebarContent() {
  const { pathname } = useLocation();
  const qc = useQueryClient();
  return (
    <div className="sidebar-inner">
      <Link to="/" className="brand">
        <Logo size={32} />
        <div>
          <div className="brand-name">Velomark</div>
          <div className="brand-sub">Telemetry &amp; lap analysis</div>
        </div>
      </Link>
      <nav className="nav" aria-label="Main">
        {NAV_ITEMS.map(({ label, to, icon: Icon }) => {
          const active = isNavActive(to, pathname);
          return (
            <Link
              key={to}
              to={to}
              className={active ? "nav-item active" : "nav-item"}
              aria-current={active ? "page" : undefined}
              onMouseEnter={() => prefetchEntry(qc, to)}
              onFocus={() => prefetchEntry(qc, to)}
            >
              <Icon size={16} strokeWidth={2} />
              {label}
            </Link>
          );
        })}
      </nav>
      <div className="sidebar-foot">
        <StatusCard />
        <div className="games-line">
          <GamesIcon size={14} />
          F1 24 · F1 25 · Forza · ACC
        </div>
      </div>
    </div>
  );
}

/**
 * Keeps each history entry's scroll position of the main area, restored on back and forward. The position is
 * written only when it differs from the last one seen: a write (or a read) makes the browser lay out the new page
 * at once, which on a long page costs a large part of its load.
 */
function useMainScroll(ref: React.RefObject<HTMLElement | null>) {
  const location = useLocation();
  const navType = useNavigationType();
  const positions = useRef(new Map<string, number>());
  const current = useRef(location.key);
  const seen = useRef(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const top = navType === "POP" ? (positions.current.get(location.key) ?? 0) : 0;
    if (top !== seen.current) {
      el.scrollTop = top;
      seen.current = top;
    }
    current.current = location.key;
  }, [location.key, navType, ref]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onScroll = () => {
      seen.current = el.scrollTop;
      positions.current.set(current.current, seen.current);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [ref]);
}

export function Layout() {
  const { pathname } = useLocation();
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [drawerPath, setDrawerPath] = useState(pathname);
  const mainRef = useRef<HTMLElement>(null);
  useMainScroll(mainRef);

  // Every change of the path closes the drawer. Checked while rendering, not in an effect: a
  // mount effect still pending on a slow machine would close a drawer opened by the first click.
  if (drawerPath !== pathname) {
    setDrawerPath(pathname);
    setDrawerOpen(false);
  }

  return (
    <div className="app">
      <aside className="sidebar">
        <SidebarContent />
      </aside>
      <div className="main-col">
        <div className="topbar">
          <button type="button" className="icon-button" aria-label="Open menu" onClick={() => setDrawerOpen(true)}>
            <Menu size={18} />
          </button>
          <Logo size={28} />
          <span className="brand-name">Velomark</span>
        </div>
        <ConnectionBanner />
        <main className="main bg-grid" ref={mainRef}>
          <div className="main-content">
            <Outlet />
          </div>
        </main>
      </div>
      {drawerOpen ? (
        <>
          <div className="drawer-backdrop" onClick={() => setDrawerOpen(false)} data-testid="drawer-backdrop" />
          <div className="drawer" role="dialog" aria-modal="true" aria-label="Menu">
            <button type="button" className="icon-button drawer-close" aria-label="Close menu" onClick={() => setDrawerOpen(false)}>
              <X size={18} />
            </button>
            <SidebarContent />
          </div>
        </>
      ) : null}
    </div>
  );
}
