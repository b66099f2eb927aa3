// The island's geometry on the built page: when the window may shrink to its
// bar, a press against a drag, the fling, the rectangle while the assistant
// uses the screen, the push rule's pace and threshold, and a landing that
// saves the new edge.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, SCREEN, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function resting(options: IslandOptions = {}): Promise<IslandPage> {
  open = await openIsland(browser(), options);
  await open.run(7000);
  return open;
}

const collapsedCalls = (p: IslandPage) => p.calls("set_collapsed").map((c) => c.args.collapsed);
const centre = async (p: IslandPage) => {
  const r = await p.c((c) => c.geo.islandRect());
  return { x: r.x + r.w / 2, y: r.y + r.h / 2 };
};

// A press on the compact island moved by dx and released, one frame per step.
async function pressMove(p: IslandPage, dx: number, steps = 1): Promise<void> {
  const at = await centre(p);
  await p.page.mouse.move(at.x, at.y);
  await p.page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await p.page.mouse.move(at.x + (dx * i) / steps, at.y);
    await p.run(16);
  }
  await p.page.mouse.up();
}

interface Case {
  name: string;
  options?: IslandOptions;
  run(p: IslandPage): Promise<void>;
}

const cases: Case[] = [
  {
    name: "hidden and back within 420 ms never collapses the window",
    async run(p) {
      const before = collapsedCalls(p).length;
      await p.c((c) => c.fsm.forceHidden());
      await p.run(400);
      await p.c((c) => c.fsm.reveal());
      await p.run(1000);
      expect(collapsedCalls(p).slice(before)).toEqual([]);
      expect(await p.c((c) => c.store.mode)).toBe("compact");
    },
  },
  {
    name: "hidden for 420 ms collapses the window, and showing again uncollapses it at once",
    async run(p) {
      const before = collapsedCalls(p).length;
      await p.c((c) => c.fsm.forceHidden());
      await p.run(410);
      expect(collapsedCalls(p).slice(before)).toEqual([]);
      await p.run(20);
      expect(collapsedCalls(p).slice(before)).toEqual([true]);
      await p.c((c) => c.fsm.reveal());
      expect(collapsedCalls(p).slice(before)).toEqual([true, false]);
    },
  },
  {
    name: "a press that moves 5 px opens the island",
    async run(p) {
      await pressMove(p, 5);
      await p.run(100);
      expect(await p.c((c) => c.fsm.state)).toBe("home");
      expect(p.calls("drag_island")).toHaveLength(0);
    },
  },
  {
    name: "a press that moves 6 px drags the island instead",
    async run(p) {
      await pressMove(p, 6);
      await p.run(100);
      expect(await p.c((c) => c.fsm.state)).toBe("petit");
      expect(p.calls("drag_island")).toHaveLength(1);
    },
  },
  {
    name: "a fling towards the left lands on the left edge although released nearer the top",
    options: { settings: { dockEdge: "top", dockPos: 0.9 } },
    async run(p) {
      const at = await centre(p);
      await p.page.mouse.move(at.x, at.y);
      await p.page.mouse.down();
      const end = { x: 180, y: 70 };
      for (let i = 1; i <= 12; i++) {
        await p.page.mouse.move(at.x + ((end.x - at.x) * i) / 12, at.y + ((end.y - at.y) * i) / 12);
        await p.run(16);
      }
      // Released nearer the top (70 px) than the left (180 px).
      await p.emit("drag-end", end);
      await p.page.mouse.up();
      await p.run(2000);
      expect(await p.c((c) => [c.store.settings.dockEdge, c.geo.dragged])).toEqual(["left", false]);
    },
  },
  {
    name: "while the assistant uses the screen the native side gets an empty rectangle far away",
    async run(p) {
      await p.c((c) => {
        c.store.pcScreen = true;
        c.store.notify();
      });
      await p.run(50);
      expect(p.calls("set_island_rect").at(-1)!.args).toEqual({ x: -10000, y: -10000, width: 0, height: 0 });
      await p.c((c) => {
        c.store.pcScreen = false;
        c.store.notify();
      });
      await p.run(50);
      expect(p.calls("set_island_rect").at(-1)!.args).toMatchObject({ width: 64, height: 52 });
    },
  },
  {
    name: "while the island grows, pushes are at least 30 ms apart",
    async run(p) {
      const from = await p.page.evaluate(() => performance.now());
      await p.c((c) => c.fsm.click());
      await p.run(1500);
      const pushes = (await p.timed("set_island_rect")).filter((c) => c.at >= from);
      expect(pushes.length).toBeGreaterThan(5);
      // What the push rule left last lies within half a pixel of the final size.
      expect(pushes.at(-1)!.args.width).toBeCloseTo(932, 0);
      expect(pushes.at(-1)!.args.height).toBeCloseTo(400, 0);
      const gaps = pushes.slice(1, -1).map((c, i) => c.at - pushes[i].at);
      expect(Math.min(...gaps)).toBeGreaterThanOrEqual(30);
    },
  },
  {
    name: "a change of half a pixel or less is not pushed; more is",
    options: { settings: { dockPos: 0.5 } },
    async run(p) {
      const count = () => p.calls("set_island_rect").length;
      // The exact rectangle is sent once the last one is forgotten.
      await p.c((c) => c.geo.jumpGeometry());
      await p.run(50);
      const before = count();
      const widen = (by: number) =>
        p.c((c, px) => {
          c.store.screen = { width: c.store.screen.width + px, height: c.store.screen.height };
          c.ensureRunning();
        }, by);
      await widen(1); // the island moves by 0.5 px
      await p.run(50);
      expect(count()).toBe(before);
      await widen(0.4); // 0.7 px from what was sent
      await p.run(50);
      expect(count()).toBe(before + 1);
    },
  },
  {
    name: "a landing on the bottom edge sets the edge and place and saves the whole record",
    options: { settings: { dockEdge: "top", dockPos: 0.5, userName: "Ana" } },
    async run(p) {
      const at = await centre(p);
      await p.page.mouse.move(at.x, at.y);
      await p.page.mouse.down();
      const end = { x: 320, y: SCREEN.height - 40 };
      for (let i = 1; i <= 30; i++) {
        await p.page.mouse.move(at.x + ((end.x - at.x) * i) / 30, at.y + ((end.y - at.y) * i) / 30);
        await p.run(16);
      }
      await p.run(600);
      await p.page.mouse.up();
      await p.run(2000);
      const saves = p.calls("save_settings");
      expect(saves).toHaveLength(1);
      const saved = saves[0].args.settings as Record<string, unknown>;
      expect(saved.dockEdge).toBe("bottom");
      expect(saved.dockPos).toBeCloseTo(320 / SCREEN.width, 2);
      expect(saved.userName).toBe("Ana");
      const keys = await p.c((c) => Object.keys(c.store.settings).sort());
      expect(Object.keys(saved).sort()).toEqual(keys);
      const rect = await p.c((c) => c.geo.islandRect());
      expect(rect.y + rect.h).toBeCloseTo(SCREEN.height, 0);
    },
  },
];

describe("island geometry", () => {
  it.each(cases)("$name", async ({ options, run }) => {
    const p = await resting(options);
    await run(p);
    expect(p.errors).toEqual([]);
  });
});
