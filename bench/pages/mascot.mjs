#!/usr/bin/env node
// Page-side benchmark: one mascot on the mascot test page, drawn on every
// animation frame for 10 s in headless Chromium, then each benchmarked act in
// turn (BENCH_ACT_SECONDS each, 4 by default) at the island's largest mascot
// size. Prints the longest task on the page's main thread (from a browser
// trace), the frame intervals and the time each frame spends in the engine's
// update and draw, the acts beside the plain mascot of the same run.
// BENCH_TRACE=FILE keeps the plain mascot's browser trace for a closer look.
import { writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { WEB, figures, launchChromium, line, mainTasks, ms, serve } from "./harness.mjs";

// The mascot test page is in the test build only.
const DIST = join(WEB, "dist-test");
const SECONDS = 10;
const ACT_SECONDS = Number(process.env.BENCH_ACT_SECONDS ?? 4);
const LONG_TASK_MS = 8;

const over = (values) => values.filter((v) => v > LONG_TASK_MS).length;

const load = loadavg();
const server = await serve(DIST);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 400, height: 300 }, deviceScaleFactor: 2 });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/mascot-test.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "blink.user_timing"] });
  const result = await page.evaluate((s) => window.mascot.bench(s), SECONDS);
  await page.evaluate(() => performance.mark("bench-end"));
  const trace = await browser.stopTracing();
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, trace);
  const events = JSON.parse(trace.toString("utf8")).traceEvents;
  const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts;
  const tasks = mainTasks(events, mark("bench-start") ?? 0, mark("bench-end") ?? Infinity);

  const frames = result.intervals.length;
  console.log(`mascot page, ${SECONDS} s: the island's largest mascot (96 px across), 248 × 240 CSS px canvas, device scale 2`);
  console.log(`load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  console.log(`frames: ${frames} (${(frames / SECONDS).toFixed(1)} per second)`);
  console.log(line("frame interval", figures(result.intervals)));
  console.log(line("update + draw", figures(result.work)));
  if (tasks && tasks.wall.length) {
    console.log(`${line("main-thread tasks, wall", figures(tasks.wall))}; ${over(tasks.wall)} of ${tasks.wall.length} over ${LONG_TASK_MS} ms`);
    console.log(`${line("main-thread tasks, cpu", figures(tasks.cpu))}; ${over(tasks.cpu)} over ${LONG_TASK_MS} ms`);
    const longest = Math.max(...tasks.wall);
    console.log(`longest task: ${ms(longest)} (${longest <= LONG_TASK_MS ? "within" : "over"} ${LONG_TASK_MS} ms)`);
  } else {
    console.log("longest task: the trace had no renderer main thread");
  }
  const plain = { name: "plain mascot", fps: frames / SECONDS, work: figures(result.work), longest: tasks?.wall.length ? Math.max(...tasks.wall) : NaN };

  // The acts, one after another, in one trace split by the page's marks.
  const names = await page.evaluate(() => window.mascot.benchActs);
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "blink.user_timing"] });
  const runs = [];
  for (const name of names) runs.push(await page.evaluate(([n, s]) => window.mascot.benchAct(n, s), [name, ACT_SECONDS]));
  const actTrace = JSON.parse((await browser.stopTracing()).toString("utf8")).traceEvents;
  const actMark = (name) => actTrace.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts;
  const rows = [plain];
  for (const run of runs) {
    const t = mainTasks(actTrace, actMark(`act-${run.name}-start`) ?? 0, actMark(`act-${run.name}-end`) ?? Infinity);
    rows.push({ name: run.name, fps: run.intervals.length / ACT_SECONDS, work: figures(run.work), longest: t?.wall.length ? Math.max(...t.wall) : NaN });
  }
  console.log("");
  console.log(`acts, ${ACT_SECONDS} s each, same canvas and scale; update + draw per frame and the longest main-thread task:`);
  const pad = (v, n) => String(v).padEnd(n);
  console.log(`${pad("", 14)}${pad("frames/s", 10)}${pad("mean", 10)}${pad("p99", 10)}${pad("max", 10)}longest task`);
  for (const r of rows) {
    console.log(`${pad(r.name, 14)}${pad(r.fps.toFixed(1), 10)}${pad(ms(r.work.mean), 10)}${pad(ms(r.work.p99), 10)}${pad(ms(r.work.max), 10)}${Number.isFinite(r.longest) ? ms(r.longest) : "n/a"}`);
  }
  const worst = rows.slice(1).reduce((a, b) => (b.work.p99 > a.work.p99 ? b : a));
  const longestAct = Math.max(...rows.slice(1).map((r) => r.longest).filter(Number.isFinite));
  console.log(
    `closing note: the plain mascot drew ${plain.fps.toFixed(1)} frames/s with update + draw p99 ${ms(plain.work.p99)}; ` +
      `the costliest act (${worst.name}) p99 ${ms(worst.work.p99)}; longest main-thread task among the acts ${ms(longestAct)} ` +
      `(${longestAct <= LONG_TASK_MS ? "within" : "over"} ${LONG_TASK_MS} ms)`,
  );
} finally {
  await browser.close();
  server.close();
}
