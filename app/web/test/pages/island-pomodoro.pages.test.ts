// The Pomodoro on the built island page with the shell double and the fake
// clock: the pill beside the compact island repaints its time each second on
// its own, and the view's stop button needs a second click within 3.5 s.
import { afterEach, describe, expect, it } from "vitest";
import { POMODORO_CASES } from "../cases/pomodoro";
import { runCase, useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function ready(history: unknown[] = []): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), {
    settings: { language: "en" },
    answers: { pomodoro_tray: null, pomodoro_history_load: history, pomodoro_history_save: null },
  }));
  await p.run(7000);
  return p;
}

const pill = (p: IslandPage) =>
  p.page.evaluate(() => {
    const el = document.querySelector<HTMLElement>("#pomodoro-pill")!;
    return { hidden: el.hidden, text: el.querySelector(".pomo-pill-text")?.textContent ?? null };
  });
const stopButton = (p: IslandPage) => p.page.locator('.view[data-view="pomodoro"] .pomo-stop');
const status = (p: IslandPage) => p.c((c) => c.pomodoro.timer.run?.status ?? null);
const trays = (p: IslandPage) => p.calls("pomodoro_tray").map((c) => c.args.status);

describe("island Pomodoro", () => {
  it("the pill beside the compact island repaints each second while the focus runs", async () => {
    const p = await ready();
    expect(await pill(p)).toEqual({ hidden: true, text: "" });
    await p.c((c) => c.pomodoro.run("start"));
    await p.run(100);
    expect(await p.c((c) => c.store.mode)).toBe("compact");
    const seen = [await pill(p)];
    for (let i = 0; i < 3; i++) {
      await p.run(1000);
      seen.push(await pill(p));
    }
    expect(seen.map((s) => s.text)).toEqual(["25:00", "24:59", "24:58", "24:57"]);
    expect(seen.every((s) => !s.hidden)).toBe(true);
    await p.c((c) => c.pomodoro.run("pause"));
    await p.run(3000);
    expect(await pill(p)).toEqual({ hidden: false, text: "24:57" });
    expect(trays(p)).toEqual(["off", "running", "paused"]);
    // a click resumes the paused run, the next opens the view
    await p.page.click("#pomodoro-pill");
    await p.run(50);
    expect([await status(p), await p.c((c) => c.isOpen)]).toEqual(["running", false]);
    await p.page.click("#pomodoro-pill");
    await p.run(600);
    expect(await p.c((c) => [c.isOpen, c.store.view])).toEqual([true, "pomodoro"]);
    expect(p.errors).toEqual([]);
  });

  it("stopping needs a second click within 3,500 ms", async () => {
    const p = await ready();
    await p.c((c) => {
      c.pomodoro.run("start");
      c.alert("pomodoro");
    });
    await p.run(600);
    await stopButton(p).click();
    await p.run(50);
    expect([await stopButton(p).textContent(), await status(p)]).toEqual(["Stop it?", "running"]);
    await p.run(3600);
    expect([await stopButton(p).textContent(), await status(p)]).toEqual(["Stop", "running"]);
    await stopButton(p).click();
    await p.run(3000);
    await stopButton(p).click();
    await p.run(50);
    expect(await status(p)).toBeNull();
    expect(await stopButton(p).count()).toBe(0);
    expect(trays(p).at(-1)).toBe("off");
    expect(p.errors).toEqual([]);
  });

  it("Escape closes today's list before it closes the island; the list keeps outside text as text", async () => {
    const p = await ready([
      { at: 2000, min: 25, intent: "<b>plan</b>" },
      { at: 3000, min: 10, extra: true },
    ]);
    await p.c((c) => c.alert("pomodoro"));
    await p.run(600);
    await p.page.click(".pomo-count");
    const rows = () => p.page.$$eval(".pomo-day-row .pomo-day-what", (els) => els.map((e) => e.textContent));
    expect(await rows()).toEqual(["More focus time", "<b>plan</b>"]);
    expect(await p.page.$$eval(".pomo-day b", (els) => els.length)).toBe(0);
    await p.page.keyboard.press("Escape");
    await p.run(50);
    expect([await p.page.isVisible(".pomo-day"), await p.c((c) => c.isOpen)]).toEqual([false, true]);
    await p.page.keyboard.press("Escape");
    await p.run(50);
    expect(await p.c((c) => c.isOpen)).toBe(false);
  });

  it("a focus that ends opens the view with the break bell, and the notices held during it are summed up at the break", async () => {
    const p = await ready();
    await p.c((c) => {
      c.bells = [];
      const bell = c.sounds.bell.bind(c.sounds);
      c.sounds.bell = (kind: string) => {
        c.bells.push(kind);
        return bell(kind);
      };
      c.pomodoro.run("start");
    });
    const note = { id: 1, app: "Slack", appId: "com.slack", sender: "Ana", text: "oi", icon: null };
    await p.emit("notification", note);
    await p.emit("notification", { ...note, id: 2 });
    const cards = () => p.page.$$eval("#notify-isle .notice-card", (els) => els.map((e) => e.textContent));
    expect(await cards()).toEqual([]);
    await p.run(25 * 60_000 + 100);
    expect(await p.c((c) => [c.isOpen, c.store.view, c.bells, c.pomodoro.timer.history.length])).toEqual([true, "pomodoro", ["break"], 1]);
    expect(trays(p).at(-1)).toBe("asking");
    await p.page.locator(".pomo-break").click();
    await p.run(50);
    expect(await cards()).toEqual(["TovelWhile you were focusingSlack 2"]);
    expect(await p.c((c) => c.pomodoro.timer.run.phase)).toBe("short");
    expect(p.errors).toEqual([]);
  });
});

describe("Pomodoro pill and dial (cases shared with the WebKit run)", () => {
  for (const c of POMODORO_CASES) it(c.name, () => runCase(browser(), c));
});
