// Reminders and the water nudge on the built island page with the shell
// double and the paused clock: a reminder typed in the tab rings, pins the
// island and moves on with "Done"; a water nudge waits while a focus runs.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// 10 March 2026, 10:00 in São Paulo.
const START = Date.UTC(2026, 2, 10, 13, 0);

async function ready(options: IslandOptions = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { time: START, timezoneId: "America/Sao_Paulo", ...options, settings: { language: "en", ...options.settings } }));
  await p.run(7000);
  await p.c((c) => {
    c.heard = [];
    const play = c.sounds.play.bind(c.sounds);
    c.sounds.play = (id: string, force?: boolean) => {
      c.heard.push(id);
      return play(id, force);
    };
  });
  return p;
}

const state = (p: IslandPage) =>
  p.c((c) => {
    const ring = document.querySelector<HTMLElement>('.view[data-view="reminder"] .rm-ring');
    return {
      open: c.isOpen,
      view: c.store.view,
      pinned: c.store.isPinned,
      ringing: c.store.reminderRinging,
      water: c.store.waterRinging,
      title: ring?.querySelector(".rm-title")?.textContent ?? null,
      line: ring?.querySelector(".rm-when")?.textContent ?? null,
      buttons: [...(ring?.querySelectorAll("button") ?? [])].map((b) => b.textContent),
    };
  });

const clickRing = async (p: IslandPage, label: string) => {
  await p.page.locator('.view[data-view="reminder"] button', { hasText: label }).first().click();
  await p.run(100);
};

describe("island reminders", () => {
  it("a series typed in the tab rings pinned, and Done moves it to its next time", { timeout: 90_000 }, async () => {
    const p = await ready();
    await p.c((c) => c.openAsked("reminders"));
    await p.run(600);
    const entry = p.page.locator(".rm-entry");
    await entry.fill("alongar a cada 2 minutos");
    await p.run(50);
    expect(await p.page.locator(".rm-preview").textContent()).toBe("10:02 · Alongar · in 2 min");
    await entry.press("Enter");
    await p.run(100);
    expect(await p.page.locator('.rm-group[data-group="coming"] .rm-item-title').allTextContents()).toEqual(["Alongar"]);
    expect(await p.page.locator(".rm-hero .rm-left").textContent()).toBe("in 2 min");
    // the countdown follows while the tab is open
    await p.run(61_000);
    expect(await p.page.locator(".rm-hero .rm-left").textContent()).toBe("in 1 min");
    const stored = await p.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-reminders") ?? "[]"));
    expect(stored).toMatchObject([{ title: "Alongar", every: 2 }]);
    await p.c((c) => c.collapse());
    await p.run(1000);

    await p.run(60_000);
    expect(await state(p)).toMatchObject({ open: true, view: "reminder", pinned: true, ringing: stored[0].id, title: "Alongar", buttons: ["Done", "Snooze 10 min", "Stop"] });
    // pinned: the collapse button is hidden and other views are held back
    await p.c((c) => c.setView("overview"));
    await p.run(100);
    expect((await state(p)).view).toBe("reminder");

    await clickRing(p, "Done");
    const after = await state(p);
    expect(after).toMatchObject({ ringing: null, pinned: false });
    expect(after.open && after.view === "reminder").toBe(false);
    const moved = await p.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-reminders") ?? "[]"));
    expect(moved[0].due - stored[0].due).toBe(120_000);
    expect(moved[0].done).toBeUndefined();

    // rung while the user has the island open: answered, it stays open and lets go of the pin
    const left = await p.page.evaluate((due) => due - Date.now(), moved[0].due);
    await p.run(left - 1400);
    await p.c((c) => c.openAsked("overview"));
    await p.run(500);
    await p.c((c) => c.setView("reminders"));
    await p.run(1000);
    expect(await state(p)).toMatchObject({ open: true, view: "reminder", pinned: true, ringing: stored[0].id });
    await clickRing(p, "Stop");
    expect(await state(p)).toMatchObject({ open: true, pinned: false, ringing: null });
    expect(await p.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-reminders") ?? "[]")[0].done)).toBe(true);
  });

  it("refuses a text without a time, and edits a reminder's title and time in place keeping its warning", async () => {
    const p = await ready();
    await p.c((c) => c.openAsked("reminders"));
    await p.run(600);
    await p.page.locator(".rm-entry").fill("comprar pão");
    await p.page.locator(".rm-entry").press("Enter");
    await p.run(50);
    expect(await p.page.locator(".rm-preview").textContent()).toBe("Say when: “daqui a 20 minutos…”, “às 15h…”, “ao meio-dia…”.");
    expect(await p.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-reminders") ?? "[]"))).toEqual([]);

    await p.page.locator(".rm-entry").fill("reunião às 15h");
    await p.page.locator(".rm-entry").press("Enter");
    await p.run(50);
    await p.page.locator(".rm-item-title", { hasText: "Reunião" }).click();
    await p.run(50);
    await p.page.locator(".rm-edit-title").fill("Reunião com a Ana");
    await p.page.locator(".rm-editing .rm-time").fill("16:30");
    await p.page.locator(".rm-edit-title").press("Enter");
    await p.run(50);
    const [r] = await p.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-reminders") ?? "[]"));
    const local = (t: number) => new Date(t).toLocaleTimeString("en-GB", { timeZone: "America/Sao_Paulo", hour: "2-digit", minute: "2-digit" });
    expect([r.title, local(r.due), local(r.at)]).toEqual(["Reunião com a Ana", "16:30", "16:25"]);
    expect(await p.page.locator(".rm-item-title").allTextContents()).toEqual(["Reunião com a Ana"]);
  });

  it("holds a water nudge while a focus runs, then nudges with the pop, counts the glass and cheers at the goal", { timeout: 90_000 }, async () => {
    const p = await ready({ settings: { waterOn: true, waterEvery: 1, waterFrom: "00:00", waterTo: "23:59", waterGoal: 250 } });
    await p.c((c) => {
      c.store.pomodoro = { phase: "focus", status: "running" };
      c.store.notify();
    });
    await p.run(90_000);
    expect(await state(p)).toMatchObject({ water: null });
    expect(await p.c((c) => c.heard)).not.toContain("pop");

    await p.c((c) => {
      c.store.pomodoro = null;
      c.store.notify();
    });
    // the busy retry comes 2 minutes after the first try, at about 61 s
    await p.run(60_000);
    expect(await state(p)).toMatchObject({ water: null });
    await p.run(35_000);
    expect(await state(p)).toMatchObject({
      open: true,
      view: "reminder",
      pinned: true,
      title: "Time for some water",
      line: "No glasses yet today · time for the first?",
      buttons: ["Done", "Later"],
    });
    expect(await p.c((c) => c.heard)).toContain("pop");

    // the glass reaches the goal: the island cheers for 2.6 s, then lets go
    await clickRing(p, "Done");
    expect(await state(p)).toMatchObject({ water: { cheering: true }, pinned: true, line: "Today's goal reached! · 0.25 L", buttons: [] });
    await p.run(2400);
    expect((await state(p)).water).not.toBeNull();
    await p.run(300);
    expect(await state(p)).toMatchObject({ water: null, pinned: false });
    const day = await p.page.evaluate(() => JSON.parse(localStorage.getItem("tovel-water") ?? "null"));
    expect(day).toMatchObject({ day: "2026-03-10", count: 1, drinks: [250] });
  });
});
