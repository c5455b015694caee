import { fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { CommunityCard } from "./CommunityCard";
import { readCommunity, type CommunitySetup } from "./model";

const NOW = Date.UTC(2026, 2, 18, 12);
const setup = { frontWing: 20, rearWing: 6 };

const entries: CommunitySetup[] = [
  {
    id: 7, title: "Low drag <i>quali</i>", author: { handle: "max v", displayName: "Max" }, car: "Red Bull",
    createdAt: NOW - 3 * 3_600_000, notes: "Tricky in T9", lapId: 42, lapTimeMs: 87_250, setup,
  },
  { id: 8, title: "Race", author: null, car: null, createdAt: NOW - 60_000, notes: null, lapTimeMs: 89_000, setup },
];

function show(list: CommunitySetup[], chosen: CommunitySetup | null = null, onCompare = vi.fn()) {
  render(
    <MemoryRouter>
      <CommunityCard entries={list} fastestMs={88_000} chosen={chosen} now={NOW} onCompare={onCompare} />
    </MemoryRouter>,
  );
  return onCompare;
}

describe("community setups", () => {
  it("shows authors, links, gaps to the fastest own setup and the text of titles as text", () => {
    show(entries);
    const rows = screen.getAllByRole("listitem");
    const first = within(rows[0]);
    expect(first.getByText("Low drag <i>quali</i>")).toBeTruthy();
    expect(first.getByRole("link", { name: "Max" }).getAttribute("href")).toBe("/drivers/max%20v");
    expect(first.getByRole("link", { name: "1:27.250" }).getAttribute("href")).toBe("/laps/42");
    expect(first.getByText("\u22120.750").className).toContain("text-good");
    expect(rows[0].textContent).toContain(" · Red Bull · 3h ago · Tricky in T9");
    const second = within(rows[1]);
    expect(second.getByText("Anonymous driver", { exact: false })).toBeTruthy();
    expect(second.queryByRole("link")).toBeNull();
    expect(second.getByText("+1.000").className).not.toContain("text-good");
  });

  it("marks the chosen entry and hands clicks on", () => {
    const onCompare = show(entries, entries[1]);
    expect(screen.getAllByRole("button", { name: "Comparing" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));
    expect(onCompare).toHaveBeenCalledWith(entries[0]);
  });

  it("says so when nobody shared a setup", () => {
    show([]);
    expect(screen.getByText("Nobody has shared a setup for this circuit yet.")).toBeTruthy();
  });

  it.each([
    [{ error: "nope" }, null],
    [[{ id: 1, title: "x", setup: null }, { ...entries[0] }], 1],
  ])("reads only list answers with setups: %o", (answer, n) => {
    const read = readCommunity(answer);
    expect(read === null ? null : read.length).toBe(n);
  });
});
