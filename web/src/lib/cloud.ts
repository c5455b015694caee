// The cloud clients: account requests forwarded by the program, and the
// public boards that the page reads itself.
import { queryOptions } from "@tanstack/react-query";
import { api } from "./commands";
import { NOT_SIGNED_IN } from "./errors";

export type Method = "GET" | "POST" | "PUT" | "DELETE" | "PATCH";

export interface CloudRequest {
  path: string;
  method?: Method;
  body?: unknown;
  /** Sent without the account's token; a refusal never signs the user out. */
  anonymous?: boolean;
}

export class CloudError extends Error {
  readonly status: number | null;
  constructor(message: string, status: number | null = null) {
    super(message);
    this.name = "CloudError";
    this.status = status;
  }
}

function memberText(v: unknown, member: string): string | null {
  if (v && typeof v === "object" && !Array.isArray(v)) {
    const m = (v as Record<string, unknown>)[member];
    if (typeof m === "string" && m !== "") return m;
  }
  return null;
}

/** Turns a forwarded answer into a value or the error text the pages show. */
export function readCloudAnswer(status: number, body: string): unknown {
  const ok = status >= 200 && status <= 299;
  if (status === 401) throw new CloudError(NOT_SIGNED_IN, 401);
  let json: unknown = null;
  let isJson = false;
  if (body !== "") {
    try {
      json = JSON.parse(body);
      isJson = true;
    } catch {
      if (ok) throw new CloudError("Unexpected response from the server", status);
    }
  }
  if (!ok) {
    const text = isJson
      ? (memberText(json, "error_description") ?? memberText(json, "message") ?? memberText(json, "error"))
      : null;
    if (text) throw new CloudError(text, status);
    if (body !== "" && body.length < 200) throw new CloudError(body, status);
    throw new CloudError(`Request failed (${status})`, status);
  }
  return json;
}

export async function cloudRequest<T = unknown>(req: CloudRequest): Promise<T> {
  const method = req.method ?? "GET";
  const answer = await api.cloudRequestRaw(method, req.path, req.body === undefined ? null : req.body, req.anonymous ?? false);
  return readCloudAnswer(answer.status, answer.body) as T;
}

export const NO_CLOUD_URL = "Set the cloud server under Settings › Cloud sync";

async function cloudBaseUrl(): Promise<string> {
  const status = await api.cloudStatus();
  if (!status.url) throw new Error(NO_CLOUD_URL);
  return status.url.replace(/\/+$/, "");
}

/** A link to a page of the cloud's web app, e.g. a league invite. */
export async function webLink(path: string): Promise<string> {
  return (await cloudBaseUrl()) + path;
}

type QueryMembers = [string, string | number | null | undefined][];

export function publicUrl(base: string, path: string, members: QueryMembers = []): string {
  const kept = members.filter(([, v]) => v !== null && v !== undefined);
  const query = new URLSearchParams(kept.map(([k, v]) => [k, String(v)])).toString();
  return `${base}/api/public${path}${query ? `?${query}` : ""}`;
}

export async function publicGet<T = unknown>(path: string, members: QueryMembers = []): Promise<T> {
  const base = await cloudBaseUrl();
  const res = await fetch(publicUrl(base, path, members), { credentials: "omit", referrerPolicy: "no-referrer" });
  let json: unknown;
  try {
    json = await res.json();
  } catch {
    json = null;
  }
  if (!res.ok) throw new Error(memberText(json, "error") ?? `Request failed (${res.status})`);
  return json as T;
}

export const publicQueries = {
  boards: () => queryOptions({ queryKey: ["public", "boards"], queryFn: () => publicGet("/boards") }),
  board: (game: string, track: string | null, car?: string | null) =>
    queryOptions({
      queryKey: ["public", "board", game, track, car ?? null],
      queryFn: () => publicGet("/board", [["game", game], ["track", track], ["car", car]]),
    }),
  driver: (handle: string) =>
    queryOptions({
      queryKey: ["public", "driver", handle],
      queryFn: () => publicGet(`/drivers/${encodeURIComponent(handle)}`),
    }),
  lap: (id: number | string) =>
    queryOptions({
      queryKey: ["public", "lap", id],
      queryFn: () => publicGet(`/laps/${encodeURIComponent(String(id))}`),
      staleTime: Infinity,
    }),
  shared: (slug: string) =>
    queryOptions({
      queryKey: ["public", "shared", slug],
      queryFn: () => publicGet(`/shared/${encodeURIComponent(slug)}`),
      staleTime: Infinity,
    }),
  setups: (game?: string | null, track?: string | null) =>
    queryOptions({
      queryKey: ["public", "setups", game ?? null, track ?? null],
      queryFn: () => publicGet("/setups", [["game", game], ["track", track]]),
    }),
};
