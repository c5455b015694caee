// The lap worker's own connection to the program, opened with the page's address and key: the laps'
// megabytes of answers then arrive on the worker's thread and never wait for the page's.

/** The connection could not be opened or was lost: the page fetches the laps instead. */
export class SocketLost extends Error {
  constructor() {
    super("The lap reader's connection to Velomark was lost");
    this.name = "SocketLost";
  }
}

interface Waiting {
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
}

/** Commands over one WebSocket; once it closes, every command fails with SocketLost. */
export class LapSocket {
  private readonly open: Promise<WebSocket>;
  private nextId = 1;
  private closed = false;
  private readonly waiting = new Map<number, Waiting>();

  constructor(url: string) {
    this.open = new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve(ws);
      ws.onmessage = (ev) => this.onMessage(ev.data);
      ws.onclose = () => {
        this.closed = true;
        for (const w of this.waiting.values()) w.reject(new SocketLost());
        this.waiting.clear();
        reject(new SocketLost());
      };
    });
    this.open.catch(() => undefined);
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const ws = await this.open;
    if (this.closed) throw new SocketLost();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      ws.send(JSON.stringify({ id, cmd, args }));
    });
  }

  private onMessage(data: unknown) {
    if (typeof data !== "string") return;
    let msg: { id?: unknown; ok?: unknown; err?: unknown };
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== "object" || typeof msg.id !== "number") return;
    const w = this.waiting.get(msg.id);
    if (!w) return;
    this.waiting.delete(msg.id);
    if ("err" in msg) w.reject(new Error(typeof msg.err === "string" ? msg.err : String(msg.err)));
    else w.resolve(msg.ok ?? null);
  }
}
