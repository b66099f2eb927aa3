#!/usr/bin/env node
// Page-side benchmark of the island's news tab in headless Chromium: the
// aggregator feed read and its similar stories merged for a feed of 3 MiB
// (the most the native side hands over), and the panel's sync with 30
// stories when the list, the selection and the story all changed, beside a
// sync with nothing changed, and a story's text read from a 2 MB page whose
// paragraphs are never closed (allowed in HTML). Prints the times and the longest main-thread
// task of the syncs (from a browser trace). BENCH_TRACE=FILE keeps the trace.
import { readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { ROOT, WEB, figures, launchChromium, line, mainTasks, ms, serve } from "./harness.mjs";

const DIST = join(WEB, "dist-test");
const SIZE = Number(process.env.BENCH_SIZE ?? 3 * 1048576);
const FEED_RUNS = Number(process.env.BENCH_RUNS ?? 10);
const SYNC_RUNS = Number(process.env.BENCH_SYNC_RUNS ?? 200);
const LONG_TASK_MS = 50;
const SCREEN = { x: 0, y: 0, width: 1920, height: 1080, scale: 1 };

// A feed of at least `size` bytes from the fixture's items, each title made distinct.
function feed(size) {
  const fixture = readFileSync(join(ROOT, "tests/fixtures/news/top.rss"), "utf8");
  const items = [...fixture.matchAll(/<item>[\s\S]*?<\/item>/g)].map((m) => m[0]);
  // Eight words of its own a title, so that copies of one fixture item stay apart (a real feed's worst case: nothing merges).
  const own = (i) => Array.from({ length: 8 }, (_, k) => `${"abcdefgh"[k]}${i.toString(36)}zz`).join(" ");
  let body = "";
  for (let i = 0; Buffer.byteLength(body) < size; i++) {
    body += items[i % items.length]
      .replace(/<title>(<!\[CDATA\[)?/, (t) => `${t}${own(i)} `)
      .replace(/CBMi([A-Za-z0-9]+)/g, `CBMi$1x${i}`);
  }
  return `<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Notícias</title>${body}</channel></rss>`;
}

function stories(n, now) {
  return Array.from({ length: n }, (_, i) => ({
    id: `s${i}`,
    title: `Manchete número ${i} sobre um assunto do dia que ocupa duas linhas na lista`,
    source: `Fonte ${i % 7}`,
    site: `fonte${i % 7}.com.br`,
    link: `https://news.google.com/rss/articles/s${i}?oc=5`,
    published: now - i * 600_000,
    others: Array.from({ length: i % 4 }, (_, k) => ({ title: `Outro ${k}`, source: `Outra ${k}`, link: `https://x/${i}/${k}` })),
  }));
}

function pageSetup({ screen, store }) {
  window.__TOVEL_INTERNALS__ = {
    label: "island",
    invoke: async (command) => {
      if (command === "boot") return { settings: { language: "pt-BR", newsOn: true }, screen, version: "", hookPath: "", cursorPoll: false };
      if (command === "reposition") return screen;
      if (command === "news_load") return store;
      if (command === "news_feed") throw new Error("offline");
      if (command === "news_icon") return "data:image/png;base64,iVBORw0KGgo=";
      return null;
    },
    invokeRaw: async () => null,
    listen: () => () => {},
  };
}

const load = loadavg();
const text = feed(SIZE);
const now = Date.now();
const store = { v: 1, topics: [], lists: { top: { at: now, items: stories(30, now) } }, articles: {}, read: [] };
const server = await serve(DIST);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: SCREEN.width, height: SCREEN.height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  await page.addInitScript(pageSetup, { screen: SCREEN, store });
  await page.goto(`http://127.0.0.1:${server.address().port}/island-test.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1" && window.newsPages && window.tovelIsland, undefined, { timeout: 10_000 });

  const parsed = await page.evaluate(
    ({ text, runs }) => {
      const { parseNewsFeed, mergeSimilarStories } = window.newsPages;
      const parse = [];
      const merge = [];
      let count = 0;
      let kept = 0;
      for (let i = 0; i < runs + 1; i++) {
        let start = performance.now();
        const items = parseNewsFeed(text);
        const parsedAt = performance.now();
        const merged = mergeSimilarStories(items);
        const end = performance.now();
        if (i === 0) continue;
        parse.push(parsedAt - start);
        merge.push(end - parsedAt);
        count = items.length;
        kept = merged.length;
      }
      return { parse, merge, count, kept };
    },
    { text, runs: FEED_RUNS },
  );

  const story = await page.evaluate((runs) => {
    const { extractStoryText } = window.newsPages;
    const html = `<html><body>${"<p>Um parágrafo da notícia que segue sem fechar, longo bastante para contar como parágrafo. ".repeat(20000)}</body></html>`;
    const times = [];
    for (let i = 0; i < runs + 1; i++) {
      const start = performance.now();
      extractStoryText(html);
      if (i > 0) times.push(performance.now() - start);
    }
    return { times, size: html.length };
  }, FEED_RUNS);

  await page.evaluate(async () => {
    const c = window.tovelIsland;
    await c.news.start();
    c.setView("news");
  });
  await page.waitForFunction(() => window.tovelIsland.store.view === "news" && document.querySelectorAll(".news-row").length === 30, undefined, { timeout: 10_000 });
  await browser.startTracing(page, { categories: ["toplevel", "devtools.timeline", "blink.user_timing"] });
  const synced = await page.evaluate(async (runs) => {
    performance.mark("sync-start");
    const { model, panel } = window.tovelIsland.news;
    const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    const changed = [];
    const still = [];
    const ids = panel.shownIds();
    for (let i = 0; i < runs; i++) {
      const top = model.data.lists.top;
      model.data = { ...model.data, lists: { ...model.data.lists, top: { at: top.at + 1, items: top.items } } };
      panel.selected = ids[i % ids.length];
      let start = performance.now();
      panel.sync();
      changed.push(performance.now() - start);
      start = performance.now();
      panel.sync();
      still.push(performance.now() - start);
      await frame();
    }
    performance.mark("sync-end");
    return { changed, still, rows: document.querySelectorAll(".news-row").length };
  }, SYNC_RUNS);
  const syncTrace = await browser.stopTracing();
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, syncTrace);

  const longest = (trace, from, to) => {
    const events = JSON.parse(trace.toString("utf8")).traceEvents;
    const mark = (name) => events.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts;
    return mainTasks(events, mark(from) ?? 0, mark(to) ?? Infinity);
  };
  console.log(`news tab: a feed of ${(Buffer.byteLength(text) / 1048576).toFixed(2)} MiB (${parsed.count} items, ${parsed.kept} kept after the merge), ${FEED_RUNS} runs; the panel with ${synced.rows} rows, ${SYNC_RUNS} syncs`);
  console.log(`load average at start: ${load.map((v) => v.toFixed(2)).join(", ")} on ${cpus().length} processors`);
  console.log(line("parseNewsFeed", figures(parsed.parse)));
  console.log(line("mergeSimilarStories", figures(parsed.merge)));
  console.log(line("a feed read and merged in one task", figures(parsed.parse.map((v, i) => v + parsed.merge[i]))));
  console.log(line(`extractStoryText, ${(story.size / 1e6).toFixed(1)} MB of paragraphs never closed`, figures(story.times)));
  console.log(line("sync, list, selection and story changed", figures(synced.changed)));
  console.log(line("sync, nothing changed", figures(synced.still)));
  const tasks = longest(syncTrace, "sync-start", "sync-end");
  if (tasks && tasks.wall.length)
    console.log(`syncs: longest main-thread task ${ms(Math.max(...tasks.wall))} wall, ${ms(Math.max(...tasks.cpu))} thread; ${tasks.wall.filter((v) => v > LONG_TASK_MS).length} of ${tasks.wall.length} over ${LONG_TASK_MS} ms`);
} finally {
  await browser.close();
  server.close();
}
