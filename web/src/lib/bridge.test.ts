import { describe, expect, it } from "vitest";
import { keyFromHash, windowLabelFor } from "./bridge";

describe("keyFromHash", () => {
  it.each([
    ["#key=abc", "abc"],
    ["#key=a%2Bb&x=1", "a+b"],
    ["#x=1&key=zz", "zz"],
    ["#key=", null],
    ["", null],
    ["#other=1", null],
  ])("%s -> %s", (hash, want) => {
    expect(keyFromHash(hash)).toBe(want);
  });
});

describe("windowLabelFor", () => {
  it("names the HUD window overlay and every other page main", () => {
    expect(windowLabelFor("/overlay")).toBe("overlay");
    expect(windowLabelFor("/")).toBe("main");
    expect(windowLabelFor("/sessions/3")).toBe("main");
  });
});
