// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ShellDouble } from "../../test/shell-double";
import { leavesOnEscape, SettingsHandshake, type Clock } from "./handshake";

// Frames and timeouts pass at once; the count says how many went by.
class CountingClock implements Clock {
  frames = 0;
  waits: number[] = [];
  async frame(): Promise<void> {
    this.frames++;
  }
  async after(ms: number): Promise<void> {
    this.waits.push(ms);
  }
}

// Frames pass only when the test says so.
class SteppedClock implements Clock {
  private pending: (() => void)[] = [];
  frame(): Promise<void> {
    return new Promise((done) => this.pending.push(done));
  }
  async after(): Promise<void> {}
  async tick(): Promise<void> {
    this.pending.shift()?.();
    await settle();
  }
}
const settle = () => new Promise((done) => setTimeout(done, 0));

describe("the settings page's half of the handshake", () => {
  let shell: ShellDouble;
  let uninstall: () => void;
  let frame: HTMLElement;
  let clock: CountingClock;
  const at: Record<string, number> = {};
  let reducedTransparency = false;

  beforeEach(() => {
    document.body.innerHTML = '<div id="frame"></div>';
    document.documentElement.dataset.style = "neumorphism";
    frame = document.getElementById("frame")!;
    clock = new CountingClock();
    shell = new ShellDouble();
    for (const c of ["settings_show", "settings_painted", "settings_glass", "settings_back"])
      shell.on(c, () => {
        at[c] = clock.frames;
        return null;
      });
    uninstall = shell.install(window as never);
    reducedTransparency = false;
    window.matchMedia = ((q: string) => ({ matches: reducedTransparency && q.includes("transparency") })) as never;
  });
  afterEach(() => uninstall());

  const make = (visible = false) =>
    new SettingsHandshake(frame, {
      isVisible: async () => visible,
      playEntrance: async () => {
        at.entrance = clock.frames;
      },
    }, clock);

  it("asks to be shown, unveils, reports painted 2 frames later (8 in the glass style), then asks for its glass", async () => {
    for (const [style, frames] of [["neumorphism", 2], ["glass", 8]] as const) {
      document.documentElement.dataset.style = style;
      shell.calls.length = 0;
      const stepped = new SteppedClock();
      const h = new SettingsHandshake(frame, { isVisible: async () => false }, stepped);
      expect(frame.classList.contains("veiled")).toBe(true);
      const done = h.enter({ x: 0, y: 0, w: 932, h: 400, clear: false });
      expect(h.running).toBe(true);
      await settle();
      expect(shell.commands()).toEqual([]);
      await stepped.tick();
      expect(shell.commands()).toEqual(["settings_show"]);
      expect(frame.classList.contains("veiled")).toBe(true);
      await stepped.tick();
      expect(frame.classList.contains("veiled")).toBe(false);
      expect(frame.classList.contains("glass-instant")).toBe(false);
      for (let i = 1; i < frames; i++) await stepped.tick();
      expect(shell.commands()).toEqual(["settings_show"]);
      await stepped.tick();
      await done;
      expect(shell.commands()).toEqual(["settings_show", "settings_painted", "settings_glass"]);
      expect(shell.calls[2].args).toEqual({ on: true });
      expect(h.running).toBe(false);
      expect(frame.dataset.blur === "on").toBe(style === "glass");
      delete frame.dataset.blur;
    }
  });

  it("marks the frame blurred at once only for a clear panel in the glass style without reduced transparency", async () => {
    const cases = [
      { style: "glass", clear: true, reduced: false, marked: true },
      { style: "glass", clear: false, reduced: false, marked: false },
      { style: "neumorphism", clear: true, reduced: false, marked: false },
      { style: "glass", clear: true, reduced: true, marked: false },
    ];
    for (const c of cases) {
      document.documentElement.dataset.style = c.style;
      reducedTransparency = c.reduced;
      frame.dataset.blur = "on";
      let marked: boolean | undefined;
      const h = new SettingsHandshake(frame, {
        isVisible: async () => false,
        onEnter: () => {
          marked = frame.dataset.blur === "on";
        },
      }, clock);
      await h.enter({ x: 0, y: 0, w: 1, h: 1, clear: c.clear });
      expect(marked, JSON.stringify(c)).toBe(c.marked);
    }
  });

  it("leaves once: veiled, then settings_back; a leave during a sequence is ignored", async () => {
    const h = make();
    const entering = h.enter({ x: 0, y: 0, w: 1, h: 1, clear: false });
    await h.leave();
    expect(shell.commands()).not.toContain("settings_back");
    await entering;
    shell.calls.length = 0;
    await h.leave();
    expect(shell.commands()).toEqual(["settings_back"]);
    expect(frame.classList.contains("veiled")).toBe(true);
    expect(frame.classList.contains("leaving")).toBe(false);
  });

  it("a page loaded again in a shown window unveils and asks for its glass; a hidden one stays veiled", async () => {
    await make(false).start();
    expect(frame.classList.contains("veiled")).toBe(true);
    expect(shell.commands()).toEqual([]);
    await make(true).start();
    expect(frame.classList.contains("veiled")).toBe(false);
    expect(shell.commands()).toEqual(["settings_glass"]);
  });

  it("Escape leaves unless it was typed into something that takes text", () => {
    document.body.innerHTML = '<input id="i"><div id="d" contenteditable="true"></div><button id="b"></button>';
    const key = (id: string, k = "Escape") => {
      const e = new KeyboardEvent("keydown", { key: k });
      Object.defineProperty(e, "target", { value: document.getElementById(id) });
      return leavesOnEscape(e);
    };
    expect([key("i"), key("d"), key("b"), key("b", "Enter")]).toEqual([false, false, true, false]);
  });
});
