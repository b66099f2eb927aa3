#!/usr/bin/env node
// Page-side benchmark of the settings page in headless Chromium, outside the
// shell (on the front-end defaults): building the search index (the first
// query of a fresh page, every page built off screen), one query on the built
// index, and the side-bar mascot's frame rate over 5 s.
import { join } from "node:path";
import { WEB, launchChromium, serve } from "./harness.mjs";

const DIST = join(WEB, "dist");
const BUILDS = 10;
const QUERIES = 200;
const MASCOT_SECONDS = 5;

function figures(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `mean ${(values.reduce((a, b) => a + b, 0) / values.length).toFixed(2)} ms, p50 ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms`;
}

// Types a query and waits (bounded) for the results it brings; the time in the page.
const query = (page, text) =>
  page.evaluate(async (text) => {
    const box = document.querySelector(".search-box");
    const results = document.querySelector(".side .results");
    results.replaceChildren();
    const start = performance.now();
    box.value = text;
    box.dispatchEvent(new Event("input"));
    for (let i = 0; i < 2000 && results.childElementCount === 0; i++) await new Promise((r) => setTimeout(r, 0));
    if (results.childElementCount === 0) throw new Error(`no results for ${text}`);
    return performance.now() - start;
  }, text);

const server = await serve(DIST);
const url = `http://127.0.0.1:${server.address().port}/settings.html`;
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 920, height: 660 } });
  await context.addInitScript(() => {
    // Counts the mascot's frames: each one clears its canvas first.
    window.__mascotFrames = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...a) {
      if (this.canvas.closest(".side")) window.__mascotFrames++;
      return clear.apply(this, a);
    };
  });
  const page = await context.newPage();
  const builds = [];
  for (let i = 0; i < BUILDS; i++) {
    await page.goto(url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 20_000 });
    builds.push(await query(page, "shortcut"));
  }
  const queries = [];
  const words = ["theme", "password", "lock", "shortcut", "language", "mail", "acoes", "display"];
  for (let i = 0; i < QUERIES; i++) queries.push(await query(page, words[i % words.length] + (i % 2 ? "" : " ")));
  await page.evaluate(() => {
    const box = document.querySelector(".search-box");
    box.value = "";
    box.dispatchEvent(new Event("input"));
  });
  const before = await page.evaluate(() => window.__mascotFrames);
  await new Promise((r) => setTimeout(r, MASCOT_SECONDS * 1000));
  const after = await page.evaluate(() => window.__mascotFrames);
  console.log(`search index build (first query of a fresh page, ${BUILDS} loads): ${figures(builds)}`);
  console.log(`one query on the built index (${QUERIES} queries): ${figures(queries)}`);
  console.log(`side-bar mascot: ${((after - before) / MASCOT_SECONDS).toFixed(1)} frames per second (cap 30)`);
} finally {
  await browser.close();
  server.close();
}
