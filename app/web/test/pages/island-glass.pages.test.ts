// The island's glass hand-over on the built page, in the glass style: what
// reaches set_glass_under frame by frame, when elements are marked as glass,
// the settings window's hand-off of the backdrop, and the page going away.
import { afterEach, describe, expect, it, test } from "vitest";
import { GLASS_CASES } from "../cases/glass";
import { runCase, useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

type Shape = { x: number; y: number; w: number; h: number; m: number[]; origin: number[]; radii: number[] };
type Sent = { at: number; shapes: Shape[] };

// The island rested after its greeting, in the glass style, with the native side's answer given by `answer`.
async function glassIsland(answer: () => unknown, options: IslandOptions = {}): Promise<IslandPage> {
  open = await openIsland(browser(), { ...options, settings: { uiStyle: "glass", ...options.settings } });
  open.shell.on("set_glass_under", () => answer());
  await open.run(7000);
  return open;
}

async function sent(p: IslandPage, from = -Infinity): Promise<Sent[]> {
  return (await p.timed("set_glass_under")).filter((c) => c.at >= from).map((c) => ({ at: c.at, shapes: c.args.shapes as Shape[] }));
}

const now = (p: IslandPage) => p.page.evaluate(() => performance.now());
const blur = (p: IslandPage, selector: string) => p.page.evaluate((s) => document.querySelector(s)!.getAttribute("data-blur"), selector);
const marked = (p: IslandPage) => p.page.evaluate(() => [...document.querySelectorAll("[data-blur]")].map((e) => e.id));

async function openUp(p: IslandPage): Promise<void> {
  await p.c((c) => c.fsm.click());
  await p.run(1500);
}

// No frame sends twice, and no list is sent twice in a row.
function oncePerFrameAndChanged(calls: Sent[]): void {
  const frames = calls.map((c) => c.at);
  expect(new Set(frames).size).toBe(frames.length);
  for (let i = 1; i < calls.length; i++) expect(JSON.stringify(calls[i].shapes)).not.toBe(JSON.stringify(calls[i - 1].shapes));
}

describe("the island's glass hand-over", () => {
  it("marks the open island once the native side confirmed its shape", async () => {
    const p = await glassIsland(() => true);
    await openUp(p);
    const last = (await sent(p)).at(-1)!;
    const r = await p.c((c) => c.geo.islandRect());
    expect(last.shapes).toEqual([
      { x: Math.round(r.x), y: Math.round(r.y), w: 932, h: 400, m: [1, 0, 0, 1, 0, 0], origin: [466, 200], radii: [0, 0, 22, 22] },
    ]);
    expect(await blur(p, "#island")).toBe("on");
    // Settled: the loop stops and nothing more is sent.
    const count = (await sent(p)).length;
    await p.run(1000);
    expect(await sent(p)).toHaveLength(count);
    expect(await p.c((c) => c.glass.waiting)).toBe(false);
  });

  it("collapsing fades the island for at most 600 ms while its shrinking shapes are sent, then its last shape for 80 ms, then the empty list", async () => {
    const p = await glassIsland(() => true);
    await openUp(p);
    const t0 = await now(p);
    await p.c((c) => c.collapse());
    await p.run(32);
    expect(await blur(p, "#island")).toBe("fading");
    await p.run(1200);
    const calls = await sent(p, t0);
    const empty = calls.findIndex((c) => c.shapes.length === 0);
    expect(empty).toBe(calls.length - 1);
    const shrinking = calls.slice(0, empty).map((c) => c.shapes[0].w);
    expect(shrinking.length).toBeGreaterThan(4);
    expect(shrinking.every((w, i) => i === 0 || w <= shrinking[i - 1])).toBe(true);
    expect(shrinking.at(-1)).toBe(64);
    // The fade (600 ms), the tail (80 ms) and the queue's two frames, whose
    // length follows the frame loop's pace.
    const gone = calls[empty].at - t0;
    expect(gone).toBeGreaterThanOrEqual(600 + 80);
    expect(gone).toBeLessThanOrEqual(600 + 80 + 4 * 17);
    expect(await marked(p)).toEqual([]);
    oncePerFrameAndChanged(calls);
  });

  it("a mini isle that shows up gets no glass for 460 ms, is sent after 30 ms of stillness and is marked only after the answer true", async () => {
    let release: (() => void) | null = null;
    let hold = false;
    const p = await glassIsland(() => (hold ? new Promise((r) => (release = () => r(true))) : true));
    await openUp(p);
    hold = true;
    const t0 = await now(p);
    await p.c((c) => {
      c.frames = [];
      const frame = c.glass.frame.bind(c.glass);
      c.glass.frame = (t: number) => {
        c.frames.push(t);
        frame(t);
      };
      const isle = c.isles.media;
      isle.el.style.borderRadius = "18px";
      isle.hitRect = () => ({ x: 100, y: 20, w: 200, h: 48 });
      c.markDirty();
    });
    await p.run(450);
    expect((await sent(p, t0)).filter((c) => c.shapes.length === 2)).toEqual([]);
    await p.run(300);
    const withIsle = (await sent(p, t0)).filter((c) => c.shapes.length === 2);
    expect(withIsle.length).toBe(1);
    // Counted in drawn frames from the one that saw it shown: its look after 460 ms,
    // its shape 30 ms later, sent two frames after that.
    const frames: number[] = await p.c((c) => c.frames);
    const shownAt: number = await p.c((c) => c.glass.miniFlips.get(c.isles.media.el).at);
    const looked = frames.findIndex((t) => t - shownAt >= 460);
    const steady = frames.findIndex((t) => t - frames[looked] >= 30);
    expect(withIsle[0].at).toBe(frames[steady + 2]);
    expect(withIsle[0].shapes[1]).toEqual({ x: 100, y: 20, w: 200, h: 48, m: [1, 0, 0, 1, 0, 0], origin: [100, 24], radii: [18, 18, 18, 18] });
    expect(await blur(p, "#media-isle")).toBeNull();
    release!();
    await p.run(16);
    expect(await blur(p, "#media-isle")).toBe("on");
    expect(await blur(p, "#island")).toBe("on");
  });

  it("an answer false marks nothing, and later frames send only when the list changes", async () => {
    const p = await glassIsland(() => false);
    await openUp(p);
    expect(await marked(p)).toEqual([]);
    const settled = (await sent(p)).length;
    expect(settled).toBeGreaterThan(0);
    await p.c((c) => c.markDirty());
    await p.run(1000);
    expect(await sent(p)).toHaveLength(settled);
    await p.c((c) => c.collapse());
    await p.run(1500);
    const calls = await sent(p);
    expect(calls.length).toBeGreaterThan(settled);
    expect(await marked(p)).toEqual([]);
    oncePerFrameAndChanged(calls);
    // Not available: the settings window is not handed a shape.
    await p.c((c) => c.openSettings());
    await p.run(1500);
    expect(p.calls("open_settings_window").at(-1)!.args.from).toMatchObject({ glass: null, clear: false });
  });

  it("the system's reduced-transparency preference sends the empty list and takes every mark away", async () => {
    const p = await glassIsland(() => true);
    await openUp(p);
    expect(await blur(p, "#island")).toBe("on");
    const cdp = await p.page.context().newCDPSession(p.page);
    await cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-reduced-transparency", value: "reduce" }] });
    expect(await p.page.evaluate(() => matchMedia("(prefers-reduced-transparency: reduce)").matches)).toBe(true);
    await p.c((c) => c.markDirty());
    await p.run(100);
    expect((await sent(p)).at(-1)!.shapes).toEqual([]);
    expect(await marked(p)).toEqual([]);
    await p.c((c) => c.openSettings());
    await p.run(1500);
    expect(p.calls("open_settings_window").at(-1)!.args.from).toMatchObject({ glass: null });
  });

  it("sends at most one call a frame while the island opens, is dragged and lands", async () => {
    const p = await glassIsland(() => true);
    const t0 = await now(p);
    await openUp(p);
    await p.c((c) => c.collapse());
    await p.run(800);
    const r = await p.c((c) => c.geo.islandRect());
    await p.page.mouse.move(r.x + r.w / 2, r.y + r.h / 2);
    await p.page.mouse.down();
    for (let i = 1; i <= 10; i++) {
      await p.page.mouse.move(r.x + r.w / 2 - 30 * i, r.y + r.h / 2 + 25 * i);
      await p.run(16);
    }
    await p.emit("drag-end", { x: r.x + r.w / 2 - 300, y: r.y + r.h / 2 + 250 });
    await p.page.mouse.up();
    await p.run(2500);
    const calls = await sent(p, t0);
    expect(calls.length).toBeGreaterThan(10);
    oncePerFrameAndChanged(calls);
  });

  it("hands the island's shape to the settings window and takes the backdrop back without a new blur", async () => {
    const p = await glassIsland(() => true);
    await openUp(p);
    await p.c((c) => c.openSettings());
    await p.run(1000);
    const from = p.calls("open_settings_window")[0].args.from as { x: number; y: number; w: number; h: number; glass: Shape; clear: boolean };
    expect(from.clear).toBe(true);
    expect(from.glass).toMatchObject({ x: Math.round(from.x), y: Math.round(from.y), w: Math.round(from.w), h: Math.round(from.h), radii: [0, 0, 14, 14] });
    await p.emit("settings-opened", null);
    expect(await p.page.evaluate(() => [document.getElementById("island")!.className.includes("glass-instant"), document.getElementById("island")!.dataset.blur])).toEqual([
      true,
      "on",
    ]);
    // While the settings window holds the backdrop the page sends nothing.
    const during = (await sent(p)).length;
    await p.run(500);
    expect(await sent(p)).toHaveLength(during);
    await p.emit("settings-closed", true);
    await p.run(400);
    expect(await p.page.evaluate(() => document.getElementById("island")!.classList.contains("glass-instant"))).toBe(false);
    expect(await blur(p, "#island")).toBe("on");
    await p.run(1500);
    expect(await blur(p, "#island")).toBe("on");
  });

  it("the page going away sends the empty list", async () => {
    const p = await glassIsland(() => true);
    await openUp(p);
    expect((await sent(p)).at(-1)!.shapes).toHaveLength(1);
    await p.page.evaluate(() => dispatchEvent(new PageTransitionEvent("pagehide")));
    await expect.poll(async () => (await sent(p)).at(-1)!.shapes).toEqual([]);
  });
});

describe("the glass hand-over on the test page's stand-in island (shared with the WebKit run)", () => {
  for (const c of GLASS_CASES) test(c.name, () => runCase(browser(), c));
});
