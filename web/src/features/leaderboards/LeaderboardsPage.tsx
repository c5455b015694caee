import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate, useSearchParams } from "react-router-dom";
import { Trophy } from "lucide-react";
import { CardHeader, EmptyState, PageHeader, Panel, Skeleton } from "../../components/ui";
import { CloudProblemPanel } from "../../components/CloudProblemPanel";
import { UserText } from "../../components/UserText";
import { BackLink, BoardTable, BoardTitle, CircuitLine, DriverName } from "../../components/community";
import { publicQueries } from "../../lib/cloud";
import { queries } from "../../lib/queries";
import { personalBestFor, plural, withSearch, type BoardEntry } from "../../lib/community";
import { searchText } from "../../lib/search";
import { useNow } from "../../lib/useNow";

interface BoardSummary {
  game: string;
  track: string | null;
  drivers: number;
  record?: { driver?: { displayName?: string }; lapTimeMs: number } | null;
}

interface PublicEntry extends BoardEntry {
  driver: { handle: string; displayName: string };
}

interface PublicBoard {
  entries: PublicEntry[];
  cars: string[];
}

export function LeaderboardsPage() {
  const [search] = useSearchParams();
  const game = searchText(search.get("game"));
  if (game) return <Board game={game} track={searchText(search.get("track")) ?? null} car={searchText(search.get("car")) ?? null} />;
  return <BoardList />;
}

function BoardList() {
  const boards = useQuery({ ...publicQueries.boards() });
  const list = Array.isArray(boards.data) ? (boards.data as BoardSummary[]) : undefined;
  return (
    <div className="cm-page" data-testid="leaderboards">
      <PageHeader eyebrow="Community" title="Leaderboards" />
      <p className="cm-intro">
        Best valid flying laps of every Velomark driver with a public profile. Turn yours on under{" "}
        <span className="cm-strong">Profile</span> on the web dashboard.
      </p>
      {boards.isError ? (
        <CloudProblemPanel error={boards.error} />
      ) : boards.isPending ? (
        <Skeleton height={256} />
      ) : !list || list.length === 0 ? (
        <Panel>
          <EmptyState icon={<Trophy size={20} />} title="No public laps yet" text="Leaderboards fill up as drivers make their profile public." />
        </Panel>
      ) : (
        <div className="cm-grid-2">
          {list.map((b) => (
            <Panel key={`${b.game}|${b.track ?? ""}`}>
              <Link to={withSearch("/leaderboards", [["game", b.game], ["track", b.track]])} className="cm-card-link" data-testid="board-card">
                <CircuitLine
                  game={b.game}
                  track={b.track}
                  lapTimeMs={b.record?.lapTimeMs}
                  sub={
                    <div className="cm-sub">
                      {plural(b.drivers, "driver")}
                      {b.record?.driver?.displayName ? (
                        <>
                          {" · record by "}
                          <UserText text={b.record.driver.displayName} />
                        </>
                      ) : null}
                    </div>
                  }
                />
              </Link>
            </Panel>
          ))}
        </div>
      )}
    </div>
  );
}

function Board({ game, track, car }: { game: string; track: string | null; car: string | null }) {
  const navigate = useNavigate();
  const now = useNow();
  const board = useQuery(publicQueries.board(game, track, car));
  const overview = useQuery({ ...queries.overview(), retry: false });
  const answer = board.data as PublicBoard | null | undefined;
  const data = answer && Array.isArray(answer.entries) ? answer : undefined;
  const pb = personalBestFor(overview.data, game, track);
  const cars = Array.isArray(data?.cars) ? data.cars : [];
  const pick = (c: string) => navigate(withSearch("/leaderboards", [["game", game], ["track", track], ["car", c || null]]));
  return (
    <div className="cm-page" data-testid="leaderboard">
      <PageHeader
        eyebrow={<BackLink to="/leaderboards">Leaderboards</BackLink>}
        title={<BoardTitle game={game} track={track} />}
        actions={
          cars.length > 1 ? (
            <select className="cm-select" aria-label="Car" value={car ?? ""} onChange={(e) => pick(e.target.value)} data-testid="car-select">
              <option value="">All cars</option>
              {cars.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
          ) : null
        }
      />
      {board.isError ? (
        <CloudProblemPanel error={board.error} />
      ) : (
        <Panel>
          <CardHeader title={car ? `Fastest in the ${car}` : "Fastest laps"} hint="One lap per driver · valid flying laps only" />
          <div style={{ paddingTop: 12 }}>
            {board.isPending ? (
              <div className="card-body">
                <Skeleton height={160} />
              </div>
            ) : !data || data.entries.length === 0 ? (
              <EmptyState icon={<Trophy size={20} />} title="No laps on this board yet" />
            ) : (
              <BoardTable
                variant="public"
                rows={data.entries.map((e) => ({ ...e, who: <DriverName name={e.driver.displayName} handle={e.driver.handle} /> }))}
                lapHref={(e) => `/laps/${encodeURIComponent(String(e.lapId))}`}
                pb={pb}
                now={now}
              />
            )}
          </div>
        </Panel>
      )}
    </div>
  );
}
