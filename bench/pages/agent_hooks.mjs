#!/usr/bin/env node
// Page-side benchmark of the coding agent on the island page in headless
// Chromium: 1,000 hook and claude-message events replayed (lines the built
// tovel-hook sent, in five sessions) with the Workshop open. Prints the
// handler time per event, the script time per frame and the longest
// main-thread task (from a browser trace). BENCH_TRACE=FILE keeps the trace.
import { readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { figures, launchChromium, line, mainTasks, ms, serve, WEB } from "./harness.mjs";

const DIST = join(WEB, "dist");
const EVENTS = 1000;
const LONG_TASK_MS = 8;
const SCREEN = { x: 0, y: 0, width: 1920, height: 1080, scale: 1 };

// In the page before its scripts: the shell's internals answering like a
// quiet native side, keeping the page's listeners so the benchmark can send
// it events, and a record of the script time of each frame.
function pageSetup(screen) {
  const w = window;
  w.__bench = { frames: [], listeners: {} };
  w.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command) => {
      if (command === "boot") return { settings: { language: "en" }, screen, version: "", hookPath: "", cursorPoll: false };
      if (command === "reposition") return screen;
      return null;
    },
    invokeRaw: async () => null,
    listen: (event, handler) => {
      (w.__bench.listeners[event] ??= []).push(handler);
      return () => {};
    },
  };
  const raf = w.requestAnimationFrame.bind(w);
  w.requestAnimationFrame = (cb) =>
    raf((t) => {
      const start = performance.now();
      cb(t);
      w.__bench.frames.push([start, performance.now() - start]);
    });
}

// One turn of a session as the built tovel-hook sends it, then the agent's words.
const LINES = JSON.parse(readFileSync(join(WEB, "src/island/agent/fixtures/hook_lines.json"), "utf8"));
const TURN = ["prompt", "pre_read", "pre_bash", "post_edit", "message", "post_todo", "post_write", "stop"];
function events() {
  const out = [];
  for (let i = 0; out.length < EVENTS; i++) {
    const session = `s${i % 5}`;
    const cwd = `/home/me/project${i % 5}`;
    for (const name of TURN) {
      if (out.length >= EVENTS) break;
      if (name === "message") out.push(["claude-message", { sessionId: session, text: `Step ${out.length} of the work <b>in</b> ${cwd}` }]);
      else out.push(["hook", { ...LINES[name], session_id: session, cwd }]);
    }
  }
  return out;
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
  await page.waitForFunction(() => window.tovelIsland.fsm.state === "petit" && !window.tovelIsland.geo.sizeAnimating, undefined, {
    timeout: 15_000,
  });
  await page.mouse.move(10, 600);
  // The Workshop open, so every event also redraws what it changed.
  await page.evaluate(() => window.tovelIsland.alert("claude"));
  await page.waitForFunction(() => window.tovelIsland.store.view === "claude" && !window.tovelIsland.geo.sizeAnimating, undefined, { timeout: 5000 });
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "blink.user_timing"] });
  const result = await page.evaluate(async (list) => {
    performance.mark("bench-start");
    window.__bench.frames.length = 0;
    const handlers = window.__bench.listeners;
    const times = [];
    const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
    const start = performance.now();
    for (const [event, payload] of list) {
      const t = performance.now();
      for (const h of handlers[event] ?? []) h(payload);
      times.push(performance.now() - t);
      await frame();
    }
    const total = performance.now() - start;
    performance.mark("bench-end");
    return { times, total, frames: window.__bench.frames.map(([, d]) => d), sessions: window.tovelIsland.agent.requests.sessions.records.size };
  }, events());
  const trace = await browser.stopTracing();
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, trace);
  const traceEvents = JSON.parse(trace.toString("utf8")).traceEvents;
  const mark = (name) => traceEvents.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts;
  const tasks = mainTasks(traceEvents, mark("bench-start") ?? 0, mark("bench-end") ?? Infinity)?.wall;

  console.log(`island page, ${EVENTS} replayed hook and claude-message events with the Workshop open, one frame after each; 1920 × 1080`);
  console.log(`load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  console.log(line("handler time per event", figures(result.times)));
  console.log(line("script time per frame", figures(result.frames)));
  console.log(`all ${EVENTS} events with their frames: ${ms(result.total)}; sessions kept: ${result.sessions}`);
  if (tasks && tasks.length) {
    const longest = Math.max(...tasks);
    console.log(`${line("main-thread tasks, wall", figures(tasks))}; ${tasks.filter((v) => v > LONG_TASK_MS).length} of ${tasks.length} over ${LONG_TASK_MS} ms`);
    console.log(`longest task: ${ms(longest)}`);
  }
} finally {
  await browser.close();
  server.close();
}
