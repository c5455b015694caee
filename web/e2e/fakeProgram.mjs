// A stand-in for `velomark` in browser mode, speaking the same bridge protocol:
// serves web/dist on 127.0.0.1, answers commands over /bridge?key=KEY&window=LABEL,
// binds the configured UDP ports, counts packets and emits velomark://status every second.
// The browser tests run against it to check the page's side of the protocol; the
// program itself is tested by the same suite when it is built.
//
// Configuration: $XDG_DATA_HOME/velomark-fake.json = { ports: [..], sessions: [..], laps: [..] }
// (sessions and laps in the program's answer shapes).
//
// The answers come from the page's own fake program (src/lib/fakeProgram.ts, which
// demo mode and the unit tests use too), bundled for Node on start.
import { randomBytes } from "node:crypto";
import dgram from "node:dgram";
import { readFileSync, existsSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { WebSocketServer } from "ws";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, "../dist");
const dataHome = process.env.XDG_DATA_HOME ?? "/tmp";
const configPath = path.join(dataHome, "velomark-fake.json");
const config = existsSync(configPath) ? JSON.parse(readFileSync(configPath, "utf8")) : {};
const ports = config.ports ?? [20777, 5300];
const sessions = config.sessions ?? [];
const laps = config.laps ?? [];
const key = randomBytes(32).toString("hex");

const bundle = await build({
  entryPoints: [path.resolve(here, "../src/lib/fakeProgram.ts")],
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
  logLevel: "silent",
});
const { CommandError, fakeProgram } = await import(
  `data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString("base64")}`
);

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

function findFile(p) {
  const tries = [p, p + ".html", p.replace(/\/$/, "") + "/index.html", "/index.html"];
  for (const t of tries) {
    const full = path.join(dist, t);
    if (full.startsWith(dist) && existsSync(full) && statSync(full).isFile()) return full;
  }
  return null;
}

// Status kept like the program's listener status.
const status = {
  ports,
  bound: [],
  errors: [],
  game: null,
  adapter: null,
  packetsPerSec: 0,
  lastPacketAt: null,
  sessionId: null,
  lapsRecorded: 0,
  currentLapSamples: 0,
  framesPerSec: 0,
  unrecognizedPerSec: 0,
  lastUnrecognized: null,
  probe: null,
  recorderLog: [],
  capturePath: null,
  capturePackets: 0,
};
let packets = 0;
let frames = 0;
let unrecognized = 0;
for (const port of ports) {
  const sock = dgram.createSocket("udp4");
  sock.on("error", (e) => status.errors.push(`Port ${port}: ${e.message} (retrying)`));
  sock.on("message", (msg) => {
    packets++;
    status.lastPacketAt = Date.now();
    // Forza "Data Out" Dash packets are 311 bytes, Horizon ones 324.
    if (msg.length === 311 || msg.length === 324) {
      frames++;
      status.game = msg.length === 324 ? "forza_horizon" : "forza_motorsport";
      status.adapter = "Forza Horizon 4/5/6 & Forza Motorsport (Data Out)";
    } else unrecognized++;
  });
  sock.bind(port, "127.0.0.1", () => {
    status.bound = [...status.bound, port].sort((a, b) => a - b);
  });
}

const program = fakeProgram(
  {
    get_status: () => status,
    get_settings: () => ({ udpPorts: ports, dataDir: dataHome, closeToTray: true }),
    shell_version: () => "0.0.0-fake",
  },
  { sessions, laps },
);

async function answer(msg) {
  try {
    return { id: msg.id, ok: await program.answer(msg.cmd, msg.args ?? {}) };
  } catch (e) {
    if (!(e instanceof CommandError)) throw e;
    return { id: msg.id, err: e.message };
  }
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const file = findFile(decodeURIComponent(url.pathname));
  if (!file) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});

const clients = new Set();
const wss = new WebSocketServer({ noServer: true });
server.on("upgrade", (req, socket, head) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const self = `127.0.0.1:${server.address().port}`;
  const origin = req.headers.origin;
  const okOrigin = !origin || origin === `http://${self}`;
  if (url.pathname !== "/bridge" || url.searchParams.get("key") !== key || req.headers.host !== self || !okOrigin) {
    socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    clients.add(ws);
    ws.on("close", () => clients.delete(ws));
    ws.on("message", (data) => {
      let msg;
      try {
        msg = JSON.parse(String(data));
      } catch {
        return;
      }
      void answer(msg).then((reply) => ws.send(JSON.stringify(reply)));
    });
  });
});

setInterval(() => {
  status.packetsPerSec = packets;
  status.framesPerSec = frames;
  if (packets === 0) {
    status.game = null;
    status.adapter = null;
  }
  status.unrecognizedPerSec = unrecognized;
  packets = 0;
  frames = 0;
  unrecognized = 0;
  const text = JSON.stringify({ event: "velomark://status", payload: status });
  for (const ws of clients) ws.send(text);
}, 1000);

server.listen(0, "127.0.0.1", () => {
  console.log(`Velomark UI: http://127.0.0.1:${server.address().port}/#key=${key}`);
});
process.on("SIGTERM", () => process.exit(0));
