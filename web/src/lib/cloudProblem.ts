// What a failed cloud request means for the user, in words, with the technical text kept aside.
import { NO_CLOUD_URL } from "./cloud";
import { NOT_SIGNED_IN, errorText } from "./errors";
import type { CloudStatus } from "./types";

export type CloudProblemKind = "not-linked" | "offline" | "no-server" | "other";

export interface CloudProblem {
  kind: CloudProblemKind;
  /** The sentence shown to the user. */
  title: string;
  /** The failure as the program or the browser worded it, shown as a detail line; null when it says nothing more. */
  detail: string | null;
}

export const NOT_LINKED_TEXT = "You are not linked to a Velomark account";
export const OFFLINE_TEXT = "The cloud can't be reached — check your connection";
export const NO_SERVER_TEXT = "No cloud server is set";

// The program's transport failure, and how browsers word a request that got no answer.
const UNREACHABLE = /^can't reach the cloud|^failed to fetch$|networkerror|^load failed$|^network request failed$/i;

/**
 * Reads a failure of a cloud page. `account` is true for the pages that need a linked account;
 * for them a program that is not linked explains any failure.
 */
export function cloudProblem(error: unknown, account: boolean, status: CloudStatus | undefined): CloudProblem {
  const text = errorText(error);
  const detail = (title: string) => (text && text !== title ? text : null);
  if (text === NO_CLOUD_URL || (status && !status.url)) return { kind: "no-server", title: NO_SERVER_TEXT, detail: detail(NO_SERVER_TEXT) };
  if (account && (text === NOT_SIGNED_IN || (status && !status.connected)))
    return { kind: "not-linked", title: NOT_LINKED_TEXT, detail: text === NOT_SIGNED_IN ? null : detail(NOT_LINKED_TEXT) };
  if (UNREACHABLE.test(text.trim())) return { kind: "offline", title: OFFLINE_TEXT, detail: detail(OFFLINE_TEXT) };
  return { kind: "other", title: text, detail: null };
}
