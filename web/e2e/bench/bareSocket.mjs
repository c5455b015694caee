// A bare WebSocket client on a plain socket for the benchmarks: times a command until its whole
// answer frame has arrived, without a WebSocket library's own per-message work or any parsing.
import crypto from "node:crypto";
import net from "node:net";

/** `rounds` get_lap round trips of one lap: {times (ms), bytes of the last answer frame}. */
export function rawGetLap(uiUrl, key, lapId, rounds) {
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
    let buf = Buffer.alloc(0);
    let upgraded = false;
    let t0 = 0n;
    let id = 0;
    const times = [];
    const ask = () => {
      t0 = process.hrtime.bigint();
      sock.write(frame(JSON.stringify({ id: ++id, cmd: "get_lap", args: { id: lapId } })));
    };
    sock.on("error", reject);
    sock.on("data", (d) => {
      buf = Buffer.concat([buf, d]);
      if (!upgraded) {
        const end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        buf = buf.subarray(end + 4);
        upgraded = true;
        sock.write(frame(JSON.stringify({ listen: "velomark://none" }))); // no events on this connection
        ask();
      }
      while (buf.length >= 2) {
        let len = buf[1] & 0x7f;
        let off = 2;
        if (len === 126) {
          if (buf.length < 4) return;
          len = buf.readUInt16BE(2);
          off = 4;
        } else if (len === 127) {
          if (buf.length < 10) return;
          len = Number(buf.readBigUInt64BE(2));
          off = 10;
        }
        if (buf.length < off + len) return;
        const isAnswer = buf.subarray(off, off + 5).toString() === '{"id"';
        buf = buf.subarray(off + len);
        if (!isAnswer) continue;
        times.push(Number(process.hrtime.bigint() - t0) / 1e6);
        if (times.length < rounds) ask();
        else {
          sock.destroy();
          resolve({ times, bytes: len });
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
