import { afterEach, describe, expect, it, vi } from "vitest";
import { copyText } from "./clipboard";

function setClipboard(value: unknown) {
  Object.defineProperty(navigator, "clipboard", { value, configurable: true });
}

describe("copyText", () => {
  afterEach(() => {
    setClipboard(undefined);
    Reflect.deleteProperty(document, "execCommand");
  });

  it("uses the clipboard interface when there is one", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    setClipboard({ writeText });
    expect(await copyText("Setup 1")).toBe(true);
    expect(writeText).toHaveBeenCalledWith("Setup 1");
  });

  it.each([
    ["missing", undefined],
    ["refusing", { writeText: () => Promise.reject(new Error("NotAllowedError")) }],
  ])("falls back to the copy command when the interface is %s, copying the text and leaving no element", async (_, clip) => {
    setClipboard(clip);
    let copied = "";
    const exec = vi.fn(() => {
      copied = document.querySelector("textarea")?.value ?? "";
      return true;
    });
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    expect(await copyText("AERO\nFront wing: 25")).toBe(true);
    expect(exec).toHaveBeenCalledWith("copy");
    expect(copied).toBe("AERO\nFront wing: 25");
    expect(document.querySelectorAll("textarea")).toHaveLength(0);
  });

  it("gives the focus back to the element that had it before the copy command", async () => {
    setClipboard(undefined);
    Object.defineProperty(document, "execCommand", { value: () => true, configurable: true });
    const button = document.createElement("button");
    document.body.appendChild(button);
    button.focus();
    expect(await copyText("x")).toBe(true);
    expect(document.activeElement).toBe(button);
    button.remove();
  });

  it("answers false when neither way copies", async () => {
    setClipboard(undefined);
    Object.defineProperty(document, "execCommand", { value: () => false, configurable: true });
    expect(await copyText("x")).toBe(false);
  });
});
