// The account API of the community pages, forwarded by the program with the stored token.
import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { cloudRequest, webLink } from "./cloud";
import type { BoardEntry, CircuitBoard, Person } from "./community";

export interface FriendsAnswer {
  boards: CircuitBoard[];
  incoming: Person[];
  outgoing: Person[];
  friends: Person[];
}

export interface CircleEntry extends BoardEntry {
  name: string;
  handle?: string | null;
}

export interface CircleBoardAnswer {
  entries: CircleEntry[];
  league?: { name: string };
}

export interface LeagueSummary {
  id: number;
  name: string;
  owner: boolean;
  members: number;
}

export interface LeagueMember extends Person {
  owner: boolean;
}

export interface LeagueAnswer {
  name: string;
  owner: boolean;
  members: number;
  memberList: LeagueMember[];
  boards: CircuitBoard[];
  inviteCode?: string | null;
}

const enc = encodeURIComponent;

const UNEXPECTED = "Unexpected response from the server";

// An answer of the wrong shape (an empty 204, a proxy's page) fails instead of breaking the page.
async function object<T>(p: Promise<unknown>, arrays: string[] = []): Promise<T> {
  const v = await p;
  if (!v || typeof v !== "object" || Array.isArray(v)) throw new Error(UNEXPECTED);
  for (const k of arrays) if (!Array.isArray((v as Record<string, unknown>)[k])) throw new Error(UNEXPECTED);
  return v as T;
}

async function list<T>(p: Promise<unknown>): Promise<T[]> {
  const v = await p;
  if (!Array.isArray(v)) throw new Error(UNEXPECTED);
  return v as T[];
}

function boardPath(base: string, game: string, track: string | null): string {
  return `${base}?game=${enc(game)}${track !== null && track !== undefined && track !== "" ? `&track=${enc(track)}` : ""}`;
}

export const accountKeys = {
  friends: ["friends"] as const,
  profile: ["profile"] as const,
  friendBoard: (game: string, track: string | null) => ["friend-board", game, track] as const,
  leagues: ["leagues"] as const,
  league: (id: number) => ["league", id] as const,
  leagueBoard: (id: number, game: string, track: string | null) => ["league-board", id, game, track] as const,
  leagueInviteLink: (id: number, code: string) => ["league-invite-link", id, code] as const,
};

export const accountQueries = {
  friends: () => queryOptions({ queryKey: accountKeys.friends, queryFn: () => object<FriendsAnswer>(cloudRequest({ path: "/api/friends" }), ["boards", "incoming", "outgoing", "friends"]) }),
  profile: () => queryOptions({ queryKey: accountKeys.profile, queryFn: () => object<{ handle?: string | null }>(cloudRequest({ path: "/api/profile" })) }),
  friendBoard: (game: string, track: string | null) =>
    queryOptions({
      queryKey: accountKeys.friendBoard(game, track),
      queryFn: () => object<CircleBoardAnswer>(cloudRequest({ path: boardPath("/api/friends/board", game, track) }), ["entries"]),
    }),
  leagues: () => queryOptions({ queryKey: accountKeys.leagues, queryFn: () => list<LeagueSummary>(cloudRequest({ path: "/api/leagues" })) }),
  league: (id: number) =>
    queryOptions({ queryKey: accountKeys.league(id), queryFn: () => object<LeagueAnswer>(cloudRequest({ path: `/api/leagues/${id}` }), ["memberList", "boards"]) }),
  leagueBoard: (id: number, game: string, track: string | null) =>
    queryOptions({
      queryKey: accountKeys.leagueBoard(id, game, track),
      queryFn: () => object<CircleBoardAnswer>(cloudRequest({ path: boardPath(`/api/leagues/${id}/board`, game, track) }), ["entries"]),
    }),
  leagueInviteLink: (id: number, code: string) =>
    queryOptions({ queryKey: accountKeys.leagueInviteLink(id, code), queryFn: () => webLink(`/join/${enc(code)}`) }),
};

/** Account changes; each asks again what it changed. */
export const accountChanges = {
  async addFriend(qc: QueryClient, handle: string): Promise<{ status?: string }> {
    const answer = await cloudRequest<{ status?: string }>({ path: "/api/friends", method: "POST", body: { handle } });
    void qc.invalidateQueries({ queryKey: accountKeys.friends });
    return answer ?? {};
  },
  async acceptFriend(qc: QueryClient, userId: string | number): Promise<void> {
    await cloudRequest({ path: `/api/friends/${enc(String(userId))}`, method: "POST" });
    void qc.invalidateQueries({ queryKey: accountKeys.friends });
  },
  /** Removes a friend, declines a request or cancels one. */
  async dropFriend(qc: QueryClient, userId: string | number): Promise<void> {
    await cloudRequest({ path: `/api/friends/${enc(String(userId))}`, method: "DELETE" });
    void qc.invalidateQueries({ queryKey: accountKeys.friends });
  },
  async createLeague(qc: QueryClient, name: string): Promise<number> {
    const { id } = await object<{ id: number }>(cloudRequest({ path: "/api/leagues", method: "POST", body: { name } }));
    void qc.invalidateQueries({ queryKey: accountKeys.leagues });
    return id;
  },
  async joinLeague(qc: QueryClient, code: string): Promise<number> {
    const { id } = await object<{ id: number }>(cloudRequest({ path: `/api/invites/${enc(code)}`, method: "POST" }));
    void qc.invalidateQueries({ queryKey: accountKeys.leagues });
    return id;
  },
  async administerLeague(qc: QueryClient, id: number, body: { newInvite: true } | { removeUserId: string | number }): Promise<void> {
    await cloudRequest({ path: `/api/leagues/${id}`, method: "PATCH", body });
    void qc.invalidateQueries({ queryKey: accountKeys.league(id) });
  },
  async leaveLeague(qc: QueryClient, id: number): Promise<void> {
    await cloudRequest({ path: `/api/leagues/${id}`, method: "DELETE" });
    await qc.invalidateQueries({ queryKey: accountKeys.leagues });
    qc.removeQueries({ queryKey: accountKeys.league(id) });
  },
};
