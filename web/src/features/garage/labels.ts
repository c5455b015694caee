// The user's names and notes for setups, kept in one preference as JSON text.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { api } from "../../lib/commands";
import { errorText } from "../../lib/errors";
import { keys, queries } from "../../lib/queries";
import { LABELS_PREF, parseSetupLabels, withLabel, type LabelChange, type SetupLabels } from "./model";

// Saves run one after another, so a name and a note saved together both land.
const pending = new WeakMap<QueryClient, Promise<unknown>>();

export const LABELS_UNREAD = "Your setup names and notes could not be read, so this change was not saved";

/**
 * The stored labels a save builds on: the completed read, else the read under way, else a new
 * one. Never an empty object standing in for a read that failed or has not finished: one save
 * would write it over every other setup's names and notes.
 */
async function storedLabels(qc: QueryClient): Promise<SetupLabels> {
  const key = keys.pref(LABELS_PREF);
  if (qc.getQueryState(key)?.status === "success") return parseSetupLabels(qc.getQueryData<string | null>(key));
  try {
    return parseSetupLabels(await qc.fetchQuery({ ...queries.pref(LABELS_PREF), retry: false }));
  } catch (e) {
    throw new Error(`${LABELS_UNREAD} (${errorText(e)})`, { cause: e });
  }
}

/** Merges one change into the stored labels, stores the whole object, then caches it. */
export async function saveSetupLabel(qc: QueryClient, id: string, change: LabelChange): Promise<void> {
  const run = async () => {
    const current = await storedLabels(qc);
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
