// The island controller's edge cases on the built page: held alerts under full
// screen, a ringing reminder's precedence and shake, what answering an alert
// does, pause with the settings window open or a password set, a reload while
// paused, and the lock holding every view.
import { afterEach, describe, expect, it } from "vitest";
import LINES from "../../src/island/agent/fixtures/hook_lines.json";
import { useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// The page after its greeting, resting compact.
async function resting(options: IslandOptions = {}): Promise<IslandPage> {
  open = await openIsland(browser(), options);
  await open.run(7000);
  return open;
}

const look = (p: IslandPage) =>
  p.c((c) => ({ presence: c.fsm.state, view: c.store.view, alertOpened: c.alertOpened, suspended: c.store.suspended, locked: c.store.locked }));

// Every view the store was notified with, from now on.
const recordViews = (p: IslandPage) =>
  p.c((c) => {
    c.seen = [];
    c.store.subscribe(() => c.seen.push(c.fsm.state === "home" ? c.store.view : c.fsm.state));
  });

interface Case {
  name: string;
  options?: IslandOptions;
  run(p: IslandPage): Promise<void>;
}

const cases: Case[] = [
  {
    name: "an update alert while full screen is held, a later inbox alert replaces it, and the island opens on the inbox only",
    async run(p) {
      await p.emit("fullscreen", true);
      // The mascot carries the island off the screen first.
      await p.run(500);
      expect(await look(p)).toMatchObject({ presence: "petit" });
      await p.run(6500);
      expect(await look(p)).toMatchObject({ presence: "hidden" });
      await recordViews(p);
      await p.c((c) => c.alert("update"));
      expect(await p.c((c) => [c.heldAlert, c.fsm.state])).toEqual(["update", "hidden"]);
      await p.c((c) => c.alert("inbox"));
      expect(await p.c((c) => c.heldAlert)).toBe("inbox");
      await p.emit("fullscreen", false);
      await p.run(1000);
      expect(await look(p)).toMatchObject({ presence: "home", view: "inbox", alertOpened: true });
      expect(await p.c((c) => [c.heldAlert, c.seen.includes("update")])).toEqual([null, false]);
    },
  },
  {
    name: "a ringing reminder keeps its view when the calendar is asked for, and the island shakes",
    async run(p) {
      await p.c((c) => {
        c.store.reminderRinging = "r1";
        c.reminderRang({ id: "r1", title: "Dentist", kind: "event" });
      });
      await p.run(1000);
      expect(await look(p)).toMatchObject({ presence: "home", view: "reminder" });
      const x = () => p.page.evaluate(() => Number(/translate\((-?[\d.]+)px/.exec(document.getElementById("island")!.style.transform)![1]));
      const rest = await p.c((c) => Math.round(c.geo.islandRect().x));
      // The ask for the calendar itself shakes the island (the alarm's pot shakes it on its hits too).
      const asked = await p.c((c) => {
        c.actions.setView("calendar");
        return c.shakeStart === performance.now();
      });
      expect(asked).toBe(true);
      await p.run(32);
      expect(Math.abs((await x()) - rest)).toBeGreaterThanOrEqual(1);
      await p.run(600);
      expect(await look(p)).toMatchObject({ view: "reminder" });
    },
  },
  {
    name: "an approval answered while a reminder rings keeps the island open and alert-opened until the reminder is answered",
    async run(p) {
      await p.c((c) => {
        c.store.pendingApproval = { requestId: "a1" };
        c.store.reminderRinging = "r1";
        c.agentWaiting("approval", null);
      });
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "approval", alertOpened: true });
      await p.c((c) => {
        c.store.pendingApproval = null;
        c.store.isPinned = false;
        c.answered();
      });
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "reminder", alertOpened: true });
      await p.c((c) => {
        c.store.reminderRinging = null;
        c.answered();
      });
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "petit", alertOpened: false });
    },
  },
  {
    name: "an alert that opened the island no longer collapses it once the user switched to notes",
    async run(p) {
      await p.c((c) => c.alert("update"));
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "update", alertOpened: true });
      await p.c((c) => c.actions.setView("notes"));
      expect(await look(p)).toMatchObject({ view: "notes", alertOpened: false });
      await p.c((c) => c.answered());
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "overview" });
    },
  },
  {
    name: "an alert answered after the island was paused leaves it hidden",
    async run(p) {
      await p.c((c) => c.alert("update"));
      await p.run(800);
      await p.emit("tray", "pause");
      await p.run(1100);
      await p.c((c) => c.answered());
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "hidden", suspended: true, alertOpened: false });
    },
  },
  {
    name: "pause while the settings window is open: the window returns first, then the island pauses",
    async run(p) {
      await p.emit("settings-opened", null);
      await p.emit("tray", "pause");
      expect(await look(p)).toMatchObject({ suspended: false });
      expect(p.calls("settings_back")).toHaveLength(1);
      expect(p.calls("suspend_tray").map((c) => c.args.on)).toEqual([false]);
      await p.emit("settings-closed", true);
      await p.run(100);
      expect(p.calls("settings_hide")).toHaveLength(1);
      expect(await look(p)).toMatchObject({ suspended: true });
      expect(p.calls("suspend_tray").map((c) => c.args.on)).toEqual([false, true]);
      await p.run(1100);
      expect(await look(p)).toMatchObject({ presence: "hidden" });
    },
  },
  {
    name: "pause with a password set locks the page, and resume shows the lock screen instead of resuming",
    options: { answers: { lock_status: true }, session: { "tovel-started": "1" } },
    async run(p) {
      await p.emit("tray", "pause");
      await p.run(1100);
      expect(await look(p)).toMatchObject({ presence: "hidden", suspended: true, locked: true });
      expect(p.calls("lock_mode").map((c) => c.args.on)).toEqual([true]);
      const stored = await p.page.evaluate(() => JSON.parse(sessionStorage.getItem("tovel-suspended")!));
      expect(stored).toMatchObject({ locked: true, atLaunch: false });
      await p.emit("tray", "pause");
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "lock", suspended: true, locked: true });
    },
  },
  {
    name: "a reload while paused restores the pause and does not replay the greeting",
    async run(p) {
      await p.emit("tray", "pause");
      await p.run(1100);
      p.shell.calls.length = 0;
      await p.page.reload();
      await p.page.waitForFunction(() => document.documentElement.dataset.ready === "1");
      expect(await look(p)).toMatchObject({ presence: "hidden", suspended: true });
      expect(await p.c((c) => c.greeting.running)).toBe(false);
      expect(p.calls("suspend_tray").map((c) => c.args.on)).toEqual([true]);
      expect(p.calls("set_collapsed").map((c) => c.args.collapsed)).toEqual([false]);
      await p.run(500);
      expect(p.calls("set_collapsed").map((c) => c.args.collapsed)).toEqual([false, true]);
      await p.emit("tray", "pause");
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "petit", suspended: false });
    },
  },
  {
    name: "locked: the tray's open shows the lock screen and a switch to the calendar shows the lock",
    options: { answers: { lock_status: true }, session: { "tovel-started": "1" } },
    async run(p) {
      await p.emit("tray", "pause");
      await p.run(1100);
      await p.emit("tray", "open");
      await p.run(800);
      expect(await look(p)).toMatchObject({ presence: "home", view: "lock", locked: true });
      await p.c((c) => c.actions.setView("calendar"));
      await p.run(100);
      expect(await look(p)).toMatchObject({ view: "lock" });
      // Held by the precedence itself, not caught afterwards by the redraw.
      expect(p.calls("log_line").map((c) => c.args.message)).toEqual([]);
      await p.emit("tray", "pomodoro:open");
      expect(await look(p)).toMatchObject({ view: "lock" });
      expect(await p.page.evaluate(() => document.getElementById("island")!.classList.contains("locked"))).toBe(true);
    },
  },
];

// Counts the mascot's ticks and the loop's frames that an animation frame ran.
async function countFrames(p: IslandPage): Promise<void> {
  await p.c((c) => {
    c.counted = { ticks: 0, asked: 0 };
    const draw = c.mascot.draw.bind(c.mascot);
    c.mascot.draw = (...a: unknown[]) => {
      c.counted.ticks++;
      return draw(...a);
    };
    // The loop's frames that an animation frame ran.
    let inFrame = false;
    const ask = c.win.requestAnimationFrame.bind(c.win);
    c.win.requestAnimationFrame = (fn: FrameRequestCallback) =>
      ask((t: number) => {
        inFrame = true;
        try {
          fn(t);
        } finally {
          inFrame = false;
        }
      });
    const frame = c.loop.frame.bind(c.loop);
    c.loop.frame = () => {
      if (inFrame) c.counted.asked++;
      frame();
    };
  });
}

type Rates = Record<"ticks" | "asked" | "paints", number>;

// Ticks, animation frames and paints a second over `ms`, and what the ticks wrote into
// the elements the frame loop places (the views inside may be built ahead meanwhile).
async function measure<T>(p: IslandPage, ms: number, what: (c: any) => T): Promise<{ was: T; per: (k: keyof Rates) => number; written: string[] }> {
  const before = await p.c((c) => {
    c.written = [];
    c.observer?.disconnect();
    c.observer = new MutationObserver((list) => c.written.push(...list.map((m) => `${(m.target as Element).className}.${m.attributeName}`)));
    for (const el of [c.els.island, c.els.bot, c.els.greeting, c.els.miniGrid, c.els.pcRing, c.handle.el]) c.observer.observe(el, { attributes: true });
    return { ...c.counted, paints: c.mascotPlace.paints };
  });
  const was = await p.c(what);
  await p.run(ms);
  const now = await p.c((c) => ({ ...c.counted, paints: c.mascotPlace.paints, written: [...new Set(c.written)] as string[] }));
  return { was, per: (k) => ((now[k] - before[k]) * 1000) / ms, written: now.written };
}

describe("the mascot's drivers", () => {
  it("an idle act plays on the larger stage once nobody touched the island for the idle delay", async () => {
    const p = await resting({ settings: { idleDelay: 30 } });
    expect(await p.c((c) => c.drivers.idle.active)).toBe(false);
    await p.run(25_000);
    const during = await p.c((c) => ({ playing: c.drivers.idle.playing, w: c.geo.w.value, h: c.geo.h.value }));
    expect(during.playing).not.toBeNull();
    expect(during).toMatchObject({ w: 136, h: 88 });
    // A click opens the island: the act is broken and the stage given up.
    await p.c((c) => c.fsm.click());
    await p.run(3000);
    expect(await p.c((c) => [c.fsm.state, c.drivers.idle.active, c.idleStage])).toEqual(["home", false, false]);
  });

  it("an idle act alone ticks at its own rate without animation frames, and paints only the frames that differ", async () => {
    const p = await resting();
    await countFrames(p);
    // [act, its rate, most frames painted a second], measured once the stage has grown
    const acts = [
      ["cube", 15, 12],
      ["sleep", 12, 12],
      ["juggle", 24, 24],
      ["phone", 15, 12],
      ["game", 24, 14],
      ["pizza", 15, 12],
      ["bubbles", 15, 12],
      ["reading", 15, 12],
      ["paint", 15, 12],
    ] as const;
    const seen: Record<string, number> = {};
    for (const [act, rate, most] of acts) {
      await p.c((c, name) => c.drivers.idle.play(name), act);
      await p.run(3000);
      const { was, per, written } = await measure(p, 3000, (c) => c.drivers.idle.playing);
      expect(was, act).toBe(act);
      expect(per("ticks"), act).toBeGreaterThan(rate - 1.5);
      expect(per("ticks"), act).toBeLessThanOrEqual(rate + 1);
      expect(per("paints"), act).toBeLessThanOrEqual(most);
      expect(per("asked"), act).toBeLessThanOrEqual(0.5);
      expect(written, act).toEqual([]);
      seen[act] = per("paints");
    }
    // Over them all, most ticks paint nothing.
    const paints = Object.values(seen).reduce((a, b) => a + b, 0);
    const ticks = acts.reduce((a, [, rate]) => a + rate, 0);
    expect(paints / ticks, JSON.stringify(seen)).toBeLessThan(0.8);
  });

  it("the laptop act ticks at the rate of what the agent does, without animation frames, and paints only the frames that differ", async () => {
    const quiet = ["recap_observe", "recap_note_request", "recap_decision", "approval_ack", "file_line_count", "codex_plan_usage"];
    const p = await resting({ answers: Object.fromEntries(quiet.map((c) => [c, null])) });
    await countFrames(p);
    const hook = (name: keyof typeof LINES) => p.emit("hook", structuredClone(LINES[name]));
    // [hook line, the laptop's mode, its rate, most frames painted a second]
    const steps = [
      ["prompt", "thinking", 15, 15],
      ["pre_bash", "typing", 30, 31],
      ["permission", "waiting", 15, 15],
    ] as const;
    for (const [line, mode, rate, most] of steps) {
      await hook(line);
      await p.run(3000);
      const { was, per, written } = await measure(p, 3000, (c) => c.drivers.work.laptop?.mode);
      expect(was, line).toBe(mode);
      expect(per("ticks"), mode).toBeGreaterThan(rate - 1.5);
      expect(per("ticks"), mode).toBeLessThanOrEqual(rate + 1);
      expect(per("paints"), mode).toBeLessThanOrEqual(most);
      expect(per("asked"), mode).toBeLessThanOrEqual(0.5);
      expect(written, mode).toEqual([]);
    }
    // The agent stops: the laptop is put away and the loop comes to rest.
    await hook("stop");
    await p.run(8000);
    const rest = await measure(p, 2000, (c) => c.drivers.work.active);
    expect(rest.was).toBe(false);
    expect(rest.per("ticks")).toBe(0);
  });

  // What the mascot's canvas holds past the island's right edge and below its bottom edge
  // (alpha summed over the canvas's whole columns and rows out there), and in the eight columns
  // just inside the right edge and the six rows just above the bottom one.
  const outside = (p: IslandPage) =>
    p.c((c) => {
      const canvas = c.els.bot as HTMLCanvasElement;
      const m = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(canvas.style.transform);
      if (!m) return null;
      const dpr = canvas.width / parseFloat(getComputedStyle(canvas).width);
      const right = Math.ceil((c.geo.w.value - Number(m[1])) * dpr);
      const bottom = Math.ceil((c.geo.h.value - Number(m[2])) * dpr);
      const alpha = (x0: number, y0: number, x1: number, y1: number) => {
        if (x1 <= x0 || y1 <= y0) return 0;
        const d = canvas.getContext("2d")!.getImageData(x0, y0, x1 - x0, y1 - y0).data;
        let sum = 0;
        for (let k = 3; k < d.length; k += 4) sum += d[k];
        return sum;
      };
      return {
        beside: alpha(right, 0, canvas.width, canvas.height),
        below: alpha(0, bottom, canvas.width, canvas.height),
        inside: alpha(Math.max(0, right - 8), 0, right, Math.min(bottom, canvas.height)),
        above: alpha(0, Math.max(0, bottom - 6), Math.min(right, canvas.width), bottom),
      };
    });

  it("a stage act draws nothing beside the island's right edge: the easel and its steam stay on the island", async () => {
    const p = await resting();
    await p.c((c) => c.drivers.idle.play("paint"));
    // The easel comes up at 3.2-4.2 s of the act, with a puff of steam at each foot.
    await p.run(2300 + 3500);
    let near = 0;
    for (let i = 0; i < 80; i++) {
      await p.run(100);
      const seen = await outside(p);
      expect(seen?.beside, `${i}: ${JSON.stringify(seen)}`).toBe(0);
      near = Math.max(near, seen?.inside ?? 0);
    }
    // The easel does reach the edge: the columns just inside it are drawn on.
    expect(near).toBeGreaterThan(0);
  });

  it("the body's shadow in the light theme falls on the island only, while the laptop act plays on the stage", async () => {
    const p = await resting({ settings: { theme: "light" } });
    await p.emit("hook", structuredClone(LINES.prompt));
    await p.run(4000);
    for (let i = 0; i < 5; i++) {
      await p.run(200);
      const seen = await outside(p);
      expect(seen, JSON.stringify(seen)).toMatchObject({ beside: 0, below: 0 });
      // The shadow still reaches the island's bottom edge.
      expect(seen?.above, JSON.stringify(seen)).toBeGreaterThan(0);
    }
  });

  it("the deep sleep, once settled, paints nothing and wakes for nothing until it is touched", async () => {
    const p = await resting();
    await p.c((c) => c.drivers.idle.play("deep"));
    await p.run(16_000);
    const was = await p.c((c) => ({ paints: c.mascotPlace.paints, resting: c.drivers.idle.resting, lastDrawn: c.loop.lastDrawn }));
    await p.run(10_000);
    const now = await p.c((c) => ({ paints: c.mascotPlace.paints, lastDrawn: c.loop.lastDrawn }));
    expect(was.resting).toBe(true);
    expect(now).toEqual({ paints: was.paints, lastDrawn: was.lastDrawn });
    await p.c((c) => c.drivers.idle.touch());
    await p.run(500);
    expect(await p.c((c) => c.mascotPlace.paints)).toBeGreaterThan(was.paints);
  });
});

describe("the settings window hand-off", () => {
  it("grows into the window, hands it the island's box, and shrinks back to the last tab when it closes", async () => {
    const p = await resting();
    await p.c((c) => c.fsm.click());
    await p.run(800);
    await p.c((c) => c.actions.setView("notes"));
    await p.c((c) => c.openSettings());
    await p.run(600);
    expect(p.calls("open_settings_window")).toHaveLength(0);
    await p.run(300);
    const opened = p.calls("open_settings_window");
    expect(opened).toHaveLength(1);
    const box = opened[0].args.from as { x: number; y: number; w: number; h: number };
    expect([box.w, box.h]).toEqual([920, 660]);
    expect(await p.c((c, b) => JSON.stringify(c.geo.islandRect()) === JSON.stringify(b), { x: box.x, y: box.y, w: box.w, h: box.h })).toBe(true);
    await p.emit("settings-opened", null);
    expect(await p.page.evaluate(() => document.getElementById("island")!.classList.contains("to-settings"))).toBe(true);
    // Refused while it is open.
    await p.c((c) => c.openSettings());
    await p.run(1000);
    expect(p.calls("open_settings_window")).toHaveLength(1);
    await p.emit("settings-closed", false);
    await p.run(1500);
    expect(p.calls("settings_hide")).toHaveLength(1);
    expect(await look(p)).toMatchObject({ presence: "home", view: "notes" });
    expect(await p.c((c) => [c.geo.w.value, c.geo.h.value, c.store.isPinned])).toEqual([932, 400, false]);
  });

  it("tells a window made on this opening its page again once that page has loaded, and only then", async () => {
    const p = await resting();
    const focus = () => p.shell.emitted.filter((e) => e.event === "settings-focus").map((e) => e.payload);
    await p.c((c) => c.openSettingsWindow("priority"));
    expect(focus()).toEqual(["priority"]);
    await p.run(1000);
    await p.emit("settings-enter", { x: 0, y: 0, w: 920, h: 660, clear: false });
    expect(focus()).toEqual(["priority", "priority"]);
    await p.emit("settings-opened", null);
    await p.emit("settings-closed", false);
    await p.run(1500);
    // An opening from the tray names no page.
    await p.emit("settings-enter", { x: 0, y: 0, w: 920, h: 660, clear: false });
    expect(focus()).toEqual(["priority", "priority"]);
  });

  it("shrinks back when the settings window never opens", async () => {
    const p = await resting();
    await p.c((c) => c.openSettings());
    await p.run(1000);
    expect(p.calls("open_settings_window")).toHaveLength(1);
    await p.run(3000);
    expect(await p.c((c) => [c.morphTo, c.geo.w.value, c.geo.h.value])).toEqual([null, 932, 400]);
    // A second try is not refused.
    await p.c((c) => c.openSettings());
    await p.run(1000);
    expect(p.calls("open_settings_window")).toHaveLength(2);
  }, 60_000);
});

describe("island controller", () => {
  it.each(cases)("$name", async ({ options, run }) => {
    const p = await resting(options);
    await run(p);
    expect(p.errors).toEqual([]);
  });
});

describe("the views", () => {
  // A view's own styles must not show it while another is on: it would cover
  // the shown view and take its clicks.
  it("only the shown view is drawn, whichever it is", async () => {
    const p = await resting();
    await p.c((c) => c.alert("reminders"));
    await p.run(800);
    // A card another view holds (the Workshop's error card inside "error") is drawn with its holder.
    const drawn = await p.page.$$eval(".view", (els) =>
      els
        .filter((e) => !e.parentElement?.closest(".view") && getComputedStyle(e).display !== "none")
        .map((e) => (e as HTMLElement).dataset.view),
    );
    expect(drawn).toEqual(["reminders"]);
  });
});
