// The open island's frame in both engines: the rails' layout and lit button,
// the suspend handle's pull, outside texts on the notice surfaces, and the
// greeting card's drawing with and without a glass backdrop.
import { eachCase, type PageCase } from "./case";

export const ISLAND_FRAME_CASES: PageCase[] = [
  {
    name: "the rails stand by the lists, light the shown view and switch views on a click",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const f = window.islandFrame;
        const store = new f.IslandStore({ settings: { whatsapp: false, railLeft: ["whatsapp", "settings", "home"], railHidden: ["settings", "news"] } });
        const asked: string[] = [];
        const actions = { setView: (v: string) => asked.push(v), blip() {}, openSettingsWindow: (p: string) => asked.push(`settings:${p}`) };
        const rail = f.mountRail({ store, actions: actions as never, doc: document, sounds: undefined as never });
        document.body.append(rail.left, rail.right);
        store.view = "reminder";
        rail.sync();
        const ids = (el: Element) => [...el.querySelectorAll(".rail-btn")].map((b) => (b as HTMLElement).dataset.rail);
        (rail.left.querySelector('[data-rail="mail"]') as HTMLElement).click();
        (rail.left.querySelector('[data-rail="settings"]') as HTMLElement).click();
        return { left: ids(rail.left), right: ids(rail.right), lit: [...document.querySelectorAll(".rail-btn.on")].map((b) => (b as HTMLElement).dataset.rail), asked };
      });
      expect(got).toEqual({
        // the buttons not placed go before settings when it stands on their side
        left: ["mail", "calendar", "finance", "notes", "settings", "home"],
        right: ["pomodoro", "reminders", "chat", "claude"],
        lit: ["reminders"],
        asked: ["inbox", "settings:general"],
      });
    },
  },
  ...eachCase([[39], [40]], "the suspend handle pulled %s px", {}, async (d, expect, px) => {
    await d.evaluate(() => {
      const w = window as unknown as { pulls: string[] };
      w.pulls = [];
      const handle = window.islandFrame.mountSuspendHandle(document, {
        handleHover: () => w.pulls.push("hover"),
        pullStart: () => w.pulls.push("start"),
        pullTo: (depth) => w.pulls.push(`to ${Math.round(depth)}`),
        pullEnd: (done) => w.pulls.push(`end ${done}`),
      });
      Object.assign(handle.el.style, { position: "fixed", left: "0", top: "0", background: "#888", zIndex: "9" });
      document.body.append(handle.el);
      handle.place(true, { x: 400, y: 0, w: 64, h: 0 }, "top", true, false);
    });
    const box = await d.box("#suspend-handle");
    expect([box.x, box.y, box.width, box.height]).toEqual([372, 0, 120, 18]);
    await d.mouse.move(432, 4);
    await d.mouse.down();
    for (let y = 4; y <= 4 + px; y += 13) await d.mouse.move(432, y);
    await d.mouse.move(432, 4 + px);
    await d.mouse.up();
    const pulls: string[] = await d.evaluate(() => (window as unknown as { pulls: string[] }).pulls);
    expect(pulls[0]).toBe("hover");
    expect(pulls[1]).toBe("start");
    expect(pulls.at(-2)).toBe(`to ${px}`);
    expect(pulls.at(-1)).toBe(`end ${px >= 40}`);
  }),
  {
    name: "outside texts stay text on the notification isle, the pop-ups and the banner",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const f = window.islandFrame;
        const evil = '<img src=x onerror="window.pwned=1">';
        const isle = new f.NoticeIsle(document, "notify-isle", () => "top");
        const popups = new f.PopupIsle(document, "wa-popups", () => "top");
        const banner = document.createElement("div");
        document.body.append(isle.el, popups.el, banner);
        isle.push({ app: evil, sender: evil, text: evil, ms: 60_000 });
        popups.push({ key: "c", kind: "msg", chat: "c", name: evil, lines: [{ author: evil, text: evil }], count: 1, vip: false, at: 0 });
        f.renderBanner(banner, { name: evil, author: evil, text: evil, count: 2 });
        return {
          injected: document.querySelectorAll("img[src='x']").length,
          texts: [isle.el, popups.el, banner].map((e) => e.textContent!.split(evil).length - 1),
        };
      });
      expect(got).toEqual({ injected: 0, texts: [3, 2, 2] });
    },
  },
  {
    name: "the greeting card draws a raised card, and under a glass backdrop only its fill",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const f = window.islandFrame;
        const alphaAt = (glass: boolean) => {
          document.documentElement.dataset.style = glass ? "glass" : "neumorphism";
          document.getElementById("island")!.dataset.blur = glass ? "on" : "off";
          const card = new f.GreetingCard(() => {});
          card.start(1);
          // The first frame starts the timeline; the next one is 2 s on.
          card.frame(0);
          card.frame(2);
          const canvas = document.createElement("canvas");
          card.draw(canvas);
          const k = canvas.width / 640;
          const at = (x: number, y: number) => canvas.getContext("2d")!.getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data[3];
          card.interrupt();
          return { card: at(60, 120), outside: at(3, 145) };
        };
        return { raised: alphaAt(false), glass: alphaAt(true) };
      });
      expect(got.raised.card).toBe(255);
      expect(got.glass.card).toBeGreaterThan(0);
      expect(got.glass.card).toBeLessThan(60);
      expect(got.raised.outside).toBeLessThan(255);
    },
  },
];
