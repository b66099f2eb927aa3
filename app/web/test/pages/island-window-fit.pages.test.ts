// The island window follows what the island draws: in each state the part of
// the page it shows holds every drawn box (island, mascot, greeting, isles,
// handle) and not much more, and the page keeps its place on the screen.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, SCREEN, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The shell's answers to the window's places travel outside the page's paused
// clock: wait (in real time, bounded) until the window has taken what was asked.
async function settled(p: IslandPage) {
  const deadline = Date.now() + 10_000;
  while (!(await p.page.evaluate(() => (window as any).tovelIsland.fit.settled as boolean))) {
    if (Date.now() > deadline) throw new Error("the island window never took its place");
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The window's part of the page, and the drawn boxes measured from the laid-out page.
async function measure(p: IslandPage) {
  await settled(p);
  return p.page.evaluate(() => {
    const c = (window as any).tovelIsland;
    const shown = c.fit.shown as Box | null;
    const o = shown ?? { x: 0, y: 0 };
    const boxes: (Box & { id: string })[] = [];
    const root = document.getElementById("root")!;
    const visible = (el: Element) => {
      const s = getComputedStyle(el);
      return !(el as HTMLElement).hidden && s.display !== "none" && s.visibility !== "hidden" && Number(s.opacity) > 0.01;
    };
    for (const el of [...root.querySelectorAll("#island, #bot-canvas, #greeting-canvas, .isle, #wa-popups, #suspend-handle, .notice-card")]) {
      if (!visible(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      boxes.push({ id: el.id || el.className, x: r.left + o.x, y: r.top + o.y, w: r.width, h: r.height });
    }
    return { shown, boxes, island: c.geo.islandRect() as Box };
  });
}

// Within the window, as far as the box lies on the screen.
const inside = (outer: Box, b: Box) =>
  Math.max(0, b.x) >= outer.x - 0.5 &&
  Math.max(0, b.y) >= outer.y - 0.5 &&
  Math.min(b.x + b.w, SCREEN.width) <= outer.x + outer.w + 0.5 &&
  Math.min(b.y + b.h, SCREEN.height) <= outer.y + outer.h + 0.5;

// The room a window may take beyond what it shows: shadows, a spring's
// overshoot and the step below which it does not bother to shrink.
const ROOM = 2 * 40 + 4 * 24 + 8 + 2;

interface Case {
  name: string;
  // How long after the boot the state is set up: the greeting plays first.
  after?: number;
  setUp(p: IslandPage): Promise<void>;
  // A box that must be drawn and shown in this state.
  expectId: string;
}

const cases: Case[] = [
  { name: "compact", expectId: "island", setUp: async () => {} },
  {
    name: "open",
    expectId: "island",
    setUp: async (p) => {
      await p.c((c) => c.alert("overview"));
      await p.run(1500);
    },
  },
  {
    name: "greeting",
    expectId: "greeting-canvas",
    after: 1800,
    setUp: async (p) => {
      expect(await p.c((c) => c.greeting.shown)).toBe(true);
    },
  },
  {
    name: "a notice",
    expectId: "notify-isle",
    setUp: async (p) => {
      await p.c((c) => {
        c.isles.notice({ app: "Mail", title: "Ana", text: "The report is ready", seconds: 30 });
        c.markDirty();
      });
      await p.run(1500);
    },
  },
];

describe("the island window follows the island", () => {
  for (const edge of ["top", "right"]) {
    for (const k of cases) {
      it(`${k.name}, docked ${edge}`, async () => {
        open = await openIsland(browser(), { fitWindow: true, settings: { dockEdge: edge, dockPos: 0.5 } });
        await open.run(k.after ?? 7000);
        await k.setUp(open);
        const { shown, boxes, island } = await measure(open);
        expect(shown).not.toBeNull();
        const w = shown!;
        expect(boxes.map((b) => b.id)).toContain(k.expectId);
        for (const b of boxes) expect(inside(w, b), `${b.id} ${JSON.stringify(b)} in ${JSON.stringify(w)}`).toBe(true);
        // Not much more than what is drawn.
        const left = Math.min(...boxes.map((b) => b.x)), top = Math.min(...boxes.map((b) => b.y));
        const right = Math.max(...boxes.map((b) => b.x + b.w)), bottom = Math.max(...boxes.map((b) => b.y + b.h));
        expect(w.w).toBeLessThanOrEqual(right - left + ROOM);
        expect(w.h).toBeLessThanOrEqual(bottom - top + ROOM);
        expect(w.w * w.h).toBeLessThan(SCREEN.width * SCREEN.height * 0.6);
        // The page keeps its place on the screen: the island is drawn where its rectangle says.
        const el = await open.page.evaluate(() => {
          const r = document.getElementById("island")!.getBoundingClientRect();
          return { x: r.left, y: r.top };
        });
        expect(el.x + w.x).toBeCloseTo(Math.round(island.x), 0);
        expect(el.y + w.y).toBeCloseTo(Math.round(island.y), 0);
      });
    }
  }

  it("shrinks back to the compact island once the open island has folded", async () => {
    open = await openIsland(browser(), { fitWindow: true });
    await open.run(7000);
    const compact = (await measure(open)).shown!;
    await open.c((c) => c.alert("overview"));
    await open.run(1500);
    const opened = (await measure(open)).shown!;
    expect(opened.w).toBeGreaterThan(900);
    await open.c((c) => c.collapseByUser());
    await open.run(2000);
    const after = (await measure(open)).shown!;
    // Back to the compact island's size, give or take the slack a window keeps
    // once it has grown a step (the shell's answers may come in any order with the frames).
    expect(after.w).toBeLessThanOrEqual(compact.w + 2 * 24 + 2);
    expect(after.h).toBeLessThanOrEqual(compact.h + 2 * 24 + 2);
  });
});

describe("the island window at start", () => {
  // The window is shown unseen until the page says it has drawn the island in
  // its fitted place; said before the window took that place, the screen would
  // show a frame the page never drew.
  it("is unveiled once, after its fitted place was answered and no change is pending", async () => {
    open = await openIsland(browser(), { fitWindow: true });
    await open.run(3000);
    const drawn = await open.timed("island_drawn");
    const placed = await open.timed("set_island_window");
    expect(drawn).toHaveLength(1);
    expect(placed.length).toBeGreaterThan(0);
    // Asked as the island launches, not at the engine's next refresh.
    expect(placed[0].at).toBe((await open.timed("suspend_tray"))[0].at);
    expect(drawn[0].at).toBeGreaterThan(placed[0].at);
    // Every window change asked before it had been answered by then: two frames without one
    // (the last change may be asked between two frames, so more than one frame's time, not two).
    const before = placed.filter((p) => p.at <= drawn[0].at);
    expect(drawn[0].at - before.at(-1)!.at).toBeGreaterThanOrEqual(16);
    await open.run(7000);
    expect(await open.timed("island_drawn")).toHaveLength(1);
  });

  // Its first audio context sets up the web engine's media framework, seconds on a new profile.
  it("loads its sounds only once the island is drawn", async () => {
    open = await openIsland(browser(), { fitWindow: true });
    expect(await open.timed("island_drawn")).toHaveLength(0);
    expect(await open.c((c) => c.sounds.loading === null && c.sounds.ctx === null)).toBe(true);
    await open.run(3000);
    expect(await open.timed("island_drawn")).toHaveLength(1);
    expect(await open.c((c) => c.sounds.loading !== null && c.sounds.ctx !== null)).toBe(true);
  });

  // Their scripts are neither fetched nor run, nor the views built, before the
  // island is on screen: that work held the first frame back.
  const LATER = ["daily", "recap", "news", "pc", "voice", "dictation", "finance", "calendar"];
  it("builds no view it does not show and loads the views' modules only once the island is drawn, and such a view opens filled", async () => {
    const scripts: string[] = [];
    // The scripts asked for by the time the page says the island is drawn.
    let atDrawn: number | null = null;
    const island_drawn = () => {
      atDrawn ??= scripts.length;
      return null;
    };
    open = await openIsland(browser(), { fitWindow: true, preloadViews: false, settings: { language: "en" }, handlers: { island_drawn } });
    const p = open;
    p.page.on("request", (r) => {
      if (r.url().endsWith(".js")) scripts.push(r.url());
    });
    // And no view but the one shown is built in those first frames.
    await p.c((c) => {
      c.synced = new Set();
      for (const v of c.viewList()) {
        const sync = v.sync.bind(v);
        v.sync = () => {
          c.synced.add(v.name);
          sync();
        };
      }
    });
    const lazy = () => p.c((c, names) => names.filter((name) => c.view(name).loaded), LATER);
    // Nor do the scroll bars look at every element before it.
    const bars = () => p.page.evaluate(() => document.querySelectorAll(".sb-host").length);
    for (let frame = 0; frame < 300 && (await p.timed("island_drawn")).length === 0; frame++) {
      expect(await lazy()).toEqual([]);
      expect(await bars()).toBe(0);
      await p.run(16);
    }
    expect(await p.timed("island_drawn")).toHaveLength(1);
    expect(atDrawn).toBe(0);
    expect(await p.c((c) => [...c.synced])).toEqual(["greeting"]);
    await p.page.waitForFunction((names) => names.every((name) => (window as any).tovelIsland.view(name).loaded), LATER, { timeout: 10_000 });
    expect(scripts.length).toBeGreaterThan(0);
    expect(await bars()).toBeGreaterThan(0);
    await p.c((c) => c.openDaily());
    await p.run(1000);
    expect(await p.page.$$eval('.view[data-view="daily"].on .daily-head', (els) => els.length)).toBe(1);
  });

  // The glass's surfaces are given relative to the window: asked before its
  // place was answered, they were page positions and read the screen elsewhere.
  it.each<[string, Record<string, unknown>]>([
    ["in the middle of the top edge", {}],
    ["at the screen's corner", { dockPos: 1 }],
  ])("asks the liquid glass for no picture before its window has its place, and then asks within the window, %s", async (_name, place) => {
    let release: () => void = () => {};
    const placed = new Promise<void>((r) => (release = r));
    open = await openIsland(browser(), {
      settings: { uiStyle: "liquid", ...place },
      answers: { liquid_set_active: null, liquid_stream: false, liquid_grab: [] },
      handlers: {
        set_island_window: async (a) => {
          await placed;
          const x = Math.max(0, Number(a.x)), y = Math.max(0, Number(a.y));
          return { x, y, width: Math.min(SCREEN.width, Number(a.x) + Number(a.width)) - x, height: Math.min(SCREEN.height, Number(a.y) + Number(a.height)) - y };
        },
      },
    });
    const asked = () => [...open!.calls("liquid_grab"), ...open!.calls("liquid_stream")];
    await open.run(1500);
    expect(await open.page.evaluate(() => document.documentElement.dataset.liquid)).toBe("on");
    expect(asked()).toEqual([]);
    release();
    await settled(open);
    await open.run(1500);
    const shown = await open.c((c) => c.fit.shown as Box);
    expect(asked().length).toBeGreaterThan(0);
    // The island lies right of the window's left edge on the page: in the window's own
    // coordinates every rectangle starts left of where the window starts on the page.
    expect(shown.x).toBeGreaterThan(100);
    for (const { args } of asked()) if (args.x !== null) expect(Number(args.x)).toBeLessThan(shown.x);
    // Nor past the window's right edge, the size it was given (the page's own is the screen's here).
    let width = Infinity;
    let before = Infinity;
    for (const { command, args } of open.shell.calls) {
      if (command === "set_island_window") [before, width] = [width, Math.min(SCREEN.width, Number(args.x) + Number(args.width)) - Math.max(0, Number(args.x))];
      if ((command === "liquid_grab" || command === "liquid_stream") && args.x !== null) expect(Number(args.x) + Number(args.w)).toBeLessThanOrEqual(Math.max(width, before));
    }
  });

  it("is unveiled as well where the window does not follow the island", async () => {
    open = await openIsland(browser());
    await open.run(3000);
    expect(await open.timed("island_drawn")).toHaveLength(1);
  });
});

describe("the paused island's window", () => {
  it("holds the handle's bar, and a 40 px pull resumes without the window shrinking meanwhile", async () => {
    open = await openIsland(browser(), { fitWindow: true });
    await open.run(7000);
    await open.c((c) => c.suspend());
    await open.run(2500);
    const paused = await measure(open);
    const handle = paused.boxes.find((b) => b.id === "suspend-handle")!;
    expect(handle).toMatchObject({ y: 0, w: 120, h: 18 });
    expect(inside(paused.shown!, handle)).toBe(true);
    expect(paused.shown!.h).toBeGreaterThanOrEqual(18);
    // The window moves as it grows: the pointer is kept at one place on the screen.
    const point = async (depth: number) => {
      const now = (await measure(open!)).shown!;
      await open!.page.mouse.move(handle.x + 60 - now.x, 4 + depth - now.y);
    };
    await point(0);
    await open.run(600);
    await point(0);
    await open.page.mouse.down();
    await open.run(600);
    const heights: number[] = [];
    let pulledTo = 0;
    for (let depth = 5; depth <= 45; depth += 5) {
      await point(depth);
      await open.run(50);
      heights.push((await measure(open)).shown!.h);
      pulledTo = Math.max(pulledTo, await open.c((c) => c.geo.peek));
    }
    await open.page.mouse.up();
    expect(pulledTo).toBeGreaterThan(20);
    for (let i = 1; i < heights.length; i++) expect(heights[i]).toBeGreaterThanOrEqual(heights[i - 1]);
    await open.run(1500);
    expect(await open.c((c) => [c.store.suspended, c.handle.pulling])).toEqual([false, false]);
  });
});
