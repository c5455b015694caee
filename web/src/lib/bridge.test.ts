import { describe, expect, it } from "vitest";
import { keyFromHash, windowLabelFor } from "./bridge";

describe("keyFromHash", () => {
  it.each([
    ["#key=abc", "abc"],
    ["#key=a%2Bb&x=1", "a+b"],
    ["#x=1&key=zz", "zz"],
    ["#key=", null],
    ["", null],
    ["#other=1", null],
  ])("%s -> %s", (hash, want) => {
    expect(keyFromHash(hash)).toBe(want);
  });
});

describe("windowLabelFor", () => {
  it("names the HUD window overlay and every other page main", () => {
    expect(windowLabelFor("/overlay")).toBe("overlay");
    expect(windowLabelFor("/")).toBe("main");
    expect(windowLabelFor("/sessions/3")).toBe("main");
  });
});

import { afterEach, vi } from "vitest";
import { EARLY_KEEP_MS, SocketBridge, connectEarly, detectBridge, resetBridgeForTests } from "./bridge";

class FakeSocket {
  static last: FakeSocket | null = null;
  url: string;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(url: string) {
    this.url = url;
    FakeSocket.last = this;
    setTimeout(() => this.onopen?.(), 0);
  }
  send(s: string) {
    this.sent.push(s);
  }
  close() {
    this.onclose?.();
  }
  reply(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
}

describe("SocketBridge", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("speaks {id, cmd, args} and reads ok, err and events", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    const b = new SocketBridge("k/1", "main", "http://127.0.0.1:4000");
    const events: unknown[] = [];
    b.listen("velomark://status", (p) => events.push(p));
    const a = b.invoke("get_lap", { id: 3 });
    const c = b.invoke("nope");
    await new Promise((r) => setTimeout(r, 5));
    const ws = FakeSocket.last!;
    expect(ws.url).toBe("ws://127.0.0.1:4000/bridge?key=k%2F1&window=main");
    const [listening, m1, m2] = ws.sent.map((s) => JSON.parse(s));
    expect(listening).toEqual({ listen: "velomark://status" });
    expect(m1).toEqual({ id: 1, cmd: "get_lap", args: { id: 3 } });
    expect(m2).toEqual({ id: 2, cmd: "nope", args: {} });
    ws.reply({ id: 2, err: "Command nope not found" });
    ws.reply({ event: "velomark://status", payload: { packetsPerSec: 3 } });
    ws.reply({ id: 1, ok: { lap: 1 } });
    await expect(a).resolves.toEqual({ lap: 1 });
    await expect(c).rejects.toThrow("Command nope not found");
    expect(events).toEqual([{ packetsPerSec: 3 }]);
  });

  it("tells the program when it starts and stops listening to an event, again after reconnecting", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    const b = new SocketBridge("k", "main", "http://127.0.0.1:4000");
    const offA = b.listen("velomark://frame", () => undefined);
    const offB = b.listen("velomark://frame", () => undefined);
    await new Promise((r) => setTimeout(r, 5));
    const ws = FakeSocket.last!;
    const sent = () => ws.sent.map((s) => JSON.parse(s));
    expect(sent()).toEqual([{ listen: "velomark://frame" }]);
    b.listen("velomark://lap", () => undefined);
    offA();
    offA();
    expect(sent()).toEqual([{ listen: "velomark://frame" }, { listen: "velomark://lap" }]);
    offB();
    expect(sent().at(-1)).toEqual({ unlisten: "velomark://frame" });
    ws.close();
    await vi.waitFor(() => expect(FakeSocket.last !== ws && FakeSocket.last!.sent.length > 0).toBe(true), { timeout: 5000 });
    const again = FakeSocket.last!;
    expect(again).not.toBe(ws);
    expect(again.sent.map((s) => JSON.parse(s))).toEqual([{ listen: "velomark://lap" }]);
  });

  it("hands a text answer's value over as it came, and its refusal as an error", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    const b = new SocketBridge("k", "main", "http://127.0.0.1:4000");
    const text = b.invokeText("get_lap", { id: 3 });
    const parsed = b.invoke("get_lap", { id: 4 });
    const refused = b.invokeText("get_lap", { id: 5 });
    await new Promise((r) => setTimeout(r, 5));
    const ws = FakeSocket.last!;
    expect(ws.sent.map((s) => JSON.parse(s))).toEqual([
      { id: 1, cmd: "get_lap", args: { id: 3 } },
      { id: 2, cmd: "get_lap", args: { id: 4 } },
      { id: 3, cmd: "get_lap", args: { id: 5 } },
    ]);
    // As the program writes them: the value where it lies, keys in this order, no spaces.
    ws.onmessage!({ data: '{"id":2,"ok":{"lap":{"id":4},"trace":{"d":[0,1.5]}}}' });
    ws.onmessage!({ data: '{"id":1,"ok":{"lap":{"id":3},"trace":{"d":[0,2.5]}}}' });
    ws.reply({ id: 3, err: "Lap 5 not found" });
    await expect(text).resolves.toBe('{"lap":{"id":3},"trace":{"d":[0,2.5]}}');
    await expect(parsed).resolves.toEqual({ lap: { id: 4 }, trace: { d: [0, 1.5] } });
    await expect(refused).rejects.toThrow("Lap 5 not found");
  });

  it("connects early on one socket that later commands use; a refused early connection is tried again by the first command", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    delete window.__VELOMARK_BRIDGE__;
    window.history.replaceState(null, "", "/stats#key=k");
    resetBridgeForTests(undefined);
    connectEarly(window);
    const early = FakeSocket.last!;
    expect(early.url).toBe("ws://localhost:3000/bridge?key=k&window=main");
    await new Promise((r) => setTimeout(r, 5));
    const answer = detectBridge(window)!.invoke("get_stats");
    await new Promise((r) => setTimeout(r, 5));
    expect(FakeSocket.last).toBe(early);
    expect(early.sent.map((m) => JSON.parse(m))).toEqual([{ id: 1, cmd: "get_stats", args: {} }]);
    early.reply({ id: 1, ok: 7 });
    await expect(answer).resolves.toBe(7);

    // The program was not there when the page opened: the first command asks again.
    delete window.__VELOMARK_BRIDGE__;
    window.history.replaceState(null, "", "/#key=k2");
    resetBridgeForTests(undefined);
    connectEarly(window);
    const refused = FakeSocket.last!;
    refused.onopen = null;
    refused.close();
    const later = detectBridge(window)!.invoke("get_status");
    await new Promise((r) => setTimeout(r, 5));
    expect(FakeSocket.last).not.toBe(refused);
    FakeSocket.last!.reply({ id: 1, ok: "up" });
    await expect(later).resolves.toBe("up");
    resetBridgeForTests(undefined);
    delete window.__VELOMARK_BRIDGE__;
    window.history.replaceState(null, "", "/");
  });

  it("sends early asks at once; the first ask of the same command and arguments takes the answer, later ones ask again", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    vi.useFakeTimers();
    try {
      delete window.__VELOMARK_BRIDGE__;
      window.history.replaceState(null, "", "/sessions/7#key=k");
      resetBridgeForTests(undefined);
      connectEarly(window, [
        { cmd: "get_session", args: { id: 7 } },
        { cmd: "get_overview", args: {} },
      ]);
      await vi.advanceTimersByTimeAsync(1);
      const ws = FakeSocket.last!;
      const sent = () => ws.sent.map((m) => JSON.parse(m));
      expect(sent()).toEqual([
        { id: 1, cmd: "get_session", args: { id: 7 } },
        { id: 2, cmd: "get_overview", args: {} },
      ]);
      const bridge = detectBridge(window)!;
      // Asked before the answer came, and another session: only the latter goes out.
      const page = bridge.invoke("get_session", { id: 7 });
      const other = bridge.invoke("get_session", { id: 8 });
      await vi.advanceTimersByTimeAsync(1);
      expect(sent().slice(2)).toEqual([{ id: 3, cmd: "get_session", args: { id: 8 } }]);
      ws.reply({ id: 1, ok: "seven" });
      ws.reply({ id: 3, ok: "eight" });
      await expect(page).resolves.toBe("seven");
      await expect(other).resolves.toBe("eight");
      // Taken once: asking again gets a fresh answer.
      const again = bridge.invoke("get_session", { id: 7 });
      await vi.advanceTimersByTimeAsync(1);
      expect(sent().slice(3)).toEqual([{ id: 4, cmd: "get_session", args: { id: 7 } }]);
      ws.reply({ id: 4, ok: "seven, later" });
      await expect(again).resolves.toBe("seven, later");
      // An early answer nobody took soon after it came is not handed out later.
      ws.reply({ id: 2, ok: "old" });
      await vi.advanceTimersByTimeAsync(EARLY_KEEP_MS + 1);
      const late = bridge.invoke("get_overview");
      await vi.advanceTimersByTimeAsync(1);
      expect(sent().slice(4)).toEqual([{ id: 5, cmd: "get_overview", args: {} }]);
      ws.reply({ id: 5, ok: "new" });
      await expect(late).resolves.toBe("new");
    } finally {
      vi.useRealTimers();
      resetBridgeForTests(undefined);
      delete window.__VELOMARK_BRIDGE__;
      window.history.replaceState(null, "", "/");
    }
  });

  /** Runs `test` in a page opened at `address` (with its key), over the fake socket. */
  async function openedAt(address: string, test: () => Promise<void>) {
    vi.stubGlobal("WebSocket", FakeSocket);
    try {
      delete window.__VELOMARK_BRIDGE__;
      window.history.replaceState(null, "", address);
      resetBridgeForTests(undefined);
      await test();
    } finally {
      resetBridgeForTests(undefined);
      delete window.__VELOMARK_BRIDGE__;
      window.history.replaceState(null, "", "/");
    }
  }
  const settle = () => new Promise((r) => setTimeout(r, 5));
  const firstAsks = [
    { cmd: "get_lap", args: { id: 3 } },
    { cmd: "get_overview", args: {} },
  ];

  it("asks for what follows from the early answers once all are in, each taken once", () =>
    openedAt("/analysis?a=3#key=k", async () => {
      const followUps = vi.fn((answers: unknown[]) => [{ cmd: "get_lap", args: { id: (answers[1] as { pb: number }).pb } }]);
      connectEarly(window, firstAsks, followUps);
      await settle();
      const ws = FakeSocket.last!;
      const sent = () => ws.sent.map((m) => JSON.parse(m));
      ws.reply({ id: 2, ok: { pb: 9 } });
      await settle();
      // Not before every first answer is in.
      expect(followUps).not.toHaveBeenCalled();
      ws.reply({ id: 1, ok: { lap: 3 } });
      await settle();
      expect(followUps).toHaveBeenCalledWith([{ lap: 3 }, { pb: 9 }]);
      expect(sent().slice(2)).toEqual([{ id: 3, cmd: "get_lap", args: { id: 9 } }]);
      ws.reply({ id: 3, ok: { lap: 9 } });
      const bridge = detectBridge(window)!;
      await expect(bridge.invoke("get_lap", { id: 9 })).resolves.toEqual({ lap: 9 });
      // Taken once: the next ask goes out.
      const again = bridge.invoke("get_lap", { id: 9 });
      await settle();
      expect(sent().slice(3)).toEqual([{ id: 4, cmd: "get_lap", args: { id: 9 } }]);
      ws.reply({ id: 4, ok: { lap: 9, again: true } });
      await expect(again).resolves.toEqual({ lap: 9, again: true });
    }));

  it("asks for nothing more when an early ask is refused", () =>
    openedAt("/analysis?a=3#key=k", async () => {
      const followUps = vi.fn(() => [{ cmd: "get_lap", args: { id: 9 } }]);
      connectEarly(window, firstAsks, followUps);
      await settle();
      const ws = FakeSocket.last!;
      ws.reply({ id: 2, ok: { personalBests: [] } });
      ws.reply({ id: 1, err: "Lap 3 not found" });
      await settle();
      expect(followUps).not.toHaveBeenCalled();
      expect(ws.sent).toHaveLength(2);
    }));

  it("an early ask the program refuses is refused to the page's ask, which then asks again on retry", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    const b = new SocketBridge("k", "main", "http://127.0.0.1:4000");
    b.askEarly("get_stats");
    await new Promise((r) => setTimeout(r, 5));
    const ws = FakeSocket.last!;
    ws.reply({ id: 1, err: "database is locked" });
    await expect(b.invoke("get_stats")).rejects.toThrow("database is locked");
    const retry = b.invoke("get_stats");
    await new Promise((r) => setTimeout(r, 5));
    expect(ws.sent.map((m) => JSON.parse(m).id)).toEqual([1, 2]);
    ws.reply({ id: 2, ok: 3 });
    await expect(retry).resolves.toBe(3);
  });

  it("fails pending commands when the connection drops", async () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    const b = new SocketBridge("k", "main", "http://127.0.0.1:4000");
    const a = b.invoke("get_status");
    await new Promise((r) => setTimeout(r, 5));
    FakeSocket.last!.close();
    await expect(a).rejects.toThrow("Connection to Velomark lost");
  });
});

describe("detectBridge", () => {
  afterEach(() => {
    resetBridgeForTests(undefined);
    delete window.__VELOMARK_BRIDGE__;
    window.history.replaceState(null, "", "/");
  });

  it("builds the bridge from the #key= fragment and removes the key from the address", () => {
    window.history.replaceState(null, "", "/sessions/4?x=1#key=abc123");
    resetBridgeForTests(undefined);
    const b = detectBridge(window);
    expect(b?.key).toBe("abc123");
    expect(window.location.href).not.toContain("abc123");
    expect(window.location.pathname + window.location.search).toBe("/sessions/4?x=1");
    expect(window.__VELOMARK_BRIDGE__).toBe(b);
  });

  it("uses an injected full bridge as it is", () => {
    const injected = { key: "z", invoke: vi.fn(), listen: vi.fn() };
    window.__VELOMARK_BRIDGE__ = injected;
    resetBridgeForTests(undefined);
    expect(detectBridge(window)).toBe(injected);
  });

  it("finds none in a plain browser", () => {
    resetBridgeForTests(undefined);
    expect(detectBridge(window)).toBeNull();
  });
});
