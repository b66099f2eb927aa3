#!/usr/bin/env node
// Page-side benchmark of the island's chat in headless Chromium: an answer of
// 1 MiB of Markdown (paragraphs with marks and links, lists, tables and code
// blocks) arriving for a question. Prints the time from the answer to its row
// drawn whole (a slice per frame) and painted, and the longest main-thread
// task (from a browser trace).
// BENCH_TRACE=FILE keeps the trace.
import { writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { WEB, figures, launchChromium, line, mainTasks, ms, serve } from "./harness.mjs";

const DIST = join(WEB, "dist");
const SIZE = Number(process.env.BENCH_SIZE ?? 1 << 20);
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const LONG_TASK_MS = 50;
const SCREEN = { x: 0, y: 0, width: 1920, height: 1080, scale: 1 };

// Answer-like Markdown of at least `size` characters.
function answer(size) {
  const blocks = [
    (i) => `## Parte ${i}\n\nUm parágrafo com **negrito**, *ênfase*, \`código\`, um [link](https://example.com/${i}) e https://example.org/p/${i}. snake_case_name fica como está.\nSegunda linha do parágrafo, mais texto para encher a linha.`,
    (i) => `- item ${i}\n  - dentro ${i}\n- outro item com __forte__\n1. primeiro\n2. segundo`,
    (i) => `| coluna | valor |\n|:--|--:|\n| a${i} | ${i} |\n| b${i} | ${i * 2} |\n| c${i} | ${i * 3} |`,
    (i) => "```ts\n" + `const x${i} = ${i};\nfunction f${i}() { return x${i} * 2; }\n` + "```",
    (i) => `> uma citação ${i}\n> <img src=x onerror=alert(${i})>\n\n---`,
  ];
  let text = "";
  for (let i = 0; text.length < size; i++) text += blocks[i % blocks.length](i) + "\n\n";
  return text;
}

function pageSetup({ screen, text }) {
  const w = window;
  w.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command) => {
      if (command === "boot") return { settings: { language: "en", chatProvider: "claude" }, screen, version: "", hookPath: "", cursorPoll: false };
      if (command === "reposition") return screen;
      if (command === "chat_send") return { text, searched: false, sources: [] };
      if (command === "chats_load") return {};
      return null;
    },
    invokeRaw: async () => null,
    listen: () => () => {},
  };
}

const load = loadavg();
const text = answer(SIZE);
const server = await serve(DIST);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: SCREEN.width, height: SCREEN.height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  page.on("crash", () => console.error("the page crashed"));
  await page.addInitScript(pageSetup, { screen: SCREEN, text });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  await page.waitForFunction(() => window.tovelIsland.fsm.state === "petit" && !window.tovelIsland.geo.sizeAnimating, undefined, { timeout: 15_000 });
  await page.mouse.move(10, 600);
  await page.evaluate(() => window.tovelIsland.alert("prompt"));
  await page.waitForFunction(() => window.tovelIsland.store.view === "prompt" && !window.tovelIsland.geo.sizeAnimating, undefined, { timeout: 5000 });
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "blink.user_timing"] });
  const times = await page.evaluate(async (runs) => {
    performance.mark("bench-start");
    const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    const out = [];
    const chat = window.tovelIsland.chat;
    for (let i = 0; i < runs; i++) {
      chat.startNew();
      await frame();
      const start = performance.now();
      await chat.ask(`pergunta ${i}`);
      // The answer's row, drawn by the view's next synchronisation.
      const drawn = () => document.querySelector(".chat-msg.assistant .chat-md") && !chat.drawing;
      for (let k = 0; k < 5000 && !drawn(); k++) await frame();
      if (!drawn()) throw new Error("the answer was not drawn");
      await frame();
      out.push(performance.now() - start);
    }
    performance.mark("bench-end");
    return out;
  }, RUNS);
  const nodes = await page.evaluate(() => document.querySelector(".chat-msg.assistant .chat-md").querySelectorAll("*").length);
  const trace = await browser.stopTracing();
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, trace);
  const events = JSON.parse(trace.toString("utf8")).traceEvents;
  const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts;
  const tasks = mainTasks(events, mark("bench-start") ?? 0, mark("bench-end") ?? Infinity);

  console.log(`island chat, an answer of ${(text.length / 1048576).toFixed(2)} Mi characters of Markdown (${nodes} elements), ${RUNS} runs; 1920 × 1080`);
  console.log(`load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  console.log(line("answer to painted row", figures(times)));
  if (tasks && tasks.wall.length) {
    console.log(`${line("main-thread tasks, wall", figures(tasks.wall))}; ${tasks.wall.filter((v) => v > LONG_TASK_MS).length} of ${tasks.wall.length} over ${LONG_TASK_MS} ms`);
    console.log(`longest task: ${ms(Math.max(...tasks.wall))} wall, ${ms(Math.max(...tasks.cpu))} thread`);
  }
} finally {
  await browser.close();
  server.close();
}
