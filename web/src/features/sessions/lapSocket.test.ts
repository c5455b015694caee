import { afterEach, describe, expect, it, vi } from "vitest";
import { LapSocket, SocketLost } from "./lapSocket";

/** A WebSocket the test drives: it records what is sent and delivers what the test says. */
class TestSocket {
  static last: TestSocket;
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  sent: { id: number; cmd: string; args: unknown }[] = [];
  constructor(readonly url: string) {
    TestSocket.last = this;
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  deliver(data: unknown) {
    this.onmessage?.({ data });
  }
}

describe("the lap worker's own connection", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("answers each command by its id, carries the program's error text and skips what is not an answer", async () => {
    vi.stubGlobal("WebSocket", TestSocket);
    const socket = new LapSocket("ws://program/bridge?key=k");
    const ws = TestSocket.last;
    expect(ws.url).toBe("ws://program/bridge?key=k");
    ws.onopen!();
    const a = socket.invoke("get_lap", { id: 4 });
    const b = socket.invoke("get_lap", { id: 5 });
    await vi.waitFor(() => expect(ws.sent).toHaveLength(2));
    expect(ws.sent[0]).toMatchObject({ cmd: "get_lap", args: { id: 4 } });
    for (const junk of ["not json", "null", '{"event":"lap","payload":{}}', '{"id":99,"ok":1}', new ArrayBuffer(2)]) ws.deliver(junk);
    ws.deliver(JSON.stringify({ id: ws.sent[1].id, err: "Lap 5 not found" }));
    ws.deliver(JSON.stringify({ id: ws.sent[0].id, ok: { lap: { id: 4 } } }));
    await expect(a).resolves.toEqual({ lap: { id: 4 } });
    await expect(b).rejects.toThrow("Lap 5 not found");
    await expect(b).rejects.not.toBeInstanceOf(SocketLost);
  });

  it.each([
    ["never opens", false],
    ["closes with commands waiting", true],
  ])("fails every command with SocketLost when the connection %s", async (_, opened) => {
    vi.stubGlobal("WebSocket", TestSocket);
    const socket = new LapSocket("ws://program/bridge?key=k");
    const ws = TestSocket.last;
    if (opened) ws.onopen!();
    const waiting = socket.invoke("get_lap", { id: 1 });
    if (opened) await vi.waitFor(() => expect(ws.sent).toHaveLength(1));
    ws.onclose!();
    await expect(waiting).rejects.toBeInstanceOf(SocketLost);
    await expect(socket.invoke("get_lap", { id: 2 })).rejects.toBeInstanceOf(SocketLost);
  });
});
