// The liquid glass's motion in Chromium on the page clock, with a renderer
// that records what it is asked to draw: presses and their springs, the
// release and click ripples, the island's wide ripple once it opens,
// droplets and ghosts, the replay tools, and nothing moving at rest.
import { afterEach, describe, expect, test } from "vitest";
import { openTestPage, useBrowser, type TestPage } from "./harness";

const browser = useBrowser();
let open: TestPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

type Shape = { x: number; y: number; w: number; h: number; r: number[]; mat: number; lens: number; join?: number; lookFrom?: number; melt?: number; press?: number[]; ripples: number[][] };
type Drawn = { t: number; shapes: Shape[] };

// The island (300 × 40 on the top edge) and a mini isle beside it holding a button, as surfaces.
const ISLAND = { x: 300, y: 0, w: 300, h: 40, r: 20 };
const MINI = { x: 650, y: 10, w: 60, h: 30, r: 15 };
const BUTTON = { x: 690, y: 14, w: 16, h: 16 };

async function page(options: { pressable?: boolean; reducedMotion?: boolean; ripples?: boolean } = {}): Promise<TestPage> {
  open = await openTestPage(browser(), { clock: true, reducedMotion: options.reducedMotion });
  open.shell.answer("liquid_set_active", null).answer("liquid_stream", true);
  await open.page.evaluate(
    ({ options, ISLAND, MINI, BUTTON }) => {
      const box = (el: HTMLElement, b: { x: number; y: number; w: number; h: number }) =>
        Object.assign(el.style, { position: "fixed", left: `${b.x}px`, top: `${b.y}px`, width: `${b.w}px`, height: `${b.h}px`, margin: "0" });
      const island = document.createElement("div");
      island.id = "island-surface";
      box(island, ISLAND);
      const mini = document.createElement("div");
      mini.id = "mini";
      box(mini, MINI);
      const button = document.createElement("button");
      box(button, BUTTON);
      mini.append(button);
      document.body.append(island, mini);
      const drawn: Drawn[] = [];
      const state = { expanded: false, ahead: null as null | { x: number; y: number; w: number; h: number }, islandShape: { ...ISLAND } };
      const renderer = () => ({
        setBackground() {},
        clear() {},
        render(shapes: unknown[]) {
          drawn.push({ t: performance.now(), shapes: JSON.parse(JSON.stringify(shapes)) });
        },
      });
      const prefs = { liquidRipples: options.ripples ?? true };
      const g = new window.glassLab.LiquidGlass(() => {}, {
        pressable: options.pressable,
        island,
        expanded: () => state.expanded,
        prefs: () => prefs,
        renderer: renderer as never,
      });
      g.setOn(true);
      // A picture under the whole viewport, as if the stream had sent it.
      const bytes = Uint8Array.from(window.glassLab.frame(90, 70, "checker"));
      const surfaces = (withMini: boolean) => [
        { element: island, shape: state.islandShape },
        ...(withMini ? [{ element: mini, shape: MINI }] : []),
      ];
      const frame = (withMini = true) => g.frame(surfaces(withMini), null, state.ahead);
      frame();
      (g as unknown as { apply(b: Uint8Array, r: object): void }).apply(bytes, { x: 0, y: 0, w: 900, h: 700 });
      Object.assign(window, { motion: { g, island, mini, drawn, state, frame } });
    },
    { options, ISLAND, MINI, BUTTON },
  );
  // The mini's droplet from the first frame and the new surfaces' lens run out.
  await open.page.clock.runFor(1000);
  return open;
}

type Motion = {
  g: { ripples: { x: number; y: number; reach: number }[]; testRipple(): void; replayForm(): void; replayDrops(): void };
  mini: HTMLElement;
  drawn: Drawn[];
  state: { expanded: boolean; ahead: null | { x: number; y: number; w: number; h: number }; islandShape: typeof ISLAND };
  frame(withMini?: boolean): void;
};
declare const motion: Motion;

const drawnSince = (p: TestPage, from: number) => p.page.evaluate((from) => motion.drawn.slice(from), from);
const drawCount = (p: TestPage) => p.page.evaluate(() => motion.drawn.length);
const ripples = (p: TestPage) => p.page.evaluate(() => motion.g.ripples.map((r) => ({ x: r.x, y: r.y, reach: r.reach })));
const run = (p: TestPage, ms: number) => p.page.clock.runFor(ms);

describe("presses and ripples", () => {
  test("a pressed mini springs to 1 + min(0.07, 7 / its long side) about its centre and back; released, it ripples 220 px at the press point", async () => {
    const p = await page();
    const from = await drawCount(p);
    await p.page.mouse.move(660, 20);
    await p.page.mouse.down();
    await run(p, 1000);
    const held = (await drawnSince(p, from)).map((d) => d.shapes[1]);
    const last = held.at(-1)!;
    expect(last.w).toBeCloseTo(60 * 1.07, 1);
    expect(last.h).toBeCloseTo(30 * 1.07, 1);
    expect(last.x + last.w / 2).toBeCloseTo(680, 3);
    expect(Math.max(...held.map((s) => s.w))).toBeGreaterThan(60 * 1.07 + 0.5);
    // The press light sits at the press point.
    expect(last.press?.slice(0, 2)).toEqual([660, 20]);
    expect(await ripples(p)).toEqual([]);
    // Held and settled, nothing is drawn.
    const settled = await drawCount(p);
    await run(p, 300);
    expect(await drawCount(p)).toBe(settled);

    await p.page.mouse.up();
    await run(p, 20);
    expect(await ripples(p)).toEqual([{ x: 660, y: 20, reach: 220 }]);
    await run(p, 2000);
    const after = (await drawnSince(p, settled)).at(-1)!.shapes[1];
    expect(after).toMatchObject({ x: 650, y: 10, w: 60, h: 30 });
    expect(after.press).toBeUndefined();
    expect(after.ripples).toEqual([]);
  });

  test("a click on a button in a mini ripples at the button's centre, and its release adds no ripple of its own", async () => {
    const p = await page();
    await p.page.mouse.click(692, 18);
    await run(p, 50);
    expect(await ripples(p)).toEqual([{ x: 698, y: 22, reach: 220 }]);
  });

  test.each<[string, { pressable?: boolean; reducedMotion?: boolean; ripples?: boolean }, boolean]>([
    ["pressable false: no press and no ripple", { pressable: false }, false],
    ["reduced motion: no spring and no ripple", { reducedMotion: true }, false],
    ["ripples switched off: the spring, but no ripple", { ripples: false }, true],
  ])("%s", async (_name, options, springs) => {
    const p = await page(options);
    const from = await drawCount(p);
    await p.page.mouse.move(660, 20);
    await p.page.mouse.down();
    await run(p, 300);
    await p.page.mouse.up();
    await p.page.mouse.click(692, 18);
    await run(p, 100);
    const widths = (await drawnSince(p, from)).map((d) => d.shapes[1].w);
    expect(widths.some((w) => w > 60.5)).toBe(springs);
    expect(await ripples(p)).toEqual([]);
  });

  test("the island pressed while compact ripples 4000 px at the press point once open: when grown to 90 % of its target, or after 1.5 s", async () => {
    const p = await page();
    const from = await drawCount(p);
    await p.page.mouse.move(400, 20);
    await p.page.mouse.down();
    await run(p, 100);
    // It grows downward from the top edge it touches.
    const pressed = (await drawnSince(p, from)).at(-1)!.shapes[0];
    expect(pressed.y).toBe(0);
    expect(pressed.h).toBeGreaterThan(40);
    await p.page.mouse.up();
    const released = await p.page.evaluate(() => performance.now());
    await run(p, 200);
    // Not open yet: no ripple.
    expect(await ripples(p)).toEqual([]);
    await p.page.evaluate(() => {
      motion.state.expanded = true;
      motion.state.ahead = { x: 200, y: 0, w: 500, h: 300 };
      motion.state.islandShape = { x: 250, y: 0, w: 400, h: 200, r: 24 };
      motion.frame();
    });
    await run(p, 100);
    expect(await ripples(p)).toEqual([]);
    await p.page.evaluate(() => {
      motion.state.islandShape = { x: 220, y: 0, w: 460, h: 280, r: 24 };
      motion.frame();
    });
    await run(p, 20);
    expect(await ripples(p)).toEqual([{ x: 400, y: 20, reach: 4000 }]);
    const shown = (await drawnSince(p, from)).find((d) => d.shapes[0].ripples.length)!;
    expect(shown.t - released).toBeGreaterThanOrEqual(90);

    // Again, and the island never reaches its target: the ripple comes at 1.5 s.
    await p.page.evaluate(() => {
      motion.state.expanded = false;
      motion.state.ahead = null;
      motion.state.islandShape = { x: 300, y: 0, w: 300, h: 40, r: 20 };
      motion.g.ripples.length = 0;
      motion.frame();
    });
    await p.page.mouse.move(350, 20);
    await p.page.mouse.down();
    await p.page.mouse.up();
    const again = await p.page.evaluate(() => performance.now());
    await p.page.evaluate(() => {
      motion.state.expanded = true;
      motion.state.ahead = { x: 200, y: 0, w: 500, h: 300 };
      motion.frame();
    });
    await run(p, 1400);
    expect(await ripples(p)).toEqual([]);
    await run(p, 200);
    expect(await ripples(p)).toEqual([{ x: 350, y: 20, reach: 4000 }]);
    const late = await p.page.evaluate(() => motion.drawn.find((d) => d.shapes[0].ripples.some((r) => r[0] === 350))!.t);
    expect(late - again).toBeGreaterThanOrEqual(1500);
  });
});

describe("droplets and ghosts", () => {
  test("a mini that shows up leaves the island as a droplet melted into it; gone, it enters as a ghost until 480 ms", async () => {
    const p = await page();
    await p.page.evaluate(() => motion.frame(false));
    await run(p, 100);
    // Gone at once: a ghost joined to the island, drawn after it.
    let from = await drawCount(p);
    await run(p, 16);
    const ghost = (await drawnSince(p, from)).at(-1)!.shapes;
    expect(ghost).toHaveLength(2);
    expect(ghost[1]).toMatchObject({ join: 0, lookFrom: 0 });
    expect(ghost[1].w).toBeLessThan(60);
    await run(p, 500);
    const drawnAfter = await drawCount(p);
    expect((await drawnSince(p, drawnAfter - 1))[0].shapes).toHaveLength(1);
    await run(p, 500);
    // Nothing moves once the ghost is gone.
    expect(await drawCount(p)).toBe(drawnAfter);

    from = await drawCount(p);
    await p.page.evaluate(() => motion.frame(true));
    await run(p, 16);
    const leaving = (await drawnSince(p, from)).map((d) => d.shapes[1]);
    // At the start: 0.4 of its size, near the island, melted 30 px.
    expect(leaving[0]).toMatchObject({ join: 0, lookFrom: 0, melt: 30 });
    expect(leaving[0].w).toBeCloseTo(24, 3);
    expect(leaving[0].x + leaving[0].w / 2).toBeLessThan(600);
    await run(p, 700);
    const out = (await drawnSince(p, from)).at(-1)!.shapes[1];
    expect(out).toMatchObject({ x: 650, y: 10, w: 60, h: 30, lookFrom: 0 });
    expect(out.join).toBeUndefined();
  });

  test("a mini that loses the class on enters the island, and leaves again when it regains it; done entering, it is not drawn", async () => {
    const p = await page();
    await p.page.evaluate(() => {
      motion.mini.classList.add("on");
      motion.frame();
      motion.mini.classList.remove("on");
      motion.frame();
    });
    await run(p, 200);
    let last = (await p.page.evaluate(() => motion.drawn.at(-1)!.shapes))[1];
    expect(last.join).toBe(0);
    await p.page.evaluate(() => {
      motion.mini.classList.add("on");
      motion.frame();
    });
    await run(p, 16);
    last = (await p.page.evaluate(() => motion.drawn.at(-1)!.shapes))[1];
    expect(last.w).toBeLessThan(40);
    await run(p, 800);
    last = (await p.page.evaluate(() => motion.drawn.at(-1)!.shapes))[1];
    expect(last).toMatchObject({ w: 60, mat: 1 });
    await p.page.evaluate(() => {
      motion.mini.classList.remove("on");
      motion.frame();
    });
    await run(p, 600);
    await p.page.evaluate(() => motion.frame());
    last = (await p.page.evaluate(() => motion.drawn.at(-1)!.shapes))[1];
    expect(last.mat).toBe(0);
  });

  test("the replay tools: a ripple from the island's middle, the lens grown in again, the minis leaving again", async () => {
    const p = await page();
    await p.page.evaluate(() => motion.g.testRipple());
    expect(await ripples(p)).toEqual([{ x: 450, y: 20, reach: 4000 }]);
    let from = await drawCount(p);
    await p.page.evaluate(() => motion.g.replayForm());
    await run(p, 32);
    const lens = (await drawnSince(p, from))[0].shapes[0].lens;
    expect(lens).toBeLessThan(0.3);
    await run(p, 1600);
    from = await drawCount(p);
    await p.page.evaluate(() => motion.g.replayDrops());
    await run(p, 32);
    expect((await drawnSince(p, from))[0].shapes[1]).toMatchObject({ join: 0, melt: 30 });
  });
});
