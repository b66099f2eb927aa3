#!/usr/bin/env node
// Page-side benchmark of the liquid glass in headless Chromium (WebGL2 on
// SwiftShader): the renderer's time per frame for 6 and 24 shapes at device
// scales 1 and 2 on the island's full 932 × 400 page, setBackground of a
// 932 × 400 picture, and how many frames the controller draws when the
// picture and the surfaces stand still (none is the aim).
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { WEB, figures, launchChromium, line, serve } from "./harness.mjs";

// The glass lab is on the toolkit test page, in the test build only.
const DIST = join(WEB, "dist-test");
const FRAMES = Number(process.env.BENCH_FRAMES ?? 60);

const load = loadavg();
const server = await serve(DIST);
const browser = await launchChromium();
try {
  console.log(`liquid glass, headless Chromium; load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  for (const dpr of [1, 2]) {
    const context = await browser.newContext({ viewport: { width: 932, height: 400 }, deviceScaleFactor: dpr });
    const page = await context.newPage();
    page.on("pageerror", (e) => console.error(`page error: ${e}`));
    await page.goto(`http://127.0.0.1:${server.address().port}/test-page.html`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
    const result = await page.evaluate((frames) => {
      const lab = window.glassLab;
      const shapes = (n) =>
        Array.from({ length: n }, (_, k) =>
          k === 0 ? { x: 0, y: 0, w: 932, h: 400, r: [0, 0, 22, 22] } : { x: 20 + ((k * 37) % 860), y: 40 + ((k * 53) % 300), w: 48, h: 32, r: 16, kind: "control" },
        );
      lab.draw({ width: 932, height: 400, picture: { w: 932 * devicePixelRatio, h: 400 * devicePixelRatio, pattern: "checker" }, shapes: shapes(1) });
      const canvas = document.getElementById("glass-lab");
      const out = {};
      // The renderer the lab made, reached through a fresh draw's context.
      const gl = canvas.getContext("webgl2");
      const px = lab.picture(932, 400, "checker");
      // Reading a pixel back waits for the drawing to be done, which finish alone may not.
      const one = new Uint8Array(4);
      const sync = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, one);
      const setBg = [];
      for (let i = 0; i < 20; i++) {
        const t = performance.now();
        lab.renderer().setBackground(932, 400, px, false);
        sync();
        setBg.push(performance.now() - t);
      }
      out.setBackground = setBg;
      for (const n of [6, 24]) {
        const times = [];
        const list = shapes(n);
        const scene = lab.scene();
        for (let i = 0; i < frames; i++) {
          const t = performance.now();
          lab.renderer().render(list, scene, { x: 0, y: 0, w: 932, h: 400 });
          sync();
          times.push(performance.now() - t);
        }
        out[n] = times;
      }
      return out;
    }, FRAMES);
    console.log(`device scale ${dpr}:`);
    console.log(`  ${line("setBackground 932 × 400", figures(result.setBackground))}`);
    for (const n of [6, 24]) console.log(`  ${line(`render, ${n} shapes`, figures(result[n]))}`);
    if (dpr === 1) {
      const draws = await page.evaluate(async () => {
        const el = document.createElement("div");
        document.body.append(el);
        const g = new window.glassLab.LiquidGlass();
        g.setOn(true);
        const surface = [{ element: el, shape: { x: 50, y: 40, w: 400, h: 200, r: 20 } }];
        g.frame(surface, null, null);
        g.apply(Uint8Array.from(window.glassLab.frame(480, 280, "checker")), { x: 10, y: 0, w: 480, h: 280 });
        // Past the surface's 600 ms of appearing, then 120 still frames.
        await new Promise((r) => setTimeout(r, 700));
        g.frame(surface, null, null);
        const before = g.draws;
        for (let i = 0; i < 120; i++) {
          g.frame(surface, null, null);
          await new Promise((r) => requestAnimationFrame(r));
        }
        return g.draws - before;
      });
      console.log(`  frames drawn over a still picture in 120 still frames: ${draws}`);
    }
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}
