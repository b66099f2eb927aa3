import { describe, expect, it } from "vitest";
import { railLit } from ".";
import { railLayout, shownLayout } from "./layout";
import { effectivePct, ringLook, usageColour, usageFresh } from "./ring";

const DEFAULT = {
  left: ["home", "mail", "whatsapp", "calendar", "finance", "notes"],
  right: ["reminders", "pomodoro", "news", "chat", "claude", "settings"],
  hidden: [],
};

describe("rail layout", () => {
  it.each([
    ["all three empty", [], [], [], DEFAULT],
    ["not lists at all", null, "home", {}, DEFAULT],
    [
      "nine on the left: seven stay, the rest go to the end of the right",
      ["home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders", "pomodoro", "news"],
      [],
      [],
      {
        left: ["home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders"],
        right: ["chat", "claude", "settings", "news", "pomodoro"],
        hidden: [],
      },
    ],
    [
      "nine on the left with settings among them and a full right: the extras go hidden, settings stays",
      ["settings", "home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders", "pomodoro"],
      ["news", "chat", "claude"],
      [],
      {
        left: ["settings", "home", "mail", "whatsapp", "calendar", "finance", "notes"],
        right: ["news", "chat", "claude", "pomodoro", "reminders"],
        hidden: [],
      },
    ],
    [
      "settings hidden comes back on its own side; unknown and repeated ids are dropped",
      ["home", "bogus", "home", "mail"],
      ["mail", 7, "chat"],
      ["settings", "news", "home"],
      {
        left: ["home", "mail", "whatsapp", "calendar", "finance", "notes"],
        right: ["chat", "pomodoro", "reminders", "claude", "settings"],
        hidden: ["news"],
      },
    ],
  ])("%s", (_name, l, r, h, expected) => {
    expect(railLayout(l, r, h)).toEqual(expected);
  });

  it("moves overflow from a right side of eight to the left, then to hidden when both are full", () => {
    const right = ["home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders", "pomodoro"];
    const left = ["news", "chat", "claude"];
    const out = railLayout(left, right, []);
    expect(out.right).toHaveLength(7);
    expect(out.left).toEqual(["news", "chat", "claude", "pomodoro", "reminders"]);
    expect(out.right).toContain("settings");
    const both = railLayout(["home", "mail", "whatsapp", "calendar", "finance", "notes", "reminders"], ["pomodoro", "news", "chat", "claude", "settings", "bogus"], []);
    expect(both.left.length + both.right.length + both.hidden.length).toBe(12);
  });

  it.each([
    ["WhatsApp off: absent even when placed", { whatsapp: false }, ["whatsapp", "home"], false, true],
    ["WhatsApp on", { whatsapp: true }, ["whatsapp", "home"], true, true],
    ["news off", { whatsapp: true, newsOn: false }, ["news", "home"], true, false],
  ])("%s", (_name, settings, left, wa, news) => {
    const shown = shownLayout(railLayout(left, [], []), settings);
    const all = [...shown.left, ...shown.right];
    expect(all.includes("whatsapp")).toBe(wa);
    expect(all.includes("news")).toBe(news);
    expect(all).toContain("settings");
  });
});

describe("workshop ring", () => {
  const now = 1_800_000_000_000;
  const at = now / 1000;
  it.each([
    [null, "#6B7079"],
    [0, "#22C55E"],
    [49.9, "#22C55E"],
    [50, "#F59E0B"],
    [79.9, "#F59E0B"],
    [80, "#F4505E"],
  ])("usage %s is coloured %s", (pct, colour) => expect(usageColour(pct)).toBe(colour));

  it("counts a record fresh for three hours only and a window as 0 once its reset passed", () => {
    expect(usageFresh({ updatedAt: at - 3 * 3600 + 1 }, now)).toBe(true);
    expect(usageFresh({ updatedAt: at - 3 * 3600 }, now)).toBe(false);
    expect(usageFresh({ updatedAt: "soon" }, now)).toBe(false);
    expect(effectivePct({ usedPct: 70, resetsAt: at }, now)).toBe(0);
    expect(effectivePct({ usedPct: 170, resetsAt: at + 60 }, now)).toBe(100);
    expect(effectivePct(undefined, now)).toBeNull();
  });

  it("fills and names the five-hour and weekly usage only while fresh", () => {
    const usage = { updatedAt: at - 60, fiveHour: { usedPct: 62.4, resetsAt: at + 600 }, sevenDay: null };
    expect(ringLook(usage, now, "works")).toEqual({
      fill: 0.624,
      colour: "#F59E0B",
      tooltip: "Workshop · An AI is working · Plan usage — 5h 62% · week –",
    });
    expect(ringLook({ ...usage, updatedAt: at - 4 * 3600 }, now, "waits")).toEqual({ fill: 0, colour: "#6B7079", tooltip: "Workshop · An AI needs you" });
  });
});

describe("lit buttons", () => {
  const n8n = { source: "n8n" };
  const agent = { source: "claudeCode" };
  it.each([
    ["home", "empty", null, null, true],
    ["mail", "mail", null, null, true],
    ["mail", "mail", { name: "a.pdf" }, null, false],
    ["reminders", "reminder", null, null, true],
    ["claude", "plan", null, null, true],
    ["claude", "error", null, agent, true],
    ["claude", "error", null, n8n, false],
    ["calendar", "calendar", null, null, true],
    ["chat", "chat", null, null, false],
  ] as const)("%s for the view %s (file %j, task %j): %s", (id, view, droppedFile, focusTask, lit) => {
    expect(railLit(id, view, { droppedFile, focusTask })).toBe(lit);
  });
});
