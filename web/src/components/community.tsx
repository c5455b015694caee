// Pieces shared by the community pages: circuit lists, boards, people and confirmations.
import { useCallback, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router-dom";
import { ChevronLeft, Trophy } from "lucide-react";
import { Button, CardHeader, EmptyState, GameBadge, Panel, Skeleton } from "./ui";
import { formatLapTime, formatRelative, formatSector, trackLabel } from "../lib/format";
import {
  compareHref,
  gapText,
  instantMs,
  plural,
  type BoardEntry,
  type Circle,
  type CircuitBoard,
  type Person,
} from "../lib/community";
import type { PersonalBest } from "../lib/types";
import { UserText } from "./UserText";
import { ScrollX } from "./ScrollX";
import { WindowedItems, type ItemAttributes } from "./listWindow";
import "./community.css";

/** A board row's and a person row's heights in long lists, as community.css sets them. */
const BOARD_ROW_PX = 34;
export const PERSON_ROW_PX = 50;

export function BackLink({ to, children }: { to: string; children: ReactNode }) {
  return (
    <Link to={to} className="cm-back">
      <ChevronLeft size={14} />
      {children}
    </Link>
  );
}

export function BoardTitle({ game, track }: { game: string; track: string | null }) {
  return (
    <span className="cm-title">
      <UserText text={trackLabel(game, track)} />
      <GameBadge game={game} />
    </span>
  );
}

export function rankClass(rank: number): string {
  return rank === 1 ? "text-pb" : rank === 2 ? "cm-rank-2" : rank === 3 ? "cm-rank-3" : "";
}

/** A circuit with its record: trophy, track and game, a line under them, the record time at the right. */
export function CircuitLine({ game, track, lapTimeMs, sub }: { game: string; track: string | null; lapTimeMs?: number; sub: ReactNode }) {
  return (
    <>
      <span className="cm-icon cm-icon-pb">
        <Trophy size={16} />
      </span>
      <div className="cm-row-main">
        <div className="cm-row-line">
          <UserText className="cm-row-title" text={trackLabel(game, track)} />
          <GameBadge game={game} />
        </div>
        {sub}
      </div>
      <span className="cm-time text-pb">{formatLapTime(lapTimeMs)}</span>
    </>
  );
}

/** One row per circuit with its record, each linking to that circuit's board. */
export function CircuitRows({ boards, href, testId }: { boards: CircuitBoard[]; href: (b: CircuitBoard) => string; testId: string }) {
  return (
    <ul className="cm-rows" data-testid={testId}>
      {boards.map((b) => (
        <li key={`${b.game}|${b.track ?? ""}`}>
          <Link to={href(b)} className="cm-row" data-testid="circuit-row">
            <CircuitLine
              game={b.game}
              track={b.track}
              lapTimeMs={b.record?.lapTimeMs}
              sub={
                <div className="cm-sub cm-hide-narrow">
                  {b.record?.name ? <UserText text={b.record.name} /> : "\u2014"} · {plural(b.drivers, "driver")}
                </div>
              }
            />
          </Link>
        </li>
      ))}
    </ul>
  );
}

/** A small square button with an icon; its label is read out and shown as the tooltip. */
export function IconButton({
  label,
  title,
  disabled,
  onClick,
  children,
}: {
  label: string;
  title?: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Button className="cm-icon-btn" title={title ?? label} aria-label={label} disabled={disabled} onClick={onClick}>
      {children}
    </Button>
  );
}

/** The outcome of a form or an action under it: green when it worked, red with the error text when not. */
export function FormMessage({ ok = false, text, testId }: { ok?: boolean; text: string; testId?: string }) {
  return (
    <p className={ok ? "cm-ok" : "cm-error"} role={ok ? "status" : "alert"} data-testid={testId}>
      {text}
    </p>
  );
}

/** One field and its button; submitting does nothing while `blocked` (blank field, request running). */
export function FieldForm({
  label,
  placeholder,
  value,
  onChange,
  onSubmit,
  button,
  primary,
  blocked,
  verbatim,
  maxLength,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (v: string) => void;
  onSubmit: () => void;
  button: string;
  primary?: boolean;
  blocked: boolean;
  /** Handles and links: no automatic capitals or corrections. */
  verbatim?: boolean;
  maxLength?: number;
}) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!blocked) onSubmit();
  };
  const typing = verbatim ? { autoCapitalize: "none", autoCorrect: "off", autoComplete: "off", spellCheck: false } : {};
  return (
    <form className="cm-form" onSubmit={submit}>
      <input
        className="cm-input"
        placeholder={placeholder}
        aria-label={label}
        maxLength={maxLength}
        {...typing}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <Button type="submit" variant={primary ? "primary" : undefined} disabled={blocked}>
        {button}
      </Button>
    </form>
  );
}

export interface BoardRow extends BoardEntry {
  who: ReactNode;
}

/** The columns of a board: rank, driver, lap, gap, sectors, car and the Compare link. */
export function BoardTable({
  rows,
  variant,
  lapHref,
  pb,
  circle,
  now,
}: {
  rows: BoardRow[];
  variant: "public" | "circle";
  lapHref?: (e: BoardEntry) => string;
  pb: PersonalBest | undefined;
  circle?: Circle;
  now: number;
}) {
  const first = rows[0];
  const row = (i: number, attributes: ItemAttributes) => {
    const e = rows[i];
    const when = instantMs(e.setAt);
    const time = formatLapTime(e.lapTimeMs);
    return (
      <div className="cm-trow" role="row" aria-rowindex={i + 2} key={`${e.rank}-${e.lapId}`} data-testid="board-row" {...attributes}>
        <span className={`cm-num ${variant === "public" ? rankClass(e.rank) : e.rank === 1 ? "text-pb" : ""}`}>{e.rank}</span>
        <span className="cm-cell">{e.who}</span>
        <span className={`cm-num ${e.rank === 1 ? "text-pb" : ""}`}>
          {lapHref ? (
            <Link to={lapHref(e)} className="cm-link" data-testid="lap-link">
              {time}
            </Link>
          ) : (
            time
          )}
        </span>
        <span className="cm-num" data-testid="gap">
          {gapText(e, first)}
        </span>
        <span className="cm-num">{formatSector(e.sector1Ms)}</span>
        <span className="cm-num">{formatSector(e.sector2Ms)}</span>
        <span className="cm-num">{formatSector(e.sector3Ms)}</span>
        <span className="cm-cell cm-sub">
          {e.car || "\u2014"}
          {when !== null ? ` · ${formatRelative(when, now)}` : ""}
        </span>
        {pb ? (
          <Link
            className="cm-compare"
            to={compareHref(pb.lapId, e.lapId, circle ?? null)}
            title={`Your best (${formatLapTime(pb.lapTimeMs)}) against this lap`}
            data-testid="compare"
          >
            Compare
          </Link>
        ) : (
          <span />
        )}
      </div>
    );
  };
  return (
    <ScrollX className={`cm-table-scroll cm-${variant}`}>
      <div className="cm-table" role="table" aria-rowcount={rows.length + 1}>
        <div className="cm-trow cm-thead" role="row" aria-rowindex={1}>
          {["#", "Driver", "Lap", "Gap", "S1", "S2", "S3", "Car", ""].map((h, i) => (
            <span key={i} role="columnheader">
              {h}
            </span>
          ))}
        </div>
        {/* A board may hold thousands of entries: only those near the screen are drawn. */}
        <WindowedItems count={rows.length} itemPx={BOARD_ROW_PX} item={row} role="rowgroup" />
      </div>
    </ScrollX>
  );
}

/** A name that links to the driver page when the person has a handle. */
export function DriverName({ name, handle }: { name: string; handle?: string | null }) {
  if (!handle) return <UserText text={name} />;
  return (
    <Link to={`/drivers/${encodeURIComponent(handle)}`} className="cm-link">
      <UserText text={name} />
    </Link>
  );
}

export function PersonRow({
  person,
  extra,
  children,
  attributes,
}: {
  person: Person;
  extra?: ReactNode;
  children?: ReactNode;
  /** Given when the row is drawn in a window of a long list. */
  attributes?: ItemAttributes;
}) {
  return (
    <li className="cm-row cm-person" data-testid="person-row" {...attributes}>
      <div className="cm-row-main">
        <div className="cm-row-line">
          <span className="cm-row-title">
            <DriverName name={person.name} handle={person.handle} />
          </span>
          {person.handle ? (
            <span className="cm-handle">
              @<UserText text={person.handle} />
            </span>
          ) : null}
          {extra}
        </div>
      </div>
      {children}
    </li>
  );
}

/** A friends' or league board: the circle's entries with names instead of public profiles. */
export function CircleBoardPanel({
  entries,
  loading,
  pb,
  circle,
  now,
}: {
  entries: (BoardEntry & { name: string; handle?: string | null })[] | undefined;
  loading: boolean;
  pb: PersonalBest | undefined;
  circle: Circle;
  now: number;
}) {
  return (
    <Panel data-testid="circle-board">
      <CardHeader title="Fastest laps" />
      <div style={{ paddingTop: 12 }}>
        {loading ? (
          <div className="card-body">
            <Skeleton height={128} />
          </div>
        ) : !entries || entries.length === 0 ? (
          <EmptyState icon={<Trophy size={20} />} title="No laps on this board yet" />
        ) : (
          <BoardTable
            variant="circle"
            rows={entries.map((e) => ({ ...e, who: <DriverName name={e.name} handle={e.handle} /> }))}
            pb={pb}
            circle={circle}
            now={now}
          />
        )}
      </div>
    </Panel>
  );
}

/** A yes/no question shown in the page; the returned ask() resolves with the answer. */
export function useConfirm(): [ReactNode, (question: string, yes: string) => Promise<boolean>] {
  const [open, setOpen] = useState<{ question: string; yes: string } | null>(null);
  const resolver = useRef<((v: boolean) => void) | null>(null);
  const ask = useCallback((question: string, yes: string) => {
    resolver.current?.(false);
    setOpen({ question, yes });
    return new Promise<boolean>((resolve) => {
      resolver.current = resolve;
    });
  }, []);
  const answer = (v: boolean) => {
    resolver.current?.(v);
    resolver.current = null;
    setOpen(null);
  };
  const dialog = open ? (
    <div className="cm-backdrop" onKeyDown={(e) => e.key === "Escape" && answer(false)}>
      <Panel className="cm-dialog" role="alertdialog" aria-modal="true" aria-label={open.question} data-testid="confirm">
        <div className="cm-dialog-text">{open.question}</div>
        <div className="cm-dialog-actions">
          <Button onClick={() => answer(false)} autoFocus data-testid="confirm-no">
            Cancel
          </Button>
          <Button variant="danger" onClick={() => answer(true)} data-testid="confirm-yes">
            {open.yes}
          </Button>
        </div>
      </Panel>
    </div>
  ) : null;
  return [dialog, ask];
}
