// The daily summary's view in both engines: an odd number of tiles draws the
// last one across the grid, a sender's markup stays text, and the counts run
// up from 0 unless the user prefers reduced motion.
import { eachCase, type PageCase } from "./case";

export const DAILY_CASES: PageCase[] = eachCase(
  [[false], [true]],
  "the tiles' layout and count-up, reduced motion %s",
  (reduced) => ({ clock: true, reducedMotion: reduced }),
  async (d, expect, reduced) => {
    const first = await d.evaluate(() => {
      const f = window.islandFrame;
      const store = new f.IslandStore({ settings: { whatsapp: true } });
      const items = [
        { id: "m1", unread: true, from: '<img src=x onerror="window.pwned=1"> <x@example.com>' },
        { id: "m2", unread: true, from: "Ana <ana@example.com>" },
        { id: "m3", unread: true, from: "Bo <bo@example.com>" },
      ];
      store.mailInboxes.gmail = { account: "gmail", folder: "inbox", status: "ok", items, total: 3, fresh: [] };
      store.waState = { state: "ready" };
      store.waChats = [{ id: "5511@c.us", name: "Bia", unread: 2 }];
      const actions = { collapse() {}, setView() {}, openSettingsWindow() {} };
      const [view] = f.mountDaily({ store, actions: actions as never, doc: document, sounds: undefined as never }).views;
      const box = document.createElement("div");
      box.style.cssText = "position:absolute;left:0;top:0;width:358px;height:600px;display:flex";
      view.el.style.flex = "1";
      box.append(view.el);
      document.body.append(box);
      view.sync();
      view.reveal!();
      (window as any).dailyView = view;
      const grid = view.el.querySelector(".daily-tiles")!.getBoundingClientRect();
      const tiles = [...view.el.querySelectorAll<HTMLElement>(".daily-tile")].map((t) => ({
        tile: t.dataset.tile,
        full: Math.abs(t.getBoundingClientRect().width - grid.width) < 1,
      }));
      return {
        tiles,
        images: view.el.querySelectorAll("img").length,
        newest: view.el.querySelector('[data-tile="mail"] .daily-sub')!.textContent,
        count: view.el.querySelector('[data-tile="mail"] .daily-big')!.textContent,
      };
    });
    expect(first.tiles).toEqual([
      { tile: "mail", full: false },
      { tile: "whatsapp", full: false },
      { tile: "reminders", full: true },
    ]);
    expect(first.images).toBe(0);
    expect(first.newest).toContain('<img src=x onerror="window.pwned=1">');
    expect(first.count).toBe(reduced ? "3" : "0");
    await d.clock.runFor(800);
    const last = await d.evaluate(() => {
      const view = (window as any).dailyView;
      view.tick(0.8, performance.now());
      return { count: view.el.querySelector('[data-tile="mail"] .daily-big').textContent, pwned: (window as any).pwned ?? null };
    });
    expect(last).toEqual({ count: "3", pwned: null });
  },
);
