import { useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Wrench } from "lucide-react";
import { EmptyState, ErrorPanel, PageHeader, Panel, Skeleton } from "../../components/ui";
import { publicQueries } from "../../lib/cloud";
import { useSetups } from "../../lib/queries";
import type { SetupLike } from "../../analysis/setups";
import { CommunityCard } from "./CommunityCard";
import { CompareCard } from "./CompareCard";
import { useSetupLabels } from "./labels";
import { buildCircuits, circuitMenuLabel, displayName, labelOf, readCommunity, type CircuitGroup } from "./model";
import { SetupCard } from "./SetupCard";
import { ActionsCard, DifferencesCard, NotesCard } from "./SideCards";
import { TyreCard } from "./TyreCard";
import "./garage.css";

const EMPTY_TEXT =
  "F1 24 and F1 25 send your car setup over UDP; every lap stores the setup it was driven with. Forza and ACC don't share setups.";

export function GaragePage() {
  const setups = useSetups();
  const circuits = useMemo(() => buildCircuits(setups.data ?? []), [setups.data]);
  const [circuitKey, setCircuitKey] = useState<string | null>(null);
  const circuit = circuits.find((c) => c.key === circuitKey) ?? circuits[0];

  if (setups.isPending)
    return (
      <div className="garage">
        <PageHeader eyebrow="Garage" title="Setup history" />
        <div className="garage-grid">
          <Skeleton height={320} />
          <Skeleton height={480} />
        </div>
      </div>
    );
  if (setups.isError)
    return (
      <div className="garage">
        <PageHeader eyebrow="Garage" title="Setup history" />
        <ErrorPanel error={setups.error} />
      </div>
    );
  if (!circuit)
    return (
      <div className="garage">
        <PageHeader eyebrow="Garage" title="Setup history" />
        <Panel>
          <EmptyState icon={<Wrench size={20} />} title="No setups recorded yet" text={EMPTY_TEXT} />
        </Panel>
      </div>
    );

  return (
    <div className="garage" data-testid="garage">
      <PageHeader
        eyebrow="Garage"
        title="Setup history"
        actions={
          <select
            className="select"
            aria-label="Circuit"
            value={circuit.key}
            onChange={(e) => setCircuitKey(e.target.value)}
          >
            {circuits.map((c) => (
              <option key={c.key} value={c.key}>
                {circuitMenuLabel(c)}
              </option>
            ))}
          </select>
        }
      />
      {/* A fresh view per circuit: choosing another clears A, B and the community B. */}
      <CircuitView key={circuit.key} circuit={circuit} />
    </div>
  );
}

function CircuitView({ circuit }: { circuit: CircuitGroup }) {
  const { labels, save } = useSetupLabels();
  const [aKey, setAKey] = useState<string | null>(null);
  const [bKey, setBKey] = useState<string | null>(null);
  const [communityId, setCommunityId] = useState<string | null>(null);
  const now = Date.now();

  const fastest = circuit.setups[0];
  const a = circuit.setups.find((s) => s.defaultName === aKey) ?? fastest;
  const ownB = circuit.setups.find((s) => s.defaultName === bKey && s !== a) ?? null;
  const many = circuit.setups.length > 1;

  const community = useQuery({
    ...publicQueries.setups(circuit.game, circuit.track),
    retry: false,
    staleTime: Infinity,
    refetchOnMount: false,
    select: readCommunity,
  });
  const entries = useMemo(
    () => (community.data ? [...community.data].sort((x, y) => x.lapTimeMs - y.lapTimeMs) : null),
    [community.data],
  );
  const communityB = entries?.find((e) => String(e.id) === communityId) ?? null;

  const aName = displayName(a, labels);
  const b: SetupLike | null = communityB ? communityB.setup : ownB ? ownB.setup : null;
  const bName = communityB ? communityB.title : ownB ? displayName(ownB, labels) : null;

  return (
    <div className="garage-grid">
      <div className="setup-list" data-testid="setup-list">
        {circuit.setups.map((s) => (
          <SetupCard
            key={s.defaultName}
            setup={s}
            name={displayName(s, labels)}
            fastest={fastest}
            isA={s === a}
            isB={s === ownB}
            canCompare={many}
            now={now}
            onChoose={() => {
              setAKey(s.defaultName);
              if (s === ownB) setBKey(null);
            }}
            onCompare={() => {
              setBKey(s === ownB ? null : s.defaultName);
              setCommunityId(null);
            }}
            onRename={(name) => save(s.id, { name })}
          />
        ))}
      </div>
      <div className="garage-detail">
        <CompareCard a={a.setup} aName={aName} b={b} bName={bName} />
        <div className="garage-side">
          <TyreCard a={a.setup} b={b} />
          <div className="garage-side-stack">
            {a !== fastest ? (
              <DifferencesCard fastest={fastest.setup} fastestName={displayName(fastest, labels)} a={a.setup} />
            ) : null}
            <NotesCard key={a.id} stored={labelOf(labels, a.id).notes ?? ""} onSave={(change) => save(a.id, change)} />
            <ActionsCard
              title={`${aName} — ${circuit.label}`}
              setup={a.setup}
              bestLapId={a.bestLapId}
              single={!many}
            />
          </div>
        </div>
        {entries ? (
          <CommunityCard
            entries={entries}
            fastestMs={fastest.bestLapMs}
            chosen={communityB}
            now={now}
            onCompare={(e) => {
              setCommunityId(communityB === e ? null : String(e.id));
              setBKey(null);
            }}
          />
        ) : null}
      </div>
    </div>
  );
}
