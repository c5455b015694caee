// The user's names and notes for setups, kept in one preference as JSON text.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { api } from "../../lib/commands";
import { keys, queries } from "../../lib/queries";
import { LABELS_PREF, parseSetupLabels, withLabel, type LabelChange, type SetupLabels } from "./model";

// Saves run one after another, so a name and a note saved together both land.
const pending = new WeakMap<QueryClient, Promise<unknown>>();

/** Merges one change into the cached labels, stores the whole object, then caches it. */
export async function saveSetupLabel(qc: QueryClient, id: string, change: LabelChange): Promise<void> {
  const run = async () => {
    const current = parseSetupLabels(qc.getQueryData<string | null>(keys.pref(LABELS_PREF)));
    const text = JSON.stringify(withLabel(current, id, change));
    await api.setPreference(LABELS_PREF, text);
    qc.setQueryData(keys.pref(LABELS_PREF), text);
  };
  const next = (pending.get(qc) ?? Promise.resolve()).then(run, run);
  pending.set(qc, next.catch(() => undefined));
  return next;
}

export function useSetupLabels(): {
  labels: SetupLabels;
  loading: boolean;
  save: (id: string, change: LabelChange) => Promise<void>;
} {
  const qc = useQueryClient();
  const q = useQuery({ ...queries.pref(LABELS_PREF), select: parseSetupLabels });
  const save = useCallback((id: string, change: LabelChange) => saveSetupLabel(qc, id, change), [qc]);
  return { labels: q.data ?? EMPTY, loading: q.isPending, save };
}

const EMPTY: SetupLabels = {};
