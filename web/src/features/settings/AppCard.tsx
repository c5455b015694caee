import { useState, type ReactNode } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Download, RefreshCw } from "lucide-react";
import { Button, CardHeader, Panel } from "../../components/ui";
import { Switch } from "../../components/Switch";
import { changes, keys, useSettings } from "../../lib/queries";
import { checkForUpdate, installUpdate, restartApp, setAutostart, shellQueries } from "../../lib/shell";
import { setUsageAnswer, usageAnswer } from "../../lib/usage";
import { errorText } from "../../lib/errors";
import {
  checkFailed,
  countDownload,
  downloadProgress,
  downloadingText,
  type DownloadCount,
  type DownloadEvent,
  type UpdateState,
} from "./model";

function SettingRow({
  id,
  title,
  hint,
  error,
  children,
}: {
  id: string;
  title: string;
  hint: string;
  error?: string | null;
  children: ReactNode;
}) {
  return (
    <div className="setting-row" data-testid={`row-${id}`}>
      <div className="setting-text">
        <div className="setting-title" id={`${id}-label`}>
          {title}
        </div>
        <div className="setting-hint">{hint}</div>
        {error ? (
          <div className="field-error" role="alert">
            {error}
          </div>
        ) : null}
      </div>
      {children}
    </div>
  );
}

export function AppCard() {
  const qc = useQueryClient();
  const version = useQuery({ ...shellQueries.appVersion(), retry: false });
  const autostart = useQuery(shellQueries.autostart());
  const settings = useSettings();
  const [usage, setUsage] = useState(usageAnswer);
  const [update, setUpdate] = useState<UpdateState>({ kind: "idle" });
  const [installStarted, setInstallStarted] = useState(false);

  const autostartChange = useMutation({
    mutationFn: (on: boolean) => setAutostart(qc, on),
    // A refused change leaves the switch as the shell reports it.
    onError: () => void qc.invalidateQueries({ queryKey: keys.autostart }),
  });
  const trayChange = useMutation({
    mutationFn: (on: boolean) => changes.setCloseToTray(qc, on),
    onError: () => void qc.invalidateQueries({ queryKey: keys.settings }),
  });

  const check = async () => {
    setUpdate({ kind: "checking" });
    try {
      const found = await checkForUpdate();
      setUpdate(found ? { kind: "available", version: found.version, notes: found.notes ?? null } : { kind: "none" });
    } catch (e) {
      setUpdate(checkFailed(errorText(e)));
    }
  };

  const install = async () => {
    setInstallStarted(true);
    try {
      const found = await checkForUpdate();
      if (!found) {
        setUpdate({ kind: "none" });
        return;
      }
      setUpdate({ kind: "installing", progress: 0 });
      let count: DownloadCount = { total: 0, received: 0 };
      await installUpdate((ev) => {
        count = countDownload(count, ev as DownloadEvent);
        setUpdate({ kind: "installing", progress: downloadProgress(count) });
      });
      await restartApp();
    } catch (e) {
      setUpdate({ kind: "error", message: errorText(e) });
    } finally {
      setInstallStarted(false);
    }
  };

  const busy = update.kind === "checking" || update.kind === "installing" || installStarted;
  return (
    <Panel data-testid="app-card">
      <CardHeader
        title="App"
        hint={<span data-testid="app-version">{`Velomark ${version.data ?? ""}`}</span>}
        right={
          <Button onClick={() => void check()} disabled={busy}>
            <RefreshCw size={16} className={update.kind === "checking" ? "spin" : undefined} />
            Check for updates
          </Button>
        }
      />
      <div className="card-body settings-rows">
        <SettingRow
          id="autostart"
          title="Start with Windows"
          hint="Launches minimised to the tray, so laps are always recorded"
          error={autostartChange.isError ? autostartChange.error.message : null}
        >
          <Switch
            aria-labelledby="autostart-label"
            checked={autostart.data ?? false}
            disabled={autostartChange.isPending}
            onChange={(on) => autostartChange.mutate(on)}
          />
        </SettingRow>
        <SettingRow
          id="tray"
          title="Keep running in the tray"
          hint="Closing the window keeps recording in the background"
          error={trayChange.isError ? trayChange.error.message : null}
        >
          <Switch
            aria-labelledby="tray-label"
            checked={settings.data?.closeToTray ?? true}
            disabled={trayChange.isPending}
            onChange={(on) => trayChange.mutate(on)}
          />
        </SettingRow>
        <SettingRow
          id="usage"
          title="Share anonymous usage statistics"
          hint="Which games you use, whether recording works, and crash reports. Never your laps, name or email."
        >
          <Switch
            aria-labelledby="usage-label"
            checked={usage === "on"}
            onChange={(on) => {
              const answer = on ? "on" : "off";
              setUsageAnswer(answer);
              setUsage(answer);
            }}
          />
        </SettingRow>
        <UpdateRow state={update} onInstall={() => void install()} installDisabled={busy} />
      </div>
    </Panel>
  );
}

function UpdateRow({ state, onInstall, installDisabled }: { state: UpdateState; onInstall: () => void; installDisabled: boolean }) {
  if (state.kind === "idle" || state.kind === "checking") return null;
  return (
    <div className="setting-row update-row" data-testid="update-row" data-state={state.kind}>
      {state.kind === "none" ? <p className="body-text">You're on the latest version.</p> : null}
      {state.kind === "available" ? (
        <>
          <p className="body-text">
            Version <strong className="text-strong">{state.version}</strong> is available.
          </p>
          <Button variant="primary" onClick={onInstall} disabled={installDisabled}>
            <Download size={16} />
            Install and restart
          </Button>
        </>
      ) : null}
      {state.kind === "installing" ? (
        <div className="update-progress">
          <p className="body-text tabular" data-testid="update-progress-text">
            {downloadingText(state.progress)}
          </p>
          <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.floor(state.progress * 100)}>
            <div className="progress-fill" style={{ width: `${Math.min(100, state.progress * 100)}%` }} />
          </div>
        </div>
      ) : null}
      {state.kind === "error" ? (
        <p className="text-warn" role="alert">
          {state.message}
        </p>
      ) : null}
    </div>
  );
}
