// A bare WebSocket client on a plain socket for the benchmarks: times a command until its whole
// answer frame has arrived, without a WebSocket library's own per-message work or any parsing.
import crypto from "node:crypto";
import net from "node:net";

/**
 * `rounds` get_lap round trips of one lap, after `warmup` untimed ones: {times (ms), bytes of the
 * last answer frame}. Node's first few dozen round trips in a process take 3-5 ms more than the
 * rest whatever the program does (a client in another language does not see it), so they are not
 * timed.
 */
export function rawGetLap(uiUrl, key, lapId, rounds, warmup = 100) {
  const u = new URL(uiUrl);
  const sock = net.connect(Number(u.port), u.hostname);
  sock.setNoDelay(true);
  const frame = (text) => {
    const p = Buffer.from(text);
    const mask = crypto.randomBytes(4);
    const body = Buffer.from(p.map((b, i) => b ^ mask[i & 3]));
    return Buffer.concat([Buffer.from([0x81, 0x80 | p.length]), mask, body]); // requests stay under 126 bytes
  };
  return new Promise((resolve, reject) => {
    // Received bytes wait in a list until what the front needs is there: joining on every chunk
    // would copy a large answer over and over, and time the client's copying with the program.
    let chunks = [];
    let held = 0;
    let need = 1;
    let upgraded = false;
    let t0 = 0n;
    let id = 0;
    const times = [];
    const ask = () => {
      t0 = process.hrtime.bigint();
      sock.write(frame(JSON.stringify({ id: ++id, cmd: "get_lap", args: { id: lapId } })));
    };
    /** The bytes of the next frame once all of them are held, or null (and how many are needed). */
    const nextFrame = (buf) => {
      if (buf.length < 2) return { need: 2 };
      let len = buf[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (buf.length < 4) return { need: 4 };
        len = buf.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (buf.length < 10) return { need: 10 };
        len = Number(buf.readBigUInt64BE(2));
        off = 10;
      }
      if (buf.length < off + len) return { need: off + len };
      return { payload: buf.subarray(off, off + len), rest: buf.subarray(off + len) };
    };
    sock.on("error", reject);
    sock.on("data", (d) => {
      chunks.push(d);
      held += d.length;
      if (held < need) return;
      let buf = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, held);
      if (!upgraded) {
        const end = buf.indexOf("\r\n\r\n");
        if (end < 0) {
          [chunks, need] = [[buf], held + 1];
          return;
        }
        buf = buf.subarray(end + 4);
        upgraded = true;
        sock.write(frame(JSON.stringify({ listen: "velomark://none" }))); // no events on this connection
        ask();
      }
      for (;;) {
        const f = nextFrame(buf);
        if (!f.payload) {
          [chunks, held, need] = [[buf], buf.length, f.need];
          return;
        }
        buf = f.rest;
        if (f.payload.subarray(0, 5).toString() !== '{"id"') continue;
        if (warmup > 0) warmup--;
        else times.push(Number(process.hrtime.bigint() - t0) / 1e6);
        if (times.length < rounds) ask();
        else {
          sock.destroy();
          resolve({ times, bytes: f.payload.length });
          return;
        }
      }
    });
    sock.write(
      `GET /bridge?key=${encodeURIComponent(key)}&window=main HTTP/1.1\r\nHost: ${u.host}\r\nOrigin: ${u.origin}\r\n` +
        `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString("base64")}\r\n` +
        "Sec-WebSocket-Version: 13\r\n\r\n",
    );
  });
}
