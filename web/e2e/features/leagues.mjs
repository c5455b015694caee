// Browser tests of the league pages with a linked account: every request goes through the
// program's cloud_request to the fake cloud, which refuses any token but the linked one.
import { LAPS, TRACK } from "../analysisSeed.mjs";
import { assert, bodyOf, circleEntry, linkedScenario, open, person, received, shot } from "../community.mjs";

const GAME = "forza_motorsport";
const ME = person("me", "Driver", "driver");
const leaguePath = (id) => `/leagues/${id}`;
const onLeague = (u) => /^\/leagues\/\d+$/.test(u.pathname);

const THURSDAY = {
  name: "Thursday Night F1",
  owner: true,
  invite: "k3x9q2",
  members: [ME, person("u-ann", "Ann Apex", "ann"), person("u-bob", "Bob Brake", "bob"), person("u-cy", "Cy Curb")],
  boards: [
    { game: GAME, track: TRACK, drivers: 4, record: { name: "Ann Apex", lapTimeMs: 63_785 } },
    { game: "f1_25", track: "Silverstone", drivers: 3, record: { name: "Driver", lapTimeMs: 88_412 } },
    { game: "acc", track: "Monza", drivers: 2, record: { name: "Bob Brake", lapTimeMs: 107_950 } },
  ],
  board: [
    circleEntry(1, 9101, 63_785, "Ann Apex", "ann"),
    circleEntry(2, 9102, 64_297, "Driver", "driver"),
    circleEntry(3, 9103, 64_980, "Bob Brake", "bob"),
    circleEntry(4, 9104, 66_020, "Cy Curb", null),
  ],
};

const failure = (status, body) => ({ status, headers: [["Content-Type", "text/plain"]], body });

const tests = [
  {
    name: "joining by a whole invite link or the bare code lands on the league; a member leaves without a question",
    async run(run, b, { cloud }) {
      const { page } = b;
      for (const [typed, code] of [
        ["http://h/join/abc/", "abc"],
        ["abc", "abc"],
      ]) {
        const before = (await cloud.requests()).length;
        const since = async () => (await cloud.requests()).slice(before);
        await open(b, run, "/leagues");
        await page.getByText("No leagues yet").waitFor();
        await page.getByLabel("Invite link").fill(typed);
        await page.getByRole("button", { name: "Join", exact: true }).click();
        await page.waitForURL(onLeague);
        const id = new URL(page.url()).pathname.split("/").pop();
        await page.getByRole("heading", { name: `League ${code}` }).waitFor();
        const joins = (await since()).filter((r) => r.path.startsWith("/api/invites/"));
        assert(joins.length === 1 && joins[0].method === "POST" && joins[0].target === `/api/invites/${code}`, `${typed}: ${joins.map((r) => r.target)}`);

        // A question would hold the page here; Leave goes straight back to the list.
        await page.getByTestId("leave").getByText("Leave", { exact: true }).click();
        await page.waitForURL((u) => u.pathname === "/leagues");
        await page.getByText("No leagues yet").waitFor();
        const deletes = (await since()).filter((r) => r.method === "DELETE");
        assert(deletes.length === 1 && deletes[0].target === `/api/leagues/${id}`, `deletes ${deletes.map((r) => r.target)}`);
      }
    },
  },
  {
    name: "a new league lands on its page; the owner's cancelled delete sends nothing, a confirmed one deletes",
    async run(run, b, { cloud }) {
      const { page } = b;
      await open(b, run, "/leagues");
      await page.getByText("No leagues yet").waitFor();
      await page.getByLabel("League name").fill("Thursday Night F1");
      await page.getByRole("button", { name: "Create", exact: true }).click();
      await page.waitForURL(onLeague);
      const id = new URL(page.url()).pathname.split("/").pop();
      await page.getByRole("heading", { name: "Thursday Night F1" }).waitFor();
      const [created] = await received(cloud, "POST", "/api/leagues");
      assert(JSON.stringify(bodyOf(created)) === '{"name":"Thursday Night F1"}', created.body);
      // The owner sees the invite link of the cloud's web app.
      await page.getByTestId("invite-link").getByText(new RegExp(`^${cloud.url}/join/inv\\d+$`)).waitFor();

      const remove = page.getByTestId("leave");
      assert((await remove.innerText()).trim() === "Delete league", await remove.innerText());
      await remove.click();
      await page.getByTestId("confirm").getByText("Delete this league for everyone?", { exact: true }).waitFor();
      await page.getByTestId("confirm-no").click();
      await page.getByTestId("confirm").waitFor({ state: "detached" });
      assert(onLeague(new URL(page.url())), `left the league page: ${page.url()}`);

      await remove.click();
      await page.getByTestId("confirm-yes").click();
      await page.waitForURL((u) => u.pathname === "/leagues");
      await page.getByText("No leagues yet").waitFor();
      const deletes = (await cloud.requests()).filter((r) => r.method === "DELETE");
      assert(deletes.length === 1 && deletes[0].target === `/api/leagues/${id}`, `deletes ${deletes.map((r) => r.target)}`);
    },
  },
  {
    name: "the owner's page: a failed New link or removal shows the cloud's text; the next try works",
    state: { leagues: [THURSDAY] },
    async run(run, b, { cloud, ids: [id] }) {
      const { page } = b;
      await open(b, run, leaguePath(id));
      const members = page.getByTestId("members");
      await members.getByText("Members (4)").waitFor();
      const link = page.getByTestId("invite-link");
      await link.getByText(`${cloud.url}/join/k3x9q2`, { exact: true }).waitFor();
      const rows = members.getByTestId("person-row");
      const owner = await rows.first().textContent();
      assert(owner.includes("Driver") && owner.includes("owner"), owner);
      // The owner can remove everyone but themselves.
      assert((await members.getByRole("button", { name: /^Remove .* from league$/ }).count()) === 3, "remove buttons");
      await page.getByTestId("league-circuits").getByTestId("circuit-row").first().waitFor();
      await shot(page, "league");

      const error = page.getByTestId("admin-error");
      const patches = () => received(cloud, "PATCH", `/api/leagues/${id}`);
      await cloud.script(`PATCH /api/leagues/${id}`, { status: 409, body: { error: "Someone else is changing this league" } });
      await page.getByRole("button", { name: "New link" }).click();
      await error.getByText("Someone else is changing this league", { exact: true }).waitFor();
      await shot(page, "league-error");
      assert((await link.innerText()) === `${cloud.url}/join/k3x9q2`, "a failed New link changed the link");
      await page.getByRole("button", { name: "New link" }).click();
      await link.getByText(new RegExp(`^${cloud.url}/join/inv\\d+$`)).waitFor();
      await error.waitFor({ state: "detached" });
      assert((await patches()).every((r) => JSON.stringify(bodyOf(r)) === '{"newInvite":true}'), "New link body");

      await cloud.script(`PATCH /api/leagues/${id}`, failure(503, "League service is down"));
      const bob = members.getByRole("button", { name: "Remove Bob Brake from league" });
      await bob.click();
      await error.getByText("League service is down", { exact: true }).waitFor();
      await members.getByText("Bob Brake").waitFor();
      await bob.click();
      await members.getByText("Members (3)").waitFor();
      assert((await members.getByText("Bob Brake").count()) === 0, "Bob is still listed");
      const sent = await patches();
      assert(sent.length === 4 && JSON.stringify(bodyOf(sent[3])) === '{"removeUserId":"u-bob"}', `removal body ${sent.at(-1)?.body}`);
    },
  },
  {
    name: "a league's circuit leads to its board, whose Compare links carry lg=<id>",
    state: { leagues: [THURSDAY] },
    async run(run, b, { cloud, ids: [id] }) {
      const { page } = b;
      await open(b, run, leaguePath(id));
      await page.getByTestId("league-circuits").getByTestId("circuit-row").first().click();
      await page.waitForURL((u) => u.pathname === leaguePath(id) && u.searchParams.get("game") === GAME && u.searchParams.get("track") === TRACK);
      const board = page.getByTestId("league-board");
      await board.getByTestId("board-row").first().waitFor();
      // The way back names the league once its board is loaded.
      await board.getByRole("link", { name: THURSDAY.name }).waitFor();
      const href = await board.getByTestId("board-row").nth(2).getByTestId("compare").getAttribute("href");
      const url = new URL(href, run.origin);
      assert(url.pathname === "/analysis" && url.searchParams.get("a") === String(LAPS.best), href);
      assert(url.searchParams.get("rb") === "9103" && url.searchParams.get("lg") === String(id) && !url.searchParams.has("fr"), href);
      const [asked] = await received(cloud, "GET", `/api/leagues/${id}/board`);
      assert(asked?.target === `/api/leagues/${id}/board?game=forza_motorsport&track=Recorded%20circuit`, asked?.target);
      await shot(page, "league-board");
    },
  },
];

export const scenarios = [linkedScenario("leagues", tests)];
