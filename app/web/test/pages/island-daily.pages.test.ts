// The island's daily summary on the built page with the shell double: the
// automatic opening of a due summary, the tiles' layout by their number and
// the count-up that reduced motion leaves out.
import { afterEach, describe, expect, it } from "vitest";
import { DAILY_CASES } from "../cases/daily";
import { runCase, useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// The page after its greeting, English.
async function ready(options: IslandOptions = {}): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { settings: { language: "en" }, ...options }));
  await p.run(7000);
  return p;
}

// Sources the case connects, written into the page's store.
interface Sources {
  unread?: number;
  whatsapp?: boolean;
  manual?: boolean;
  calendar?: boolean;
}

function connect(p: IslandPage, s: Sources) {
  return p.c((c, s: Sources) => {
    const st = c.store;
    if (s.unread !== undefined) {
      const items = Array.from({ length: s.unread }, (_, i) => ({ id: `m${i}`, unread: true, from: `Ana <ana${i}@example.com>` }));
      st.mailInboxes.gmail = { account: "gmail", folder: "inbox", status: "ok", items, total: items.length, fresh: [] };
    }
    if (s.whatsapp) {
      st.settings.whatsapp = true;
      st.waState = { state: "ready" };
      st.waChats = [{ id: "5511@c.us", name: "Bia", unread: 2 }];
    }
    if (s.manual) {
      st.financeMode = "manual";
      st.manual = { ...st.manual, accounts: [{ name: "Wallet", balance: 120 }], entries: [] };
      st.manualAt = Date.now(); // the view redraws on a new load time
    }
    if (s.calendar) {
      st.settings.calendarAccount = "me@example.com";
      st.agendaStatus = "ok";
      st.agenda = [];
      st.agendaAt = Date.now();
    }
    st.notify();
  }, s);
}

const tiles = (p: IslandPage) =>
  p.page.evaluate(() => {
    const grid = document.querySelector<HTMLElement>('.view[data-view="daily"] .daily-tiles');
    const gw = grid?.getBoundingClientRect().width ?? 0;
    return [...(grid?.querySelectorAll<HTMLElement>(".daily-tile") ?? [])].map((t) => ({
      tile: t.dataset.tile,
      cls: t.classList.contains("solo") ? "solo" : t.classList.contains("wide") ? "wide" : "",
      full: Math.abs(t.getBoundingClientRect().width - gw) < 1,
    }));
  });

const mailCount = (p: IslandPage) =>
  p.page.evaluate(() => document.querySelector('.view[data-view="daily"] [data-tile="mail"] .daily-big')?.textContent ?? null);

describe("the daily view on the test page (shared with the WebKit run)", () => {
  for (const c of DAILY_CASES) it(c.name, () => runCase(browser(), c));
});

describe("island daily summary", () => {
  it("opens a due summary 9 s after the start once a source is there, and marks it shown", async () => {
    const p = await ready({ answers: { daily_due: true, daily_mark_shown: null } });
    await connect(p, { unread: 1 });
    await p.run(1900);
    expect(p.calls("daily_due")).toHaveLength(0);
    await p.run(200);
    expect(p.calls("daily_due")).toHaveLength(1);
    // The native answer arrives outside the page's clock.
    await expect.poll(() => p.calls("daily_mark_shown").length).toBe(1);
    expect(await p.c((c) => [c.isOpen, c.store.view])).toEqual([true, "daily"]);
    await p.run(60_000);
    expect(p.calls("daily_due")).toHaveLength(1);
    expect(p.calls("daily_mark_shown")).toHaveLength(1);
    expect(p.errors).toEqual([]);
  });

  it("draws the last of an odd number of tiles across the width", async () => {
    const cases: [Sources, { tile: string; cls: string; full: boolean }[]][] = [
      [{ calendar: true }, [{ tile: "reminders", cls: "solo", full: true }]],
      [{ unread: 2 }, [{ tile: "mail", cls: "", full: false }, { tile: "reminders", cls: "", full: false }]],
      [
        { unread: 2, whatsapp: true },
        [
          { tile: "mail", cls: "", full: false },
          { tile: "whatsapp", cls: "", full: false },
          { tile: "reminders", cls: "wide", full: true },
        ],
      ],
      [
        { manual: true, unread: 0, whatsapp: true },
        [
          { tile: "balance", cls: "", full: false },
          { tile: "bills", cls: "", full: false },
          { tile: "mail", cls: "", full: false },
          { tile: "whatsapp", cls: "", full: false },
          { tile: "reminders", cls: "wide", full: true },
        ],
      ],
    ];
    for (const [sources, expected] of cases) {
      const p = await ready();
      await connect(p, sources);
      await p.c((c) => c.openDaily());
      await p.run(1000);
      expect(await tiles(p), JSON.stringify(sources)).toEqual(expected);
      expect(p.errors).toEqual([]);
      await p.close();
      open = null;
    }
  }, 120_000);

  it("plays the mascot's act of the hour 450 ms after opening, or its happy face when the mascot is away", async () => {
    for (const onDesktop of [false, true]) {
      const p = await ready({ settings: { language: "en", desktopTovel: { onDesktop } } });
      await p.c((c) => {
        c.acts = [];
        const play = c.drivers.idle.play.bind(c.drivers.idle);
        c.drivers.idle.play = (act: string) => {
          c.acts.push(act);
          return play(act);
        };
        const emote = c.emote.bind(c);
        c.emote = (face: string) => {
          c.acts.push(`face ${face}`);
          return emote(face);
        };
        c.openDaily();
      });
      await p.run(400);
      expect(await p.c((c) => c.acts)).toEqual([]);
      await p.run(100);
      // The page clock stands just after midnight: evening's act.
      expect(await p.c((c) => c.acts), String(onDesktop)).toEqual([onDesktop ? "face happy" : "yawn"]);
      await p.close();
      open = null;
    }
  });

  it("shows the amounts at every opening; the eye masks them", async () => {
    const p = await ready({ reducedMotion: true });
    await connect(p, { manual: true });
    await p.c((c) => (c.store.financeVisible = false));
    const balance = () => p.page.evaluate(() => document.querySelector('.view[data-view="daily"] [data-tile="balance"] .daily-big')?.textContent ?? null);
    await p.c((c) => c.openDaily());
    await p.run(1000);
    expect(await balance()).toMatch(/120/);
    await p.page.locator('.view[data-view="daily"] .daily-eye').click();
    await p.run(100);
    expect(await balance()).toBe("••••");
    await p.c((c) => c.openDaily());
    await p.run(100);
    expect(await balance()).toMatch(/120/);
  });

  it("counts up on reveal, unless the user prefers reduced motion", async () => {
    for (const reducedMotion of [false, true]) {
      const p = await ready({ reducedMotion });
      await connect(p, { unread: 40 });
      await p.c((c) => c.openDaily());
      const seen: (string | null)[] = [];
      for (let i = 0; i < 10; i++) {
        await p.run(100);
        seen.push(await mailCount(p));
      }
      expect(seen.at(-1)).toBe("40");
      if (reducedMotion) expect(new Set(seen), "reduced").toEqual(new Set(["40"]));
      else {
        const values = seen.map(Number);
        expect(values.some((v) => v > 0 && v < 40), seen.join()).toBe(true);
        expect(values).toEqual([...values].sort((a, b) => a - b));
      }
      await p.close();
      open = null;
    }
  });
});
