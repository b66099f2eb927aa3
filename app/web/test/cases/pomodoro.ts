// The Pomodoro's pill and dial in both engines: the pill's place beside the
// island and its sign and text per status, the dial's arc and time as a focus
// runs, and the stop that asks first.
import type { PageCase } from "./case";

// A view and a pill over a real timer on the page's fake clock.
const mount = () => {
  const P = window.pomodoro;
  const store = new window.islandFrame.IslandStore();
  const pref = { focus: 25, short: 5, long: 15, every: 4 };
  const timer = new P.PomodoroTimer({
    now: () => Date.now(),
    pref: () => pref,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as number),
    readStore: () => null,
    writeStore: () => {},
    loadHistory: async () => [],
    saveHistory: async () => null,
    tray: () => {},
    changed: () => view.sync(),
    activity: () => {},
    ended: () => {},
    breakBegan: () => {},
  });
  const actions = { alert() {}, blip() {}, openSettingsWindow() {} };
  const view = new P.PomodoroView({ store, actions: actions as never, doc: document, sounds: undefined as never }, { timer, pref: () => pref, now: () => Date.now(), choosePreset() {}, openSettings() {} });
  Object.assign(view.el.style, { position: "fixed", left: "0", top: "0", width: "640px", height: "224px", display: "block" });
  view.el.classList.add("on");
  // the arc's easing runs on the engine's own clock, not the page's fake one
  (view.el.querySelector(".arc") as SVGElement).style.transition = "none";
  document.body.append(view.el);
  const pill = new P.PomodoroPill(document, () => timer.run, () => Date.now(), () => "top", () => {});
  document.body.append(pill.el);
  (window as unknown as Record<string, unknown>).pomo = { timer, view, pill };
};

type Pomo = { timer: any; view: any; pill: any };
const pomo = () => (window as unknown as { pomo: Pomo }).pomo;

export const POMODORO_CASES: PageCase[] = [
  {
    name: "the pill stands beside the island on the side with room, with each status's sign and text",
    options: { clock: true },
    async run(d, expect) {
      await d.evaluate(mount);
      const seen = await d.evaluate(() => {
        const { timer, pill } = (window as unknown as { pomo: Pomo }).pomo;
        const look = () => {
          const r = pill.el.getBoundingClientRect();
          return {
            box: [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)],
            icon: pill.el.dataset.icon,
            text: pill.el.querySelector(".pomo-pill-text").textContent,
            hidden: pill.el.hidden,
          };
        };
        const island = { x: 400, y: 0, w: 64, h: 52 };
        timer.start();
        const screen = { width: innerWidth, height: innerHeight };
        pill.layout(island, screen);
        pill.sync("compact", false);
        const right = look();
        pill.layout({ ...island, x: innerWidth - 64 }, screen);
        const left = look();
        timer.pause();
        pill.sync("compact", false);
        const paused = look();
        pill.sync("expanded", false);
        return { right, left, paused, expanded: look().hidden, width: innerWidth };
      });
      expect(seen.right).toEqual({ box: [472, 11, 92, 30], icon: "tomato", text: "25:00", hidden: false });
      expect(seen.left.box).toEqual([seen.width - 64 - 8 - 92, 11, 92, 30]);
      expect(seen.paused).toMatchObject({ icon: "pause", text: "25:00" });
      expect(seen.expanded).toBe(true);
    },
  },
  {
    name: "the dial's arc and time follow the focus, and a stop asks before it stops",
    options: { clock: true },
    async run(d, expect) {
      await d.evaluate(mount);
      await d.evaluate(() => (window as unknown as { pomo: Pomo }).pomo.timer.start());
      await d.clock.runFor(750_000);
      const dial = () =>
        d.evaluate(() => {
          const { view } = (window as unknown as { pomo: Pomo }).pomo;
          view.paint();
          const arc = view.el.querySelector(".arc") as SVGCircleElement;
          const dash = getComputedStyle(arc).strokeDasharray.split(/[ ,]+/).map((v) => Math.round(parseFloat(v)));
          return { time: view.el.querySelector(".pomo-time").dataset.text, dash, stop: view.el.querySelector(".pomo-stop")?.textContent ?? null };
        });
      // half of the circle of radius 44: 138 of 276
      expect(await dial()).toEqual({ time: "12:30", dash: [138, 276], stop: "Stop" });
      const stop = await d.box(".pomo-stop");
      await d.mouse.click(stop.x + stop.width / 2, stop.y + stop.height / 2);
      expect((await dial()).stop).toBe("Stop it?");
      const again = await d.box(".pomo-stop");
      await d.mouse.click(again.x + again.width / 2, again.y + again.height / 2);
      expect(await d.evaluate(() => (window as unknown as { pomo: Pomo }).pomo.timer.run)).toBeNull();
    },
  },
];
