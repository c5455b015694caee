import { waitFor } from "@testing-library/react";
import type { Bridge, EventHandler } from "../lib/bridge";
import { resetBridgeForTests } from "../lib/bridge";
import { resetRunModeForTests } from "../lib/runMode";
import { resetUsageForTests } from "../lib/usage";
import { resetShellForTests } from "../lib/shell";
import type { CommandName } from "../lib/contract";
import { CommandError, fakeProgram, type Args, type FakeProgram, type History, type Overrides, type Responder } from "../lib/fakeProgram";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** A test's answer: a part of the real answer is enough for what the page under test reads. */
type TestResponder = (args: Args) => unknown;
export type TestOverrides = { [C in CommandName]?: TestResponder };

/** A bridge to the fake program that records every call; a test's own answers override the program's. */
export class FakeBridge implements Bridge {
  key = "test-key";
  calls: Call[] = [];
  handlers = new Map<string, Set<EventHandler>>();
  program: FakeProgram;

  constructor(overrides: TestOverrides = {}, history?: History) {
    this.program = fakeProgram(overrides as Overrides, history);
  }

  on(cmd: CommandName, r: TestResponder): this {
    this.program.set(cmd, r as Responder<CommandName>);
    return this;
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    try {
      return (await this.program.answer(cmd, args)) as T;
    } catch (e) {
      // The program rejects with the failure's text.
      throw e instanceof CommandError ? e.message : e;
    }
  }

  listen(event: string, handler: EventHandler) {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  /** Resolves once a page listens to `event`: effects may run well after the first paint on a loaded machine. */
  async listening(event: string, timeout = 25_000): Promise<void> {
    await waitFor(
      () => {
        if (!this.handlers.get(event)?.size) throw new Error(`nothing listens to ${event}`);
      },
      { timeout },
    );
  }

  emit(event: string, payload: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

/** Puts the page in the desktop run mode with a fresh bridge to the fake program. */
export function useFakeDesktop(overrides: TestOverrides = {}, history?: History): FakeBridge {
  const bridge = new FakeBridge(overrides, history);
  resetBridgeForTests(bridge);
  resetRunModeForTests("desktop");
  resetUsageForTests();
  resetShellForTests();
  return bridge;
}

export function useDemoMode() {
  resetBridgeForTests(null);
  resetRunModeForTests("demo");
  resetUsageForTests();
  resetShellForTests();
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
