import { useEffect, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useParams, useSearchParams } from "react-router-dom";
import { Check, Copy, RefreshCw, Trophy, UserMinus } from "lucide-react";
import { Button, CardHeader, EmptyState, ErrorPanel, PageHeader, Panel, Skeleton } from "../../components/ui";
import { CloudProblemPanel } from "../../components/CloudProblemPanel";
import { UserText } from "../../components/UserText";
import { displayText } from "../../lib/userText";
import {
  BackLink,
  BoardTitle,
  CircleBoardPanel,
  CircuitRows,
  FormMessage,
  IconButton,
  PERSON_ROW_PX,
  PersonRow,
  useConfirm,
} from "../../components/community";
import { WindowedItems } from "../../components/listWindow";
import { accountChanges, accountQueries, type LeagueAnswer } from "../../lib/account";
import { queries } from "../../lib/queries";
import { leagueIdOf, personalBestFor, withSearch } from "../../lib/community";
import { copyText } from "../../lib/clipboard";
import { errorText } from "../../lib/errors";
import { searchText } from "../../lib/search";
import { useNow } from "../../lib/useNow";

export const COPIED_MS = 1500;

export function LeaguePage() {
  const { leagueId } = useParams();
  const [search] = useSearchParams();
  const id = leagueIdOf(leagueId);
  if (id === null) return <ErrorPanel error="League not found" />;
  const game = searchText(search.get("game"));
  if (game) return <LeagueBoard id={id} game={game} track={searchText(search.get("track")) ?? null} />;
  return <League id={id} />;
}

function LeagueBoard({ id, game, track }: { id: number; game: string; track: string | null }) {
  const now = useNow();
  const board = useQuery(accountQueries.leagueBoard(id, game, track));
  const overview = useQuery({ ...queries.overview(), retry: false });
  return (
    <div className="cm-page" data-testid="league-board">
      <PageHeader
        eyebrow={<BackLink to={`/leagues/${id}`}>{board.data?.league?.name ? <UserText text={board.data.league.name} /> : "League"}</BackLink>}
        title={<BoardTitle game={game} track={track} />}
      />
      {board.isError ? (
        <CloudProblemPanel error={board.error} account />
      ) : (
        <CircleBoardPanel
          entries={board.data?.entries}
          loading={board.isPending}
          pb={personalBestFor(overview.data, game, track)}
          circle={{ lg: id }}
          now={now}
        />
      )}
    </div>
  );
}

function League({ id }: { id: number }) {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const league = useQuery(accountQueries.league(id));
  const [dialog, ask] = useConfirm();
  const leave = useMutation({ mutationFn: () => accountChanges.leaveLeague(qc, id), onSuccess: () => navigate("/leagues") });
  const admin = useMutation({
    mutationFn: (body: { newInvite: true } | { removeUserId: string | number }) => accountChanges.administerLeague(qc, id, body),
  });
  if (league.isError) return <CloudProblemPanel error={league.error} account />;
  if (league.isPending) return <Skeleton height={384} />;
  const l = league.data;
  const onLeave = async () => {
    if (l.owner && !(await ask("Delete this league for everyone?", "Delete league"))) return;
    leave.mutate();
  };
  return (
    <div className="cm-page" data-testid="league">
      <PageHeader
        eyebrow={<BackLink to="/leagues">Leagues</BackLink>}
        title={<UserText text={l.name} />}
        actions={
          <Button variant="danger" disabled={leave.isPending} onClick={() => void onLeave()} data-testid="leave">
            {l.owner ? "Delete league" : "Leave"}
          </Button>
        }
      />
      {leave.isError ? <FormMessage text={errorText(leave.error)} /> : null}
      <div className="cm-split cm-split-15">
        <Panel>
          <CardHeader title="Circuits" hint="Fastest member on each circuit" />
          <div className="card-body">
            {l.boards.length === 0 ? (
              <EmptyState
                icon={<Trophy size={20} />}
                title="No laps yet"
                text="Valid flying laps of members show up here once their Velomark has synced them."
              />
            ) : (
              <CircuitRows boards={l.boards} href={(b) => withSearch(`/leagues/${id}`, [["game", b.game], ["track", b.track]])} testId="league-circuits" />
            )}
          </div>
        </Panel>
        <div className="cm-stack">
          {l.owner ? <InviteLink id={id} league={l} busy={admin.isPending} onNew={() => admin.mutate({ newInvite: true })} /> : null}
          {admin.isError ? <FormMessage text={errorText(admin.error)} testId="admin-error" /> : null}
          <Panel data-testid="members">
            <CardHeader title={`Members (${l.members})`} />
            <div className="card-body">
              <WindowedItems
                list
                className="cm-rows"
                count={l.memberList.length}
                itemPx={PERSON_ROW_PX}
                item={(i, attributes) => {
                  const m = l.memberList[i];
                  return (
                    <PersonRow key={m.userId} person={m} extra={m.owner ? <span className="cm-tag">owner</span> : null} attributes={attributes}>
                      {l.owner && !m.owner ? (
                        <IconButton
                          label={`Remove ${displayText(m.name)} from league`}
                          title="Remove from league"
                          disabled={admin.isPending}
                          onClick={() => admin.mutate({ removeUserId: m.userId })}
                        >
                          <UserMinus size={15} />
                        </IconButton>
                      ) : null}
                    </PersonRow>
                  );
                }}
              />
            </div>
          </Panel>
        </div>
      </div>
      {dialog}
    </div>
  );
}

function InviteLink({ id, league, busy, onNew }: { id: number; league: LeagueAnswer; busy: boolean; onNew: () => void }) {
  const code = league.inviteCode ?? "";
  const link = useQuery({ ...accountQueries.leagueInviteLink(id, code), enabled: code !== "" });
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = async () => {
    if (link.data && (await copyText(link.data))) setCopied(true);
  };
  return (
    <Panel data-testid="invite">
      <CardHeader title="Invite link" hint="Anyone with this link can join" />
      <div className="card-body">
        <div className="cm-code" data-testid="invite-link">
          {link.data ?? "\u2026"}
        </div>
        {link.isError ? <p className="cm-error">{errorText(link.error)}</p> : null}
        <div className="cm-actions">
          <Button onClick={() => void copy()} disabled={!link.data}>
            {copied ? <Check size={14} /> : <Copy size={14} />} Copy
          </Button>
          <Button onClick={onNew} disabled={busy} title="The old link stops working">
            <RefreshCw size={14} /> New link
          </Button>
        </div>
      </div>
    </Panel>
  );
}
