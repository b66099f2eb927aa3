// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { RecapState } from "./state";
import { mountRecapView, type RecapViewCommands } from "./view";
import type { History } from "./week";

const at = (day: number, h = 0) => Math.floor(new Date(2026, 2, day, h).getTime() / 1000);
const history: History = {
  turns: [
    { agent: "agent_codex", project: "harbour", start: at(3, 10), end: at(3, 12), filesChanged: 2, linesAdded: 12_345, linesRemoved: 0, commandsRun: 0, questions: 2 },
  ],
  decisions: [{ agent: "integration_claude", date: at(3, 11), decision: "always" }],
  prefs: { hideProjects: false },
};

async function mounted(reply: History | null, commands: Partial<RecapViewCommands> = {}) {
  const state = new RecapState({ recapHistory: async () => reply, recapPrefs: async () => ({}), recapMarkShown: async () => null });
  await state.load(new Date(2026, 2, 9, 9));
  const collapse = vi.fn();
  const all: RecapViewCommands = {
    recapSetHideProjects: vi.fn(async () => null),
    recapSavePng: vi.fn(async () => "/home/u/Pictures/tovel-recap-2026-03-02 (2).png"),
    recapRevealSaved: vi.fn(async () => null),
    focusWindow: vi.fn(async () => null),
    ...commands,
  };
  const view = mountRecapView({ doc: document, state, commands: all, collapse, clipboard: () => null, pixelRatio: () => 3 });
  view.sync();
  document.body.replaceChildren(view.el);
  const click = async (cls: string) => {
    view.el.querySelector<HTMLElement>(cls)!.click();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { view, state, all, collapse, click, text: () => view.el.textContent ?? "" };
}

describe("recap card", () => {
  it("shows the week and keeps the project while the picture hides it", async () => {
    const m = await mounted(history);
    expect(m.text()).toContain("Mar 2 – Mar 8");
    expect(m.text()).toContain("2h");
    expect(m.text()).toContain("+12.3k / \u22120");
    expect(m.text()).toContain("Codex · harbour · Tuesday");
    expect(m.text()).toContain("Longest session 2h · 1 allowed, 0 denied · 2 questions");
    expect(m.text()).not.toContain("commands");
    await m.click(".recap-share");
    const thumb = m.view.el.querySelector("canvas")!;
    expect([thumb.width, thumb.height]).toEqual([128, 228]); // the ratio is held at 2
    m.view.el.querySelector<HTMLInputElement>(".recap-hide input")!.click();
    expect(m.all.recapSetHideProjects).toHaveBeenCalledWith(true);
    await m.click(".recap-back");
    expect(m.text()).toContain("Codex · harbour · Tuesday");
    await m.click(".recap-ok");
    expect(m.collapse).toHaveBeenCalled();
  });

  it("without turns says so", async () => {
    const m = await mounted({ turns: [], decisions: history.decisions, prefs: {} });
    expect(m.text()).toContain("No activity last week");
    expect(m.view.el.querySelector(".recap-share")).toBeNull();
  });

  it.each([
    ["saved", async () => "/home/u/Pictures/tovel-recap-2026-03-02 (2).png", "Saved as tovel-recap-2026-03-02 (2).png Show in folder"],
    ["refused", async () => Promise.reject(new Error("Error: The image is too large.")), "The image is too large."],
  ])("save %s", async (_name, save, status) => {
    const m = await mounted(history, { recapSavePng: vi.fn(save) });
    await m.click(".recap-share");
    await m.click(".recap-save");
    await new Promise((r) => setTimeout(r, 0));
    expect(m.view.el.querySelector(".recap-status")!.textContent).toBe(status);
    expect(vi.mocked(m.all.recapSavePng).mock.calls[0]?.[1]).toBe("2026-03-02");
    expect(m.view.el.querySelector<HTMLButtonElement>(".recap-save")!.disabled).toBe(false);
  });
});
