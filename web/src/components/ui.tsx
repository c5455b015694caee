import { useId, type ComponentProps, type ReactNode } from "react";
import { Link, type LinkProps } from "react-router-dom";
import { Inbox } from "lucide-react";
import { gameLabel, shortGameLabel } from "../lib/format";
import { GAME_IDS } from "../lib/types";
import { errorText } from "../lib/errors";

function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

export function Panel({ className, children, ...rest }: ComponentProps<"section">) {
  return (
    <section className={cx("panel panel-glow", className)} {...rest}>
      {children}
    </section>
  );
}

export function CardHeader({ title, hint, right }: { title: ReactNode; hint?: ReactNode; right?: ReactNode }) {
  return (
    <div className="card-header">
      <div style={{ minWidth: 0 }}>
        <h2 className="card-title">{title}</h2>
        {hint ? <p className="card-hint">{hint}</p> : null}
      </div>
      {right ? <div style={{ flex: "none" }}>{right}</div> : null}
    </div>
  );
}

export function PageHeader({ eyebrow, title, actions }: { eyebrow?: ReactNode; title: ReactNode; actions?: ReactNode }) {
  return (
    <header className="page-header">
      <div>
        {eyebrow ? <div className="eyebrow">{eyebrow}</div> : null}
        <h1 className="page-title">{title}</h1>
      </div>
      {actions ? <div className="page-actions">{actions}</div> : null}
    </header>
  );
}

export function StatTile({
  label,
  value,
  sub,
  accent,
  testId,
}: {
  label: ReactNode;
  value: ReactNode;
  sub?: ReactNode;
  accent?: boolean;
  testId?: string;
}) {
  return (
    <Panel className="stat-tile" data-testid={testId}>
      <div className="eyebrow">{label}</div>
      <div className={cx("stat-value", accent && "text-accent")}>{value}</div>
      {sub ? <div className="stat-sub">{sub}</div> : null}
    </Panel>
  );
}

export function GameBadge({ game }: { game: string }) {
  const known = (GAME_IDS as readonly string[]).includes(game);
  return (
    <span className={cx("badge", known ? `badge-${game}` : "badge-other")} title={gameLabel(game)}>
      {shortGameLabel(game)}
    </span>
  );
}

export type ButtonVariant = "primary" | "ghost" | "danger";

function variantClass(v: ButtonVariant | undefined) {
  return v === "primary" ? "btn btn-primary" : v === "danger" ? "btn btn-danger" : "btn";
}

export function Button({ variant, className, type, ...rest }: ComponentProps<"button"> & { variant?: ButtonVariant }) {
  return <button type={type ?? "button"} className={cx(variantClass(variant), className)} {...rest} />;
}

/** An inside link drawn as a button. */
export function ButtonLink({ variant, className, ...rest }: LinkProps & { variant?: ButtonVariant }) {
  return <Link className={cx(variantClass(variant), className)} {...rest} />;
}

export function EmptyState({ icon, title, text }: { icon?: ReactNode; title: ReactNode; text?: ReactNode }) {
  return (
    <div className="empty-state">
      <div className="empty-icon">{icon ?? <Inbox size={20} />}</div>
      <div className="empty-title">{title}</div>
      {text ? <p className="empty-text">{text}</p> : null}
    </div>
  );
}

export function Skeleton({ height, width, className }: { height: number | string; width?: number | string; className?: string }) {
  return <div className={cx("skeleton", className)} style={{ height, width: width ?? "100%" }} aria-hidden="true" />;
}

export function ErrorPanel({ error }: { error: unknown }) {
  return (
    <Panel className="error-panel" role="alert">
      {errorText(error)}
    </Panel>
  );
}

export function Logo({ size = 32 }: { size?: number }) {
  // Each copy needs its own gradient id: a copy inside a hidden sidebar would otherwise paint nothing.
  const gradient = `vm-logo-${useId().replace(/:/g, "")}`;
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" style={{ flex: "none" }}>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ff7a45" />
          <stop offset="1" stopColor="#ff2e4d" />
        </linearGradient>
      </defs>
      <rect width="32" height="32" rx="9" fill={`url(#${gradient})`} />
      <path
        d="M8 22 L13 12 L17 18 L24 9"
        fill="none"
        stroke="#fff"
        strokeWidth="2.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <circle cx="24" cy="22" r="1.8" fill="#fff" />
    </svg>
  );
}
