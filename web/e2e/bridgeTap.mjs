// Stands between the page and the real program's bridge socket, so a test can hold back or
// refuse the answer to chosen commands while everything else passes unchanged.
export async function tapBridge(page) {
  const rules = []; // {match(msg), mode: "hold" | "refuse", text, held: []}
  const sent = [];
  await page.routeWebSocket(/\/bridge\?/, (ws) => {
    const server = ws.connectToServer();
    const asked = new Map(); // id -> the rule that applies to its answer
    ws.onMessage((m) => {
      try {
        const msg = JSON.parse(String(m));
        if (typeof msg.cmd === "string") {
          sent.push(msg);
          const rule = rules.find((r) => r.match(msg));
          if (rule) asked.set(msg.id, rule);
        }
      } catch {
        /* not JSON: passed on as it is */
      }
      server.send(m);
    });
    server.onMessage((m) => {
      let msg = null;
      try {
        msg = JSON.parse(String(m));
      } catch {
        /* passed on */
      }
      const rule = msg && typeof msg.id === "number" ? asked.get(msg.id) : undefined;
      if (!rule) return ws.send(m);
      asked.delete(msg.id);
      if (rule.mode === "refuse") return ws.send(JSON.stringify({ id: msg.id, err: rule.text }));
      rule.held.push(() => ws.send(m));
    });
  });
  return {
    sent,
    /** Holds the answers of the matching commands until release() is called. */
    hold(match) {
      const rule = { match, mode: "hold", held: [] };
      rules.push(rule);
      return {
        count: () => rule.held.length,
        release() {
          rules.splice(rules.indexOf(rule), 1);
          for (const send of rule.held.splice(0)) send();
        },
      };
    },
    /** Answers the matching commands with this error text instead of the program's answer. */
    refuse(match, text) {
      rules.push({ match, mode: "refuse", text, held: [] });
    },
  };
}
