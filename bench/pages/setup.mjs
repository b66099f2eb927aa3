#!/usr/bin/env node
// Page-side benchmark: the setup page's mascot stage (220 × 170 CSS px at
// device scale 2) on its first screen for 10 s, the pointer moving over the
// window so the eyes follow it, beside the plain mascot test page of the same
// run. Each animation frame of the setup page is the stage's update and draw
// (nothing else asks for frames on that screen), so the trace's frame
// callbacks are its cost; the mascot page's are read the same way.
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { ROOT, WEB, figures, launchChromium, line, ms, serve } from "./harness.mjs";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const CATEGORIES = ["toplevel", "devtools.timeline", "blink.user_timing"];

// The durations of the renderer's animation-frame callbacks in a trace, in ms.
function frameCallbacks(trace) {
  const events = JSON.parse(trace.toString("utf8")).traceEvents;
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  return events.filter((e) => e.ph === "X" && e.name === "FireAnimationFrame" && (!main || (e.pid === main.pid && e.tid === main.tid))).map((e) => e.dur / 1000);
}

const load = loadavg();
const setupServer = await serve(join(ROOT, "setup/web/dist"));
const testServer = await serve(join(WEB, "dist-test"));
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 440, height: 540 }, deviceScaleFactor: 2, locale: "en-US" });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));

  await page.goto(`http://127.0.0.1:${setupServer.address().port}/setup.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  const backing = await page.$eval("canvas", (c) => `${c.width} × ${c.height}`);
  await browser.startTracing(page, { categories: CATEGORIES });
  const end = Date.now() + SECONDS * 1000;
  // The pointer circles the stage, so the eyes keep following it.
  for (let i = 0; Date.now() < end; i++) {
    await page.mouse.move(220 + 180 * Math.cos(i / 20), 200 + 150 * Math.sin(i / 20));
    await page.waitForTimeout(50);
  }
  const stage = frameCallbacks(await browser.stopTracing());

  await page.goto(`http://127.0.0.1:${testServer.address().port}/mascot-test.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  await browser.startTracing(page, { categories: CATEGORIES });
  const result = await page.evaluate((s) => window.mascot.bench(s), SECONDS);
  const plain = frameCallbacks(await browser.stopTracing());

  console.log(`setup stage, ${SECONDS} s: backing store ${backing} (220 × 170 CSS px at device scale 2), pointer moving`);
  console.log(`load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  console.log(`frames: ${stage.length} (${(stage.length / SECONDS).toFixed(1)} per second)`);
  console.log(line("setup stage update + draw (frame callback)", figures(stage)));
  console.log(line("mascot page frame callback", figures(plain)));
  console.log(line("mascot page update + draw (its own clock)", figures(result.work)));
  const s = figures(stage);
  const p = figures(plain);
  console.log(`closing note: the setup stage's update + draw per frame: mean ${ms(s.mean)}, p99 ${ms(s.p99)}; the plain mascot page beside it: mean ${ms(p.mean)}, p99 ${ms(p.p99)}`);
} finally {
  await browser.close();
  setupServer.close();
  testServer.close();
}
