import { useEffect, useState, type FormEvent } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { Button, CardHeader, Panel } from "../../components/ui";
import { changes, queries, useSettings, useStatus } from "../../lib/queries";
import { parsePorts, portsText } from "./model";

export function ListenerCard() {
  const qc = useQueryClient();
  const settings = useSettings();
  const { data: status } = useStatus();
  const [text, setText] = useState("");

  const kept = settings.data?.udpPorts;
  useEffect(() => {
    if (kept) setText(portsText(kept));
  }, [kept]);

  const apply = useMutation({
    mutationFn: (ports: number[]) => changes.setPorts(qc, ports),
    // The field shows what the program kept, even when that equals the list it had before.
    onSuccess: async () => {
      const fresh = await qc.fetchQuery({ ...queries.settings(), staleTime: 0 });
      setText(portsText(fresh.udpPorts));
    },
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!apply.isPending) apply.mutate(parsePorts(text));
  };

  const bound = status?.bound ?? [];
  return (
    <Panel data-testid="listener-card">
      <CardHeader title="UDP listener" hint="Velomark listens on every port listed — one per game is fine" />
      <div className="card-body">
        <form className="port-form" onSubmit={submit}>
          <input
            className="input mono"
            aria-label="UDP ports"
            placeholder="20777, 5300"
            value={text}
            spellCheck={false}
            onChange={(e) => {
              setText(e.target.value);
              if (apply.isSuccess || apply.isError) apply.reset();
            }}
          />
          <Button type="submit" variant="primary" className="apply-button" disabled={apply.isPending}>
            {apply.isSuccess ? <Check size={16} aria-label="Applied" /> : null}
            Apply
          </Button>
        </form>
        {apply.isError ? (
          <p className="field-error" role="alert" data-testid="ports-error">
            {apply.error.message}
          </p>
        ) : null}
        <div className="mono-box" data-testid="listener-box">
          <div>{`Bound: ${bound.length ? bound.join(", ") : "none"}`}</div>
          <div>{`Receiving: ${status?.packetsPerSec ?? 0} packets/s`}</div>
          <div>{`Laps this run: ${status?.lapsRecorded ?? 0}`}</div>
          {(status?.errors ?? []).map((err, i) => (
            <div key={i} className="text-bad">
              {err}
            </div>
          ))}
        </div>
      </div>
    </Panel>
  );
}
