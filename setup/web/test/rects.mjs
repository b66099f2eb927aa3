#!/usr/bin/env node
// Where the setup page puts its controls in a 440 × 540 window, as the page
// itself reports them in headless Chromium from the same build: one line per
// selector, "name x y left" (its centre, and a point 22 px in from its left
// edge at the same height, in CSS pixels), for the end-to-end run in the real
// program, which clicks there and looks at the colours there. Before that the
// page may be clicked ("@selector") and waited for ("~screen"), as in the
// preview, whose runs take 3 s.
//   rects.mjs QUERY [@selector | ~screen | name=selector]...
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../dist");
const { chromium } = createRequire(resolve(here, "../../../app/web/package.json"))("playwright-core");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff": "font/woff", ".woff2": "font/woff2" };
const [query, ...wanted] = process.argv.slice(2);

const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: "chromium", headless: true, args }).catch(() => chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args }));
try {
  // The language the program's web view reports under the same environment.
  const locale = (process.env.LANG ?? "").toLowerCase().startsWith("en") ? "en-US" : "pt-BR";
  const context = await browser.newContext({ viewport: { width: 440, height: 540 }, locale, reducedMotion: "reduce" });
  await context.route("**/*", (route) => {
    const path = normalize(join(dist, new URL(route.request().url()).pathname));
    if (!path.startsWith(dist)) return route.fulfill({ status: 404 });
    try {
      return route.fulfill({ body: readFileSync(path), headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream" } });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  const page = await context.newPage();
  await page.goto(`http://setup.test/setup.html${query ? `?${query}` : ""}`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  for (const item of wanted) {
    if (item.startsWith("@")) {
      await page.click(item.slice(1));
      continue;
    }
    if (item.startsWith("~")) {
      await page.waitForFunction((s) => document.getElementById("setup-root")?.dataset.screen === s, item.slice(1), { timeout: 10_000 });
      continue;
    }
    const [name, selector] = item.split("=");
    const box = await page.locator(selector).boundingBox();
    if (!box) throw new Error(`${selector} is not shown`);
    console.log(`${name} ${Math.round(box.x + box.width / 2)} ${Math.round(box.y + box.height / 2)} ${Math.round(box.x + 22)}`);
  }
} finally {
  await browser.close();
}
