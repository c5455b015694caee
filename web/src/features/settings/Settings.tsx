import { useEffect } from "react";
import { useLocation } from "react-router-dom";
import { Database } from "lucide-react";
import { CardHeader, ErrorPanel, PageHeader, Panel } from "../../components/ui";
import { useSettings } from "../../lib/queries";
import { SETUP_GUIDES } from "../../lib/setupGuides";
import { ListenerCard } from "./ListenerCard";
import { AppCard } from "./AppCard";
import { CloudCard } from "./CloudCard";
import { DiagnosticsCard } from "./DiagnosticsCard";
import "./settings.css";

export function Settings() {
  const settings = useSettings();
  // The cloud pages link straight to the card where the account is linked.
  const { hash, key } = useLocation();
  useEffect(() => {
    if (hash === "#cloud") document.getElementById("cloud")?.scrollIntoView({ block: "start" });
  }, [hash, key]);
  return (
    <div className="settings-page" data-testid="settings">
      <PageHeader eyebrow="Configuration" title="Settings" />
      {settings.isError ? <ErrorPanel error={settings.error} /> : null}
      <div className="settings-top">
        <ListenerCard />
        <StorageCard dataDir={settings.data?.dataDir} />
      </div>
      <AppCard />
      <CloudCard />
      <DiagnosticsCard />
      <SetupGuides />
    </div>
  );
}

function StorageCard({ dataDir }: { dataDir: string | undefined }) {
  return (
    <Panel data-testid="storage-card">
      <CardHeader title="Storage" hint="Everything stays on this PC in a local SQLite database" />
      <div className="card-body storage-body">
        <Database size={18} className="muted" aria-hidden="true" />
        <code className="code data-dir">{dataDir ?? "…"}</code>
      </div>
    </Panel>
  );
}

function SetupGuides() {
  return (
    <section className="guides" aria-labelledby="guides-heading">
      <h2 id="guides-heading" className="section-heading">
        In-game setup
      </h2>
      <div className="guide-grid">
        {SETUP_GUIDES.map((g) => (
          <Panel key={g.name} className="guide-card" data-testid="guide-card">
            <h3 className="guide-name">{g.name}</h3>
            <ol className="guide-list">
              {g.steps.map((s) => (
                <li key={s}>{s}</li>
              ))}
            </ol>
          </Panel>
        ))}
      </div>
    </section>
  );
}
