import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "react-router-dom";
import { Crown, Flag } from "lucide-react";
import { CardHeader, EmptyState, PageHeader, Panel, Skeleton } from "../../components/ui";
import { CloudProblemPanel } from "../../components/CloudProblemPanel";
import { UserText } from "../../components/UserText";
import { FieldForm, FormMessage } from "../../components/community";
import { accountChanges, accountQueries } from "../../lib/account";
import { inviteCode, plural } from "../../lib/community";
import { errorText } from "../../lib/errors";

export const NAME_MAX = 60;

export function LeaguesPage() {
  const leagues = useQuery(accountQueries.leagues());
  return (
    <div className="cm-page" data-testid="leagues">
      <PageHeader eyebrow="Community" title="Private leagues" />
      <p className="cm-intro">
        Leaderboards for your friends or your racing league. Members see each other's best lap on every circuit and can compare
        against it, corner by corner.
      </p>
      {leagues.isError ? (
        <CloudProblemPanel error={leagues.error} account />
      ) : (
        <div className="cm-split cm-split-14">
          <Panel>
            <CardHeader title="Your leagues" />
            <div className="card-body">
              {leagues.isPending ? (
                <Skeleton height={96} />
              ) : leagues.data.length === 0 ? (
                <EmptyState icon={<Flag size={20} />} title="No leagues yet" text="Join one with an invite link, or start your own." />
              ) : (
                <ul className="cm-rows" data-testid="league-list">
                  {leagues.data.map((l) => (
                    <li key={l.id}>
                      <Link to={`/leagues/${encodeURIComponent(String(l.id))}`} className="cm-row" data-testid="league-row">
                        <span className="cm-icon cm-icon-accent">
                          <Flag size={16} />
                        </span>
                        <span className="cm-row-main">
                          <span className="cm-row-line">
                            <UserText className="cm-row-title" text={l.name} />
                            {l.owner ? <Crown size={14} className="cm-gold" aria-label="You own this league" role="img" /> : null}
                          </span>
                        </span>
                        <span className="cm-sub">{plural(l.members, "member")}</span>
                      </Link>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </Panel>
          <div className="cm-stack">
            <JoinLeague />
            <StartLeague />
          </div>
        </div>
      )}
    </div>
  );
}

function JoinLeague() {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [text, setText] = useState("");
  const join = useMutation({ mutationFn: (code: string) => accountChanges.joinLeague(qc, code) });
  const code = inviteCode(text);
  return (
    <Panel data-testid="join-league">
      <CardHeader title="Join a league" hint="Paste the invite link you got" />
      <div className="card-body">
        <FieldForm
          label="Invite link"
          placeholder="https://velomark.app/join/k3x9q2"
          value={text}
          onChange={setText}
          onSubmit={() => join.mutate(code, { onSuccess: (id) => navigate(`/leagues/${encodeURIComponent(String(id))}`) })}
          button="Join"
          verbatim
          blocked={code === "" || join.isPending}
        />
        {join.isError ? <FormMessage text={errorText(join.error)} /> : null}
      </div>
    </Panel>
  );
}

function StartLeague() {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [name, setName] = useState("");
  const create = useMutation({ mutationFn: (n: string) => accountChanges.createLeague(qc, n) });
  return (
    <Panel data-testid="start-league">
      <CardHeader title="Start a league" />
      <div className="card-body">
        <FieldForm
          label="League name"
          placeholder="e.g. Thursday Night F1"
          maxLength={NAME_MAX}
          value={name}
          onChange={setName}
          onSubmit={() => create.mutate(name, { onSuccess: (id) => navigate(`/leagues/${encodeURIComponent(String(id))}`) })}
          button="Create"
          primary
          blocked={name.trim() === "" || create.isPending}
        />
        {create.isError ? <FormMessage text={errorText(create.error)} /> : null}
      </div>
    </Panel>
  );
}
