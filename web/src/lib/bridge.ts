// The bridge between the page and the program: commands go out as
// {id, cmd, args} and come back as {id, ok} or {id, err}; events arrive as
// {event, payload}. The native window gets a bridge object injected as
// window.__VELOMARK_BRIDGE__; in a plain browser the page builds the same
// object from the "#key=" fragment that the program prints.
import { reportConnected, reportConnectionLost } from "./connection";

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Bridge {
  key: string;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The answer as the JSON text it came in, unread, for another thread to read. */
  invokeText?(cmd: string, args?: Record<string, unknown>): Promise<string>;
  listen(event: string, handler: EventHandler): Unlisten;
}

/** What a shell may inject: a full bridge, or only its key and window label. */
export interface InjectedBridge {
  key: string;
  label?: string;
  invoke?: Bridge["invoke"];
  listen?: Bridge["listen"];
}

declare global {
  interface Window {
    __VELOMARK_BRIDGE__?: InjectedBridge;
  }
}

export class CommandRejected extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CommandRejected";
  }
}

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
  /** Answered with the text of the value, unread. */
  asText?: boolean;
}

// The program writes an answer as {"id":N,"ok":VALUE} with nothing around the value.
const TEXT_ANSWER = /^\{"id":(\d+),"ok":/;

/** How long an early answer waits, once it has come, for the page to ask for it. */
export const EARLY_KEEP_MS = 5000;

/** A command the page asks for before its own code has run. */
export interface EarlyAsk {
  cmd: string;
  args: Record<string, unknown>;
}

const askKey = (cmd: string, args: Record<string, unknown>) => `${cmd} ${JSON.stringify(args)}`;

/** A bridge over one WebSocket to /bridge, reconnecting while the page lives. */
export class SocketBridge implements Bridge {
  readonly key: string;
  private readonly url: string;
  private ws: WebSocket | null = null;
  private open: Promise<WebSocket> | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<string, Set<EventHandler>>();
  private retryMs = 250;
  // Answers asked for early, each taken by the first ask of the same command and arguments.
  private early = new Map<string, Promise<unknown>>();

  constructor(key: string, label: string, origin: string) {
    this.key = key;
    const wsOrigin = origin.replace(/^http/, "ws");
    this.url = `${wsOrigin}/bridge?key=${encodeURIComponent(key)}&window=${encodeURIComponent(label)}`;
  }

  private connect(): Promise<WebSocket> {
    if (this.open) return this.open;
    this.open = new Promise<WebSocket>((resolve, reject) => {
      const ws = new WebSocket(this.url);
      ws.onopen = () => {
        this.ws = ws;
        this.retryMs = 250;
        reportConnected();
        // Tell the program which events this page wants; it sends only those.
        for (const event of this.handlers.keys()) this.sendListen(ws, "listen", event);
        resolve(ws);
      };
      ws.onmessage = (ev) => this.onMessage(ev.data);
      ws.onerror = () => {
        /* onclose follows */
      };
      ws.onclose = () => {
        const wasOpen = this.ws === ws;
        this.ws = null;
        this.open = null;
        for (const p of this.pending.values()) p.reject(new CommandRejected("Connection to Velomark lost"));
        this.pending.clear();
        if (!wasOpen) reject(new CommandRejected("Cannot connect to Velomark"));
        reportConnectionLost();
        // Keep the event stream alive: reconnect while someone listens.
        if (this.handlers.size > 0) {
          const wait = this.retryMs;
          this.retryMs = Math.min(this.retryMs * 2, 5000);
          setTimeout(() => {
            this.connect().catch(() => undefined);
          }, wait);
        }
      };
    });
    return this.open;
  }

  private onMessage(data: unknown) {
    if (typeof data !== "string") return;
    if (this.answerAsText(data)) return;
    let msg: { id?: unknown; ok?: unknown; err?: unknown; event?: unknown; payload?: unknown };
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== "object") return;
    if (typeof msg.event === "string") {
      const set = this.handlers.get(msg.event);
      if (set) for (const h of [...set]) {
        try {
          h(msg.payload);
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
      return;
    }
    if (typeof msg.id !== "number") return;
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ("err" in msg) p.reject(new CommandRejected(typeof msg.err === "string" ? msg.err : String(msg.err)));
    else p.resolve(msg.ok === undefined ? null : msg.ok);
  }

  /** Hands a text answer over without reading it; false for every other message. */
  private answerAsText(data: string): boolean {
    const head = TEXT_ANSWER.exec(data);
    if (!head || !data.endsWith("}")) return false;
    const id = Number(head[1]);
    const p = this.pending.get(id);
    if (!p?.asText) return false;
    this.pending.delete(id);
    p.resolve(data.slice(head[0].length, -1));
    return true;
  }

  /** Starts connecting without asking anything; a failure shows on the first command. */
  warm(): void {
    this.connect().catch(() => undefined);
  }

  /**
   * Asks now, for the page's first ask of the same reading command and arguments to take. The
   * answer, for whoever else waits on it.
   */
  askEarly(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const key = askKey(cmd, args);
    const asked = this.early.get(key);
    if (asked) return asked;
    const answer = this.send<unknown>(cmd, args, false);
    this.early.set(key, answer);
    // Not taken soon after it came: a later ask gets a fresh answer.
    const forget = () =>
      setTimeout(() => {
        if (this.early.get(key) === answer) this.early.delete(key);
      }, EARLY_KEEP_MS);
    answer.then(forget, forget);
    return answer;
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const key = askKey(cmd, args);
    const early = this.early.get(key);
    if (early) {
      this.early.delete(key);
      return early as Promise<T>;
    }
    return this.send<T>(cmd, args, false);
  }

  invokeText(cmd: string, args: Record<string, unknown> = {}): Promise<string> {
    return this.send<string>(cmd, args, true);
  }

  private async send<T>(cmd: string, args: Record<string, unknown>, asText: boolean): Promise<T> {
    const ws = await this.connect();
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject, asText });
      try {
        ws.send(JSON.stringify({ id, cmd, args }));
      } catch (e) {
        this.pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
  }

  private sendListen(ws: WebSocket, change: "listen" | "unlisten", event: string) {
    try {
      ws.send(JSON.stringify({ [change]: event }));
    } catch {
      /* the socket is closing; the next connection repeats what is listened to */
    }
  }

  listen(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      if (this.ws) this.sendListen(this.ws, "listen", event);
    }
    set.add(handler);
    this.connect().catch(() => undefined);
    return () => {
      const s = this.handlers.get(event);
      if (!s || !s.delete(handler)) return;
      if (s.size === 0) {
        this.handlers.delete(event);
        if (this.ws) this.sendListen(this.ws, "unlisten", event);
      }
    };
  }
}

/** The window label: the HUD page runs in the "overlay" window. */
export function windowLabelFor(pathname: string): string {
  return pathname === "/overlay" || pathname.startsWith("/overlay/") ? "overlay" : "main";
}

/** Reads "key=..." from an address fragment; null when absent or empty. */
export function keyFromHash(hash: string): string | null {
  const h = hash.startsWith("#") ? hash.slice(1) : hash;
  for (const part of h.split("&")) {
    const [k, v] = part.split("=", 2);
    if (k === "key" && v) {
      try {
        return decodeURIComponent(v);
      } catch {
        return null;
      }
    }
  }
  return null;
}

/** Removes the key from the address bar so it is not kept in history or shown. */
export function stripKeyFromAddress(win: Window) {
  const h = win.location.hash.replace(/^#/, "");
  const rest = h.split("&").filter((p) => !p.startsWith("key="));
  const url = win.location.pathname + win.location.search + (rest.length && rest[0] ? "#" + rest.join("&") : "");
  win.history.replaceState(win.history.state, "", url);
}

let detected: Bridge | null | undefined;
// The key came from the address fragment (a browser), not from the shell.
let keyFromAddress = false;

/**
 * Finds the bridge once per page load: the injected one, else one built from
 * the address fragment. Null means there is no program behind the page.
 */
export function detectBridge(win: Window = window): Bridge | null {
  if (detected !== undefined) return detected;
  const injected = win.__VELOMARK_BRIDGE__;
  const label = windowLabelFor(win.location.pathname);
  if (injected && typeof injected.key === "string" && injected.key) {
    if (typeof injected.invoke === "function" && typeof injected.listen === "function") {
      detected = injected as Bridge;
    } else {
      detected = new SocketBridge(injected.key, injected.label ?? label, win.location.origin);
    }
    return detected;
  }
  const key = keyFromHash(win.location.hash);
  if (key) {
    const bridge = new SocketBridge(key, label, win.location.origin);
    win.__VELOMARK_BRIDGE__ = bridge;
    stripKeyFromAddress(win);
    keyFromAddress = true;
    detected = bridge;
    return detected;
  }
  detected = null;
  return null;
}

/**
 * Opens the connection to the program now, and sends `asks` at once: the page's first answers
 * then travel while its code is still arriving, instead of after it has run. Once all of them have
 * answered, `followUps` names what the page will ask for next from those answers, which is asked
 * for at once too.
 */
export function connectEarly(win: Window = window, asks: EarlyAsk[] = [], followUps?: (answers: unknown[]) => EarlyAsk[]): void {
  const bridge = detectBridge(win);
  if (!(bridge instanceof SocketBridge)) return;
  bridge.warm();
  const answers = asks.map((a) => bridge.askEarly(a.cmd, a.args));
  if (!followUps || asks.length === 0) return;
  Promise.all(answers)
    .then((all) => {
      for (const a of followUps(all)) void bridge.askEarly(a.cmd, a.args);
    })
    // A refused first ask is the page's to show; nothing follows it.
    .catch(() => undefined);
}

/**
 * Loads the page again. A browser page took its key from the address and removed it there, so
 * the key goes back into the fragment first; without it the page would come back in demo mode.
 */
export function reloadPage(win: Window = window) {
  if (keyFromAddress && detected) {
    const { pathname, search } = win.location;
    win.history.replaceState(win.history.state, "", `${pathname}${search}#key=${encodeURIComponent(detected.key)}`);
  }
  win.location.reload();
}

/** For tests: forget the detected bridge. */
export function resetBridgeForTests(bridge?: Bridge | null) {
  detected = bridge;
  keyFromAddress = false;
}
