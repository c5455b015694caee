import { describe, expect, it } from "vitest";
import { searchFlag, searchMode, searchNumber, searchRedirect, searchText } from "./search";

describe("search parameters", () => {
  it.each([
    ["12", 12],
    ["1.5", 1.5],
    ["", undefined],
    ["abc", undefined],
    [null, undefined],
  ])("number %s → %s", (v, want) => expect(searchNumber(v)).toBe(want));

  it.each([
    ["true", true],
    ["1", true],
    ["yes", undefined],
    ["0", undefined],
    [null, undefined],
  ])("flag %s → %s", (v, want) => expect(searchFlag(v)).toBe(want));

  it.each([
    ["/sessions", "/sessions"],
    ["//evil.example", undefined],
    ["/\\evil.example", undefined],
    ["/a\\b", "/a\\b"],
    ["/", "/"],
    ["https://evil.example", undefined],
    [null, undefined],
  ])("redirect %s → %s", (v, want) => expect(searchRedirect(v)).toBe(want));

  it("texts must be non-empty and mode only 'up'", () => {
    expect(searchText("")).toBeUndefined();
    expect(searchText("Monza")).toBe("Monza");
    expect(searchMode("up")).toBe("up");
    expect(searchMode("down")).toBeUndefined();
  });
});
