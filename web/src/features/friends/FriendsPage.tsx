import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useSearchParams } from "react-router-dom";
import { Check, Trophy, UserMinus, Users, X } from "lucide-react";
import { CardHeader, EmptyState, PageHeader, Panel, Skeleton } from "../../components/ui";
import { CloudProblemPanel } from "../../components/CloudProblemPanel";
import { displayText } from "../../lib/userText";
import {
  BackLink,
  BoardTitle,
  CircleBoardPanel,
  CircuitRows,
  FieldForm,
  FormMessage,
  IconButton,
  PERSON_ROW_PX,
  PersonRow,
  useConfirm,
} from "../../components/community";
import { WindowedItems } from "../../components/listWindow";
import { accountChanges, accountQueries } from "../../lib/account";
import { queries } from "../../lib/queries";
import { friendHandle, personalBestFor, withSearch, type Person } from "../../lib/community";
import { errorText } from "../../lib/errors";
import { searchText } from "../../lib/search";
import { useNow } from "../../lib/useNow";

export function FriendsPage() {
  const [search] = useSearchParams();
  const game = searchText(search.get("game"));
  if (game) return <FriendsBoard game={game} track={searchText(search.get("track")) ?? null} />;
  return <Friends />;
}

function FriendsBoard({ game, track }: { game: string; track: string | null }) {
  const now = useNow();
  const board = useQuery(accountQueries.friendBoard(game, track));
  const overview = useQuery({ ...queries.overview(), retry: false });
  return (
    <div className="cm-page" data-testid="friends-board">
      <PageHeader eyebrow={<BackLink to="/friends">Friends</BackLink>} title={<BoardTitle game={game} track={track} />} />
      {board.isError ? (
        <CloudProblemPanel error={board.error} account />
      ) : (
        <CircleBoardPanel
          entries={board.data?.entries}
          loading={board.isPending}
          pb={personalBestFor(overview.data, game, track)}
          circle={{ fr: 1 }}
          now={now}
        />
      )}
    </div>
  );
}

function Friends() {
  const qc = useQueryClient();
  const friends = useQuery(accountQueries.friends());
  const profile = useQuery(accountQueries.profile());
  const [dialog, ask] = useConfirm();
  const accept = useMutation({ mutationFn: (p: Person) => accountChanges.acceptFriend(qc, p.userId) });
  const drop = useMutation({ mutationFn: (p: Person) => accountChanges.dropFriend(qc, p.userId) });
  const busy = accept.isPending || drop.isPending;
  const actionError = accept.error ?? drop.error;

  if (friends.isError)
    return (
      <div className="cm-page" data-testid="friends">
        <PageHeader eyebrow="Community" title="Friends" />
        <CloudProblemPanel error={friends.error} account />
      </div>
    );
  const f = friends.data;
  const remove = async (p: Person) => {
    if (await ask(`Remove ${displayText(p.name)} as a friend?`, "Remove")) drop.mutate(p);
  };
  return (
    <div className="cm-page" data-testid="friends">
      <PageHeader eyebrow="Community" title="Friends" />
      <div className="cm-split cm-split-15">
        <Panel>
          <CardHeader title="Circuits" hint="You and your friends, fastest on each circuit" />
          <div className="card-body">
            {!f ? (
              <Skeleton height={128} />
            ) : f.boards.length === 0 ? (
              <EmptyState
                icon={<Trophy size={20} />}
                title="No laps yet"
                text="Valid flying laps of you and your friends show up here once Velomark has synced them."
              />
            ) : (
              <CircuitRows boards={f.boards} href={(b) => withSearch("/friends", [["game", b.game], ["track", b.track]])} testId="friend-circuits" />
            )}
          </div>
        </Panel>
        <div className="cm-stack">
          <AddFriend handle={profile.data?.handle ?? null} />
          {actionError ? <FormMessage text={errorText(actionError)} /> : null}
          {f && f.incoming.length > 0 ? (
            <Panel data-testid="requests">
              <CardHeader title={`Requests (${f.incoming.length})`} />
              <div className="card-body">
                <ul className="cm-rows">
                  {f.incoming.map((p) => (
                    <PersonRow key={p.userId} person={p}>
                      <IconButton label="Accept" disabled={busy} onClick={() => accept.mutate(p)}>
                        <Check size={15} />
                      </IconButton>
                      <IconButton label="Decline" disabled={busy} onClick={() => drop.mutate(p)}>
                        <X size={15} />
                      </IconButton>
                    </PersonRow>
                  ))}
                </ul>
              </div>
            </Panel>
          ) : null}
          <Panel data-testid="friend-list">
            <CardHeader title={f ? `Friends (${f.friends.length})` : "Friends"} />
            <div className="card-body">
              {!f ? (
                <Skeleton height={64} />
              ) : f.friends.length === 0 && f.outgoing.length === 0 ? (
                <EmptyState icon={<Users size={20} />} title="No friends yet" text="Add someone by their handle to race them on every circuit." />
              ) : (
                <WindowedItems
                  list
                  className="cm-rows"
                  count={f.friends.length + f.outgoing.length}
                  itemPx={PERSON_ROW_PX}
                  item={(i, attributes) => {
                    if (i < f.friends.length) {
                      const p = f.friends[i];
                      return (
                        <PersonRow key={`f${p.userId}`} person={p} attributes={attributes}>
                          <IconButton label="Remove friend" disabled={busy} onClick={() => void remove(p)}>
                            <UserMinus size={15} />
                          </IconButton>
                        </PersonRow>
                      );
                    }
                    const p = f.outgoing[i - f.friends.length];
                    return (
                      <PersonRow key={`o${p.userId}`} person={p} extra={<span className="cm-tag">pending</span>} attributes={attributes}>
                        <IconButton label="Cancel request" disabled={busy} onClick={() => drop.mutate(p)}>
                          <X size={15} />
                        </IconButton>
                      </PersonRow>
                    );
                  }}
                />
              )}
            </div>
          </Panel>
        </div>
      </div>
      {dialog}
    </div>
  );
}

function AddFriend({ handle }: { handle: string | null }) {
  const qc = useQueryClient();
  const [text, setText] = useState("");
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const add = useMutation({ mutationFn: (h: string) => accountChanges.addFriend(qc, h) });
  const submit = () => {
    setMessage(null);
    add.mutate(friendHandle(text), {
      onSuccess: (answer) => {
        setText("");
        setMessage({ ok: true, text: answer.status === "accepted" ? "You're now friends." : "Request sent." });
      },
      onError: (err) => setMessage({ ok: false, text: errorText(err) }),
    });
  };
  return (
    <Panel data-testid="add-friend">
      <CardHeader title="Add a friend" hint="By their driver handle" />
      <div className="card-body">
        <FieldForm
          label="Friend's handle"
          placeholder="handle"
          value={text}
          onChange={setText}
          onSubmit={submit}
          button="Add"
          primary
          verbatim
          blocked={add.isPending || text.trim() === ""}
        />
        {message ? <FormMessage ok={message.ok} text={message.text} testId="friend-message" /> : null}
        <p className="cm-note">
          {handle ? (
            <>Your handle is @{handle}.</>
          ) : (
            <>
              Pick a handle on your <Link to="/profile" className="cm-link">profile</Link> so friends can add you.
            </>
          )}{" "}
          Friends see each other's best laps, even with a private profile.
        </p>
      </div>
    </Panel>
  );
}
