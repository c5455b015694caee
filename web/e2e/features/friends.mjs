// Browser tests of the friends page with a linked account: every request goes through the
// program's cloud_request to the fake cloud, which refuses any token but the linked one.
import { LAPS, TRACK } from "../analysisSeed.mjs";
import { LINKED_TOKEN } from "../fakeCloud.mjs";
import { assert, bodyOf, circleEntry, linkedScenario, open, person, received, shot } from "../community.mjs";

const GAME = "forza_motorsport";
const ANN = person("u-ann", "Ann Apex", "ann");
const SPEEDY = person("u-speedy", "Speedy", "speedy");

const tests = [
  {
    name: "adding ' @Speedy ' sends the bare handle; 'accepted' makes friends, anything else sends a request",
    state: { incoming: [SPEEDY] },
    async run(run, b, { cloud }) {
      const { page } = b;
      await open(b, run, "/friends");
      await page.getByTestId("requests").getByText("Speedy", { exact: true }).waitFor();
      const field = page.getByLabel("Friend's handle");
      const message = page.getByTestId("friend-message");
      const friendList = page.getByTestId("friend-list");
      // Speedy asked first, so the cloud answers "accepted"; Rookie gets a request.
      for (const [typed, sent, shown] of [
        [" @Speedy ", "speedy", "You're now friends."],
        ["Rookie", "rookie", "Request sent."],
      ]) {
        await field.fill(typed);
        await page.getByRole("button", { name: "Add", exact: true }).click();
        await message.getByText(shown, { exact: true }).waitFor();
        assert((await field.inputValue()) === "", `the field keeps ${await field.inputValue()}`);
        const posts = await received(cloud, "POST", "/api/friends");
        const last = posts.at(-1);
        assert(JSON.stringify(bodyOf(last)) === JSON.stringify({ handle: sent }), `sent ${last.body}`);
        assert(last.headers.includes(`Authorization: Bearer ${LINKED_TOKEN}`), `headers ${last.headers}`);
      }
      // Both changes were read back: Speedy is a friend, Rookie pending.
      await friendList.getByTestId("person-row").filter({ hasText: "Speedy" }).getByRole("button", { name: "Remove friend" }).waitFor();
      await friendList.getByTestId("person-row").filter({ hasText: "rookie" }).getByText("pending").waitFor();
      assert((await page.getByTestId("requests").count()) === 0, "the answered request is still listed");
      assert((await friendList.innerText()).includes("Friends (1)"), await friendList.innerText());

      // A refusal shows the cloud's text and keeps what was typed.
      await field.fill("nobody");
      await field.press("Enter");
      await message.getByText("No driver with that handle", { exact: true }).waitFor();
      assert((await field.inputValue()) === "nobody", "the refused handle was cleared");
      assert((await message.getAttribute("class")).includes("cm-error"), "a refusal not shown as an error");
    },
  },
  {
    name: "Remove friend asks first and sends DELETE only on yes",
    state: { friends: [person("u/ann", ANN.name, ANN.handle)] },
    async run(run, b, { cloud }) {
      const { page } = b;
      await open(b, run, "/friends");
      const remove = page.getByTestId("friend-list").getByRole("button", { name: "Remove friend" });
      const dialog = page.getByTestId("confirm");
      await remove.click();
      await dialog.getByText("Remove Ann Apex as a friend?", { exact: true }).waitFor();
      await shot(page, "friends-confirm");
      await page.getByTestId("confirm-no").click();
      await dialog.waitFor({ state: "detached" });
      await page.getByTestId("friend-list").getByText("Ann Apex").waitFor();

      await remove.click();
      await page.getByTestId("confirm-yes").click();
      await page.getByText("No friends yet").waitFor();
      // One DELETE, from the yes: the cancelled question sent none. The id is one path segment.
      const deletes = (await cloud.requests()).filter((r) => r.method === "DELETE");
      assert(deletes.length === 1 && deletes[0].target === "/api/friends/u%2Fann", `deletes ${deletes.map((r) => r.target)}`);
    },
  },
  {
    name: "a request is accepted or declined with one click",
    state: { incoming: [person(7, "Seven"), SPEEDY] },
    async run(run, b, { cloud }) {
      const { page } = b;
      await open(b, run, "/friends");
      const requests = page.getByTestId("requests");
      await requests.getByText("Requests (2)").waitFor();
      await requests.getByTestId("person-row").filter({ hasText: "Seven" }).getByRole("button", { name: "Accept" }).click();
      await page.getByTestId("friend-list").getByText("Seven").waitFor();
      await requests.getByTestId("person-row").filter({ hasText: "Speedy" }).getByRole("button", { name: "Decline" }).click();
      await requests.waitFor({ state: "detached" });
      const sent = (await cloud.requests()).filter((r) => r.method !== "GET" && r.path.startsWith("/api/friends"));
      const seen = sent.map((r) => `${r.method} ${r.target}`).join(", ");
      assert(seen === "POST /api/friends/7, DELETE /api/friends/u-speedy", seen);
      assert((await page.getByTestId("confirm").count()) === 0, "declining asked a question");
    },
  },
  {
    name: "the circuits lead to the friends' board, whose Compare links carry fr=1",
    state: {
      friends: [ANN, person("u-bob", "Bob Brake", "bob"), person("u-cy", "Cy Curb")],
      incoming: [SPEEDY],
      outgoing: [person("u-rook", "Rookie", "rookie")],
      boards: [
        { game: GAME, track: TRACK, drivers: 3, record: { name: "Ann Apex", lapTimeMs: 63_785 } },
        { game: "f1_25", track: "Monza", drivers: 1, record: { name: "Bob Brake", lapTimeMs: 80_100 } },
        { game: "acc", track: "Spa-Francorchamps", drivers: 2, record: { name: "Cy Curb", lapTimeMs: 137_400 } },
      ],
      friendBoard: [
        circleEntry(1, 9001, 63_785, "Ann Apex", "ann"),
        circleEntry(2, 9002, 64_297, "Driver", "driver"),
        circleEntry(3, 9003, 65_010, "Cy Curb", null),
      ],
    },
    async run(run, b, { cloud }) {
      const { page } = b;
      await open(b, run, "/friends");
      const rows = page.getByTestId("friend-circuits").getByTestId("circuit-row");
      await rows.first().waitFor();
      assert((await rows.count()) === 3, `${await rows.count()} circuits`);
      const first = await rows.first().innerText();
      assert(first.includes("Ann Apex · 3 drivers") && first.includes("1:03.785"), first);
      assert((await rows.nth(1).innerText()).includes("Bob Brake · 1 driver\n"), await rows.nth(1).innerText());
      await page.getByText("Your handle is @driver.").waitFor();
      await shot(page, "friends");

      await rows.first().click();
      await page.waitForURL((u) => u.pathname === "/friends" && u.searchParams.get("game") === GAME && u.searchParams.get("track") === TRACK);
      const board = page.getByTestId("board-row");
      await board.first().waitFor();
      const gaps = await page.getByTestId("gap").allInnerTexts();
      assert(JSON.stringify(gaps) === JSON.stringify(["\u2014", "+0.512", "+1.225"]), `gaps ${gaps}`);
      // Names link to a profile only when the entry has a handle.
      assert((await board.nth(2).getByRole("link", { name: "Cy Curb" }).count()) === 0, "a name without a handle is a link");
      const href = await board.nth(1).getByTestId("compare").getAttribute("href");
      const url = new URL(href, run.origin);
      assert(url.pathname === "/analysis", href);
      assert(url.searchParams.get("a") === String(LAPS.best) && url.searchParams.get("rb") === "9002" && url.searchParams.get("fr") === "1", href);
      assert(!url.searchParams.has("lg"), href);
      const asked = await received(cloud, "GET", "/api/friends/board");
      assert(asked.length >= 1 && asked[0].target === "/api/friends/board?game=forza_motorsport&track=Recorded%20circuit", asked[0]?.target);
      await shot(page, "friends-board");

      await page.getByTestId("friends-board").getByRole("link", { name: "Friends" }).click();
      await page.waitForURL((u) => u.pathname === "/friends" && u.search === "");
      await page.getByTestId("friend-circuits").waitFor();
    },
  },
];

export const scenarios = [linkedScenario("friends", tests)];
