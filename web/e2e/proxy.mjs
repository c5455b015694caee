// A TCP relay in front of the program for the browser tests: the page talks to the relay's port,
// which can go away and come back at the same address, as a program that stops answering and
// returns would. The program accepts only requests that name its own address, so the relay
// writes the program's port where the page wrote the relay's.
import net from "node:net";

export async function startRelay(targetPort) {
  const sockets = new Set();
  let port = 0;
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, "127.0.0.1");
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on("close", () => sockets.delete(s));
      s.on("error", () => undefined);
    }
    const from = `127.0.0.1:${port}`;
    const to = `127.0.0.1:${targetPort}`;
    client.on("data", (d) => upstream.write(Buffer.from(d.toString("latin1").replaceAll(from, to), "latin1")));
    upstream.on("data", (d) => client.write(d));
    client.on("close", () => upstream.destroy());
    upstream.on("close", () => client.destroy());
  });
  const listen = () => new Promise((resolve, reject) => server.listen(port, "127.0.0.1", resolve).once("error", reject));
  await listen();
  port = server.address().port;
  return {
    origin: `http://127.0.0.1:${port}`,
    /** Refuses new connections and drops the open ones. */
    async down() {
      const closed = new Promise((r) => server.close(r));
      for (const s of sockets) s.destroy();
      await closed;
    },
    /** Listens again on the same port. */
    up: listen,
    async stop() {
      if (server.listening) await this.down();
    },
  };
}
