import { describe, expect, it } from "vitest";
import { NOT_LINKED_TEXT, NO_SERVER_TEXT, OFFLINE_TEXT, cloudProblem } from "./cloudProblem";
import { NO_CLOUD_URL } from "./cloud";
import type { CloudStatus } from "./types";

const status = (over: Partial<CloudStatus>): CloudStatus =>
  ({ url: "https://cloud.test", connected: true, email: null, pending: 0, syncing: false, lastSyncAt: null, error: null, link: null, liveViewers: 0, ...over }) as CloudStatus;

const UNREACHABLE = "can't reach the cloud: Could not resolve host: cloud.test";

describe("cloudProblem", () => {
  it.each([
    ["signed out, refused", "Not signed in", true, status({ connected: false }), "not-linked", NOT_LINKED_TEXT, null],
    ["signed out, server out of reach", UNREACHABLE, true, status({ connected: false }), "not-linked", NOT_LINKED_TEXT, UNREACHABLE],
    ["status not known yet, refused", "Not signed in", true, undefined, "not-linked", NOT_LINKED_TEXT, null],
    ["linked, server out of reach", UNREACHABLE, true, status({}), "offline", OFFLINE_TEXT, UNREACHABLE],
    ["public page, browser could not fetch", "Failed to fetch", false, status({ connected: false }), "offline", OFFLINE_TEXT, "Failed to fetch"],
    ["public page without a server", NO_CLOUD_URL, false, status({ url: "" }), "no-server", NO_SERVER_TEXT, NO_CLOUD_URL],
    ["the cloud's own refusal stays as it is", "No such driver", false, status({}), "other", "No such driver", null],
    ["a refusal on a linked account page stays as it is", "No such league", true, status({}), "other", "No such league", null],
  ])("%s", (_, text, account, s, kind, title, detail) => {
    expect(cloudProblem(new Error(text), account, s)).toEqual({ kind, title, detail });
  });
});
