import { describe, expect, it, vi, afterEach } from "vitest";
import { cloudRequest, publicGet, publicUrl, readCloudAnswer, NO_CLOUD_URL } from "./cloud";
import { useFakeDesktop } from "../test/fakeBridge";

describe("readCloudAnswer", () => {
  it.each([
    [200, '{"a":1}', { a: 1 }],
    [204, "", null],
    [201, "[]", []],
  ])("status %i body %s → value", (status, body, want) => {
    expect(readCloudAnswer(status, body)).toEqual(want);
  });

  const html = "<html>" + "x".repeat(1024) + "</html>";
  it.each([
    [401, '{"error":"token expired"}', "Not signed in"],
    [404, '{"error":"No such league"}', "No such league"],
    [400, '{"error_description":"bad code","message":"m","error":"e"}', "bad code"],
    [400, '{"message":"m","error":"e"}', "m"],
    [409, '{"other":1}', '{"other":1}'],
    [500, html, "Request failed (500)"],
    [502, "Bad gateway", "Bad gateway"],
    [503, "", "Request failed (503)"],
    [200, "<html>", "Unexpected response from the server"],
  ])("status %i body %s → %s", (status, body, want) => {
    expect(() => readCloudAnswer(status, body)).toThrow(want);
  });
});

describe("cloudRequest", () => {
  it("forwards method, path and body through cloud_request", async () => {
    const bridge = useFakeDesktop();
    bridge.on("cloud_request", () => ({ status: 200, body: '{"ok":true}' }));
    await expect(cloudRequest({ path: "/api/friends" })).resolves.toEqual({ ok: true });
    await cloudRequest({ path: "/api/leagues", method: "POST", body: { name: "<b>x</b>" } });
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { method: "GET", path: "/api/friends", body: null },
      { method: "POST", path: "/api/leagues", body: { name: "<b>x</b>" } },
    ]);
  });

  it("passes the command's own error text on", async () => {
    const bridge = useFakeDesktop();
    bridge.on("cloud_request", () => {
      throw "can't reach the cloud: timeout";
    });
    await expect(cloudRequest({ path: "/api/x" })).rejects.toThrow("can't reach the cloud: timeout");
  });
});

describe("public board client", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("builds the address from the base, leaving out absent members", () => {
    expect(publicUrl("https://c.example", "/board", [["game", "f1_25"], ["track", "Spa & Co"], ["car", null]])).toBe(
      "https://c.example/api/public/board?game=f1_25&track=Spa+%26+Co",
    );
    expect(publicUrl("https://c.example", "/boards")).toBe("https://c.example/api/public/boards");
  });

  it("fails without a cloud URL and sends nothing", async () => {
    const bridge = useFakeDesktop();
    bridge.on("cloud_status", () => ({ url: "" }));
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    await expect(publicGet("/boards")).rejects.toThrow(NO_CLOUD_URL);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("asks without credentials and reads the error member", async () => {
    const bridge = useFakeDesktop();
    bridge.on("cloud_status", () => ({ url: "https://c.example/" }));
    const fetchMock = vi.fn(async () => new Response('{"error":"No such driver"}', { status: 404 }));
    vi.stubGlobal("fetch", fetchMock);
    await expect(publicGet("/drivers/a%20b")).rejects.toThrow("No such driver");
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://c.example/api/public/drivers/a%20b");
    expect(init.credentials).toBe("omit");
    fetchMock.mockImplementationOnce(async () => new Response("not json", { status: 500 }));
    await expect(publicGet("/boards")).rejects.toThrow("Request failed (500)");
  });
});
