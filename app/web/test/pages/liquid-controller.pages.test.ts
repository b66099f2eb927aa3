// The liquid glass controller in Chromium against a command double: where its
// pictures come from, when surfaces fall back to the native backdrop, a lost
// WebGL context, the settings window's screen-anchored picture, reduced motion.
import { afterEach, describe, expect, test } from "vitest";
import { emitToPage, postSharedBufferToPage } from "../shell-double";
import { openTestPage, useBrowser, type TestPage } from "./harness";

const browser = useBrowser();
let open: TestPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

type Frame = { w: number; h: number; pattern: "solid" | "checker"; color?: [number, number, number] };

// Pictures are small (a quarter of the region's side) so the double's answers stay quick.
// The test page with liquid_stream and liquid_grab answered as the case says.
async function page(options: { stream?: unknown; grab?: (args: Record<string, unknown>) => unknown; reducedMotion?: boolean } = {}): Promise<TestPage> {
  open = await openTestPage(browser(), { reducedMotion: options.reducedMotion });
  open.shell.answer("liquid_set_active", null).answer("liquid_settings_fallback", null).answer("liquid_stream", options.stream ?? false);
  open.shell.on("liquid_grab", (args) => options.grab?.(args) ?? null);
  return open;
}

// A LiquidGlass on with one surface of 200 × 100 at (50, 40), fed every frame.
async function liquid(p: TestPage, run: { frames: number; surfaces?: boolean }): Promise<{ fallbacks: boolean[]; draws: number; still: number; mark: string | null }> {
  return p.page.evaluate(async ({ frames, surfaces }) => {
    const el = document.createElement("div");
    el.id = "surface";
    document.body.append(el);
    const fallbacks: boolean[] = [];
    const g = new window.glassLab.LiquidGlass((f) => fallbacks.push(f));
    (window as unknown as { liquid: unknown }).liquid = g;
    g.setOn(true);
    // The frames asked, then on until a picture came (within 3 s) when there are surfaces.
    const until = performance.now() + 3000;
    for (let i = 0; i < frames || (surfaces !== false && !document.documentElement.dataset.liquidPicture && performance.now() < until); i++) {
      g.frame(surfaces === false ? [] : [{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
      await new Promise((r) => requestAnimationFrame(r));
    }
    return { fallbacks, draws: g.draws, still: g.still, mark: el.getAttribute("data-liquid-fallback") };
  }, run);
}

const frameOf = (p: TestPage, f: Frame) => p.page.evaluate((f) => window.glassLab.frame(f.w, f.h, f.pattern, f.color), f);
// A grey GlassFrame whose header puts it at `at` on the screen.
function plainFrame(w: number, h: number, at: [number, number]): number[] {
  const head = new DataView(new ArrayBuffer(20));
  head.setUint32(0, w, true);
  head.setUint32(4, h, true);
  head.setInt32(8, at[0], true);
  head.setInt32(12, at[1], true);
  return [...new Uint8Array(head.buffer), ...new Array<number>(w * h * 4).fill(128)];
}
const calls = (p: TestPage, command: string) => p.shell.calls.filter((c) => c.command === command);

describe("the liquid glass controller", () => {
  test("a refused stream is asked once; pictures then come by polling for the page's life and are drawn", async () => {
    let bytes: number[] = [];
    const p = await page({ stream: false, grab: () => bytes });
    bytes = await frameOf(p, { w: 70, h: 45, pattern: "checker" });
    const got = await liquid(p, { frames: 40 });
    expect(calls(p, "liquid_stream")).toHaveLength(1);
    const grabs = calls(p, "liquid_grab");
    expect(grabs.length).toBeGreaterThan(2);
    // The surfaces' box grown by 40 px; the first ask is fresh.
    expect(grabs[0].args).toEqual({ x: 10, y: 0, w: 280, h: 180, fresh: true });
    expect(grabs[1].args.fresh).toBe(false);
    expect(got).toMatchObject({ fallbacks: [], mark: null });
    expect(got.draws).toBeGreaterThan(0);
    expect(await p.page.evaluate(() => document.documentElement.dataset.liquidPicture)).toBe("on");
  });

  test("an accepted stream draws what its shared buffers bring and releases them; buffers of other data are not its own", async () => {
    const p = await page({ stream: true, grab: () => [] });
    const bytes = await frameOf(p, { w: 70, h: 45, pattern: "checker" });
    const run = liquid(p, { frames: 5 });
    await expect.poll(() => calls(p, "liquid_stream").length, { timeout: 15000 }).toBeGreaterThan(0);
    expect(calls(p, "liquid_stream")[0].args).toEqual({ x: 10, y: 0, w: 280, h: 180, fps: 0, fresh: true });
    await postSharedBufferToPage(p.page, bytes, '{"liquid":2,"x":0,"y":0,"w":1,"h":1}');
    await postSharedBufferToPage(p.page, bytes, '{"liquid":1,"x":10,"y":0,"w":280,"h":180}');
    const got = await run;
    expect(got.draws).toBeGreaterThan(0);
    expect(calls(p, "liquid_grab")).toHaveLength(0);
    const after = await p.page.evaluate(() => ({
      picture: document.documentElement.dataset.liquidPicture,
      placement: (window as any).liquid.placement(),
      held: (window as any).chrome.webview.held,
    }));
    // Only the buffer of the other data is left unreleased: it is not the glass's to release.
    expect(after).toEqual({ picture: "on", placement: { x: 10, y: 0, w: 280, h: 180 }, held: 1 });
  });

  test.each<[string, number[], number]>([
    ["an empty answer counts as still", [], 1],
    ["a 1-byte answer does not", [1], 0],
  ])("%s", async (_name, answer, rises) => {
    const p = await page({ grab: () => answer });
    const got = await liquid(p, { frames: 12 });
    const asked = calls(p, "liquid_grab").length;
    expect(asked).toBeGreaterThan(1);
    if (rises) expect(got.still).toBeGreaterThan(0);
    else expect(got.still).toBe(0);
  });

  test("a surface over 85 % black falls back once; the next picture of colour takes it back", async () => {
    let bytes: number[] = [];
    const p = await page({ grab: () => bytes });
    const black = await frameOf(p, { w: 70, h: 45, pattern: "solid", color: [0, 0, 0] });
    bytes = black;
    const first = await liquid(p, { frames: 20 });
    expect(first).toMatchObject({ fallbacks: [true], mark: "on" });
    bytes = await frameOf(p, { w: 70, h: 45, pattern: "checker" });
    const back = await p.page.evaluate(async () => {
      const el = document.getElementById("surface")!;
      const g = (window as any).liquid;
      for (let i = 0; i < 30 && el.hasAttribute("data-liquid-fallback"); i++) {
        g.frame([{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
        await new Promise((r) => setTimeout(r, 20));
      }
      return el.getAttribute("data-liquid-fallback");
    });
    expect(back).toBeNull();
  });

  test("the settings page's card asks for nothing while its window is hidden; shown over black video it sends liquid_settings_fallback(true) once", async () => {
    let bytes: number[] = [];
    const p = await page({ grab: () => bytes });
    bytes = await frameOf(p, { w: 100, h: 75, pattern: "solid", color: [0, 0, 0] });
    await p.page.evaluate(async () => {
      document.documentElement.dataset.liquid = "on";
      const frame = document.createElement("div");
      frame.id = "settings-card";
      Object.assign(frame.style, { position: "fixed", left: "20px", top: "20px", width: "300px", height: "200px", borderRadius: "16px" });
      document.body.append(frame);
      const hooks = new window.glassLab.LiquidHooks(frame, () => ({}));
      (window as unknown as { hooks: unknown }).hooks = hooks;
      hooks.sync();
      for (let i = 0; i < 10; i++) {
        hooks.changed();
        await new Promise((r) => setTimeout(r, 20));
      }
    });
    // The window is made hidden and shown later.
    expect(calls(p, "liquid_grab")).toEqual([]);
    const mark = await p.page.evaluate(async () => {
      const hooks = (window as unknown as { hooks: InstanceType<typeof window.glassLab.LiquidHooks> }).hooks;
      const frame = document.getElementById("settings-card")!;
      hooks.setPaused(false);
      for (let i = 0; i < 40 && !frame.hasAttribute("data-liquid-fallback"); i++) {
        hooks.changed();
        await new Promise((r) => setTimeout(r, 20));
      }
      for (let i = 0; i < 5; i++) {
        hooks.changed();
        await new Promise((r) => setTimeout(r, 20));
      }
      return frame.getAttribute("data-liquid-fallback");
    });
    expect(mark).toBe("on");
    expect(calls(p, "liquid_settings_fallback").map((c) => c.args)).toEqual([{ on: true }]);
  });

  test.each<[string, number]>([
    ["", 0],
    [", on a machine that paints five frames a second", 200],
  ])("the settings card's highlight is followed as it slides to the chosen item, to where it stops%s", async (_name, paintMs) => {
    const p = await page();
    const got = await p.page.evaluate(async (paintMs) => {
      // A slow painter: each animation frame comes this long after it was asked for.
      if (paintMs) window.requestAnimationFrame = (f) => window.setTimeout(() => f(performance.now()), paintMs);
      document.documentElement.dataset.liquid = "on";
      const frame = document.createElement("div");
      Object.assign(frame.style, { position: "fixed", left: "20px", top: "20px", width: "300px", height: "400px" });
      const nav = document.createElement("nav");
      nav.className = "nav";
      const items = [0, 1, 2, 3, 4].map((i) => {
        const b = document.createElement("button");
        b.className = i === 0 ? "nav-item on" : "nav-item";
        Object.assign(b.style, { display: "block", width: "200px", height: "40px", margin: "20px 0", borderRadius: "10px" });
        nav.append(b);
        return b;
      });
      frame.append(nav);
      document.body.append(frame);
      window.engine.install_selection_pills([{ container: ".nav", items: ".nav-item" }]);
      // What the card hands the renderer, frame by frame.
      const handed: { x: number; y: number; w: number; h: number }[][] = [];
      window.glassLab.provideLiquidRenderer(() => ({
        setOn: () => {},
        setPaused: () => {},
        ready: Promise.resolve(),
        isFallback: () => false,
        frame: (shapes) => void handed.push(shapes.filter((s) => s.shape.kind === "control").map((s) => s.shape)),
      }));
      const hooks = new window.glassLab.LiquidHooks(frame, () => ({}));
      hooks.sync();
      hooks.setPaused(false);
      await new Promise((r) => setTimeout(r, 300));
      // A navigation: the page is drawn again and says its layout changed.
      items[0].classList.remove("on");
      items[4].classList.add("on");
      hooks.changed();
      const pill = nav.querySelector(".slide-pill")!;
      let last = "";
      for (let still = 0, i = 0; still < 5 && i < 300; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = JSON.stringify(pill.getBoundingClientRect());
        still = now === last ? still + 1 : 0;
        last = now;
      }
      await new Promise((r) => setTimeout(r, 4 * Math.max(paintMs, 20)));
      const r = pill.getBoundingClientRect();
      return { frames: handed.length, last: handed.at(-1)?.[0], pill: { x: r.left, y: r.top, w: r.width, h: r.height } };
    }, paintMs);
    expect(got.frames).toBeGreaterThan(3);
    expect(got.last).toMatchObject(got.pill);
  });

  test("a lost WebGL context puts every surface in fallback; restored, a fresh picture is asked and drawn", async () => {
    let bytes: number[] = [];
    const p = await page({ grab: () => bytes });
    bytes = await frameOf(p, { w: 70, h: 45, pattern: "checker" });
    await liquid(p, { frames: 10 });
    const lost = await p.page.evaluate(async () => {
      const g = (window as any).liquid;
      const ext = g.renderer.gl.getExtension("WEBGL_lose_context");
      ext.loseContext();
      for (let i = 0; i < 50 && g.renderer; i++) await new Promise((r) => setTimeout(r, 10));
      const el = document.getElementById("surface")!;
      g.frame([{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
      const mark = el.getAttribute("data-liquid-fallback");
      (window as any).restore = () => ext.restoreContext();
      return mark;
    });
    expect(lost).toBe("on");
    const before = calls(p, "liquid_grab").length;
    const back = await p.page.evaluate(async () => {
      const g = (window as any).liquid;
      const el = document.getElementById("surface")!;
      (window as any).restore();
      for (let i = 0; i < 50 && !g.renderer; i++) await new Promise((r) => setTimeout(r, 10));
      for (let i = 0; i < 10; i++) {
        g.frame([{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
        await new Promise((r) => setTimeout(r, 20));
      }
      return { mark: el.getAttribute("data-liquid-fallback"), renderer: !!g.renderer };
    });
    expect(back).toEqual({ mark: null, renderer: true });
    expect(calls(p, "liquid_grab").slice(before)[0]?.args.fresh).toBe(true);
  });

  test("a resized window is drawn again at its size, though the page hands the same surfaces", async () => {
    let bytes: number[] = [];
    // One picture, then nothing new: no later picture forces a draw.
    const p = await page({ grab: (a) => (a.fresh ? bytes : [1]) });
    bytes = await frameOf(p, { w: 70, h: 45, pattern: "checker" });
    await liquid(p, { frames: 10 });
    const seen = () => p.page.evaluate(() => ({ draws: (window as any).liquid.draws, width: (window as any).liquid.canvas.width, inner: innerWidth * devicePixelRatio }));
    const before = await seen();
    expect(before.width).toBe(before.inner);
    const size = p.page.viewportSize()!;
    await p.page.setViewportSize({ width: size.width - 120, height: size.height });
    await expect.poll(seen).toMatchObject({ width: (size.width - 120) * (await p.page.evaluate(() => devicePixelRatio)), draws: before.draws + 1 });
    // The same surfaces again: nothing new to draw.
    await p.page.evaluate(() => (window as any).liquid.frame([{ element: document.getElementById("surface"), shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null));
    expect((await seen()).draws).toBe(before.draws + 1);
  });

  test("with no surfaces nothing is asked and the canvas stays clear", async () => {
    const p = await page({ grab: () => [] });
    await liquid(p, { frames: 20, surfaces: false });
    expect(calls(p, "liquid_grab")).toHaveLength(0);
    expect(calls(p, "liquid_stream")).toHaveLength(0);
    expect(calls(p, "liquid_set_active").map((c) => c.args)).toEqual([{ on: true }]);
  });

  test("screen-anchored, a window dragged 50 px keeps the picture under the screen position it was taken at; the island uses the rectangle it asked", async () => {
    const p = await page();
    const got = await p.page.evaluate(async () => {
      let sx = 300;
      Object.defineProperty(window, "screenX", { get: () => sx, configurable: true });
      Object.defineProperty(window, "screenY", { get: () => 200, configurable: true });
      const el = document.createElement("div");
      document.body.append(el);
      const place = (anchored: boolean) => {
        const g = new window.glassLab.LiquidGlass(() => {}, { screenAnchored: anchored });
        g.setOn(true);
        g.frame([{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
        const bytes = Uint8Array.from(window.glassLab.frame(280, 180, "checker", undefined, [(300 + 10) * devicePixelRatio, (200 + 0) * devicePixelRatio]));
        (g as any).apply(bytes, { x: 10, y: 0, w: 280, h: 180 });
        const before = g.placement();
        sx += 50;
        const after = g.placement();
        sx -= 50;
        g.setOn(false);
        return { before, after };
      };
      return { anchored: place(true), island: place(false) };
    });
    expect(got.anchored).toEqual({ before: { x: 10, y: 0, w: 280, h: 180 }, after: { x: -40, y: 0, w: 280, h: 180 } });
    expect(got.island).toEqual({ before: { x: 10, y: 0, w: 280, h: 180 }, after: { x: 10, y: 0, w: 280, h: 180 } });
  });

  // Some fifty software-WebGL frames: slow on a loaded machine, hence its own time limit.
  test("the developer toggles are thrown by name through the event liquid-dev; other names do nothing", async () => {
    let bytes: number[] = [];
    const p = await page({ grab: () => bytes });
    bytes = await frameOf(p, { w: 70, h: 45, pattern: "checker" });
    await liquid(p, { frames: 10 });
    const state = () =>
      p.page.evaluate(() => {
        const g = (window as any).liquid;
        return { fps: g.fps, mark: document.getElementById("surface")!.getAttribute("data-liquid-fallback"), ripples: g.ripples.length };
      });
    const steps: [unknown, { fps: number; mark: string | null; ripples: number }][] = [
      ["fps", { fps: 60, mark: null, ripples: 0 }],
      ["fps", { fps: 30, mark: null, ripples: 0 }],
      ["pretend", { fps: 30, mark: "on", ripples: 0 }],
      ["pretend", { fps: 30, mark: null, ripples: 0 }],
      ["broken", { fps: 30, mark: "on", ripples: 0 }],
      ["broken", { fps: 30, mark: null, ripples: 0 }],
      ["toString", { fps: 30, mark: null, ripples: 0 }],
      [{ fps: true }, { fps: 30, mark: null, ripples: 0 }],
      ["ripple", { fps: 30, mark: null, ripples: 1 }],
    ];
    for (const [payload, want] of steps) {
      await emitToPage(p.page, "liquid-dev", payload);
      // A ripple lives 1.5 s: counted at once; the marks once the next frames and picture came.
      const { ripples } = await state();
      // The frames that follow, and a picture, which is what takes a pretended fallback back.
      await p.page.evaluate(async () => {
        const g = (window as any).liquid;
        const el = document.getElementById("surface")!;
        for (let i = 0; i < 6; i++) {
          g.frame([{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
          await new Promise((r) => setTimeout(r, 20));
        }
      });
      expect([payload, { ...(await state()), ripples }]).toEqual([payload, want]);
    }
  }, 120_000);

  // window.screenX/Y count the window manager's frame: the page itself starts lower right of them.
  test.each<[string, [number, number], "grab" | "stream"]>([
    ["grabbed, a window without a frame", [0, 0], "grab"],
    ["grabbed, a window with a title bar", [1, 20], "grab"],
    ["streamed, a window with a title bar", [1, 20], "stream"],
  ])("screen-anchored, %s: the picture lies under the rectangle asked, and a drag of 50 px keeps it on the screen", async (_name, bar, way) => {
    const p = await page({ stream: way === "stream" });
    // The native side reads the rectangle asked from the page's own top-left on the screen.
    // (A quarter of the side, so the double answers quickly.)
    p.shell.on("liquid_grab", (a) => plainFrame(Number(a.w) / 4, Number(a.h) / 4, [300 + bar[0] + Number(a.x), 200 + bar[1] + Number(a.y)]));
    const got = await p.page.evaluate(
      async ({ bar, way }) => {
        let sx = 300;
        Object.defineProperty(window, "screenX", { get: () => sx, configurable: true });
        Object.defineProperty(window, "screenY", { get: () => 200, configurable: true });
        Object.defineProperty(window, "devicePixelRatio", { get: () => 1, configurable: true });
        // The stream's frames come as shared buffers with the region asked in their data.
        let received: ((e: unknown) => void) | null = null;
        (window as any).chrome = { webview: { tovelSharedBuffers: true, addEventListener: (_: string, f: (e: unknown) => void) => (received = f), releaseBuffer: () => {} } };
        const el = document.createElement("div");
        document.body.append(el);
        const g = new window.glassLab.LiquidGlass(() => {}, { screenAnchored: true });
        g.setOn(true);
        for (let i = 0; i < 300 && !g.placement(); i++) {
          g.frame([{ element: el, shape: { x: 50, y: 40, w: 200, h: 100, r: 20 } }], null, null);
          if (way === "stream" && g.stream === "accepted") {
            const bytes = Uint8Array.from(window.glassLab.frame(70, 45, "checker", undefined, [300 + bar[0] + 10, 200 + bar[1]]));
            received!({ additionalData: { liquid: 1, x: 10, y: 0, w: 280, h: 180 }, getBuffer: () => bytes.buffer });
          }
          await new Promise((r) => setTimeout(r, 10));
        }
        const before = g.placement();
        sx += 50;
        return { before, after: g.placement() };
      },
      { bar, way },
    );
    expect(got).toEqual({ before: { x: 10, y: 0, w: 70, h: 45 }, after: { x: -40, y: 0, w: 70, h: 45 } });
  });

  test("under reduced motion no ripple starts and the glint follows no pointer", async () => {
    const p = await page({ reducedMotion: true });
    const got = await p.page.evaluate(() => {
      const el = document.createElement("div");
      document.body.append(el);
      const g = new window.glassLab.LiquidGlass();
      g.setOn(true);
      g.ripple(el, 10, 10, 220);
      return (g as any).ripples.length;
    });
    expect(got).toBe(0);
  });
});
