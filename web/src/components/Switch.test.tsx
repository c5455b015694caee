import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Switch } from "./Switch";

describe("Switch", () => {
  it.each([
    [false, true],
    [true, false],
  ])("checked %s announces itself and asks for %s when clicked", (checked, next) => {
    const onChange = vi.fn();
    render(<Switch checked={checked} onChange={onChange} aria-label="Keep running" />);
    const sw = screen.getByRole("switch", { name: "Keep running" });
    expect(sw.getAttribute("aria-checked")).toBe(String(checked));
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(next);
  });

  it("a disabled switch does not change", () => {
    const onChange = vi.fn();
    render(<Switch checked={false} disabled onChange={onChange} aria-label="Start" />);
    const sw = screen.getByRole("switch", { name: "Start" });
    expect((sw as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(sw);
    expect(onChange).not.toHaveBeenCalled();
  });
});
