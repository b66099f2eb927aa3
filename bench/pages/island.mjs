#!/usr/bin/env node
// Page-side benchmark of the island page in headless Chromium: the island is
// opened with a click and collapsed with Escape every 1.5 s for 10 s, then left
// alone for 5 s. Prints the script time of each animation frame the page
// draws, the longest main-thread task (from a browser trace), how often the
// input rectangle is sent while the island animates, and the frames drawn
// while it rests (none expected). BENCH_TRACE=FILE keeps the trace.
import { writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { WEB, figures, launchChromium, line, mainTasks, ms, serve } from "./harness.mjs";

const DIST = join(WEB, "dist");
const RUN_S = 10;
const EVERY_MS = 1500;
const REST_S = 5;
const LONG_TASK_MS = 8;
const SCREEN = { x: 0, y: 0, width: 1920, height: 1080, scale: 1 };

// In the page before its scripts: the shell's internals answering like a
// quiet native side (boot with the screen, everything else null), and a
// record of the page's frames and of the rectangles it sends.
function pageSetup(screen) {
  const w = window;
  w.__bench = { frames: [], rects: [] };
  w.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command, args) => {
      if (command === "boot") return { settings: {}, screen, version: "", hookPath: "", cursorPoll: false };
      if (command === "reposition") return screen;
      if (command === "set_island_rect") {
        // Whether the push rule saw the island resizing (its 30 ms pace then applies).
        const g = w.tovelIsland?.geo;
        w.__bench.rects.push([performance.now(), !!g && (g.w.animating || g.h.animating) && !g.dragged, g?.pushedAt]);
      }
      return null;
    },
    invokeRaw: async () => null,
    listen: () => () => {},
  };
  const raf = w.requestAnimationFrame.bind(w);
  w.requestAnimationFrame = (cb) =>
    raf((t) => {
      const start = performance.now();
      cb(t);
      w.__bench.frames.push([start, performance.now() - start]);
    });
}

const load = loadavg();
const server = await serve(DIST);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: SCREEN.width, height: SCREEN.height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  await page.addInitScript(pageSetup, SCREEN);
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  // The greeting plays once; the benchmark starts from the resting island.
  await page.waitForFunction(() => window.tovelIsland.fsm.state === "petit" && !window.tovelIsland.geo.sizeAnimating, undefined, {
    timeout: 15_000,
  });
  await page.mouse.move(10, 600);
  const rect = await page.evaluate(() => window.tovelIsland.geo.islandRect());
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "blink.user_timing"] });
  const t0 = await page.evaluate(() => {
    performance.mark("bench-start");
    window.__bench.frames.length = 0;
    window.__bench.rects.length = 0;
    window.__bench.animating = [];
    // The spans of time in which the island's size animates.
    const c = window.tovelIsland;
    let since = null;
    const watch = () => {
      const on = c.geo.w.animating || c.geo.h.animating;
      if (on && since === null) since = performance.now();
      if (!on && since !== null) {
        window.__bench.animating.push([since, performance.now()]);
        since = null;
      }
      window.__bench.watch = setTimeout(watch, 4);
    };
    watch();
    return performance.now();
  });
  let open = false;
  for (let at = 0; at < RUN_S * 1000; at += EVERY_MS) {
    if (open) await page.keyboard.press("Escape");
    else await page.mouse.click(rect.x + rect.w / 2, rect.y + rect.h / 2);
    open = !open;
    await page.mouse.move(10, 600);
    await page.waitForTimeout(EVERY_MS);
  }
  if (open) await page.keyboard.press("Escape");
  await page.waitForFunction(() => !window.tovelIsland.geo.sizeAnimating, undefined, { timeout: 5000 });
  await page.waitForTimeout(500);
  const active = await page.evaluate(() => {
    clearTimeout(window.__bench.watch);
    performance.mark("bench-end");
    const b = window.__bench;
    return { frames: [...b.frames], rects: [...b.rects], animating: [...b.animating], end: performance.now() };
  });
  const trace = await browser.stopTracing();
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, trace);
  // Rest: nothing moves, so the page should draw nothing.
  const restFrom = await page.evaluate(() => window.__bench.frames.length);
  await page.waitForTimeout(REST_S * 1000);
  const restFrames = (await page.evaluate(() => window.__bench.frames.length)) - restFrom;

  const events = JSON.parse(trace.toString("utf8")).traceEvents;
  const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts;
  const tasks = mainTasks(events, mark("bench-start") ?? 0, mark("bench-end") ?? Infinity)?.wall;
  const animMs = active.animating.reduce((s, [a, b]) => s + (b - a), 0);
  const inAnim = active.rects.filter(([, resizing]) => resizing).map(([t]) => t);
  // Gaps before a send while resizing: as the push rule decided them, and as the calls left the page
  // (a call leaves with the frame's microtasks, a few milliseconds after the decision).
  const gapsOf = (at) =>
    active.rects
      .map((r, i) => (i > 0 && r[1] ? at(r) - at(active.rects[i - 1]) : Infinity))
      .filter((g) => g < 200);
  const decided = gapsOf((r) => r[2]);
  const sent = gapsOf((r) => r[0]);
  const span = (active.end - t0) / 1000;

  console.log(`island page, ${RUN_S} s opening and collapsing every ${EVERY_MS / 1000} s, then ${REST_S} s at rest; 1920 × 1080, device scale 1`);
  console.log(`load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  console.log(`frames drawn: ${active.frames.length} in ${span.toFixed(1)} s; size animating ${(animMs / 1000).toFixed(2)} s in ${active.animating.length} runs`);
  console.log(line("script time per frame", figures(active.frames.map(([, d]) => d))));
  if (tasks && tasks.length) {
    const longest = Math.max(...tasks);
    console.log(`${line("main-thread tasks, wall", figures(tasks))}; ${tasks.filter((v) => v > LONG_TASK_MS).length} of ${tasks.length} over ${LONG_TASK_MS} ms`);
    console.log(`longest task: ${ms(longest)}`);
  }
  console.log(
    `set_island_rect while animating: ${inAnim.length} calls in ${(animMs / 1000).toFixed(2)} s = ${(inAnim.length / Math.max(0.001, animMs / 1000)).toFixed(1)} a second; shortest gap ${decided.length ? ms(Math.min(...decided)) : "–"} as decided, ${sent.length ? ms(Math.min(...sent)) : "–"} as sent`,
  );
  console.log(`set_island_rect in all: ${active.rects.length}`);
  console.log(`frames drawn in ${REST_S} s at rest: ${restFrames}`);
} finally {
  await browser.close();
  server.close();
}
