// Page-test harness: Debian's Chromium headless through playwright-core, the
// test build's pages served from dist-test/ at a made-up origin, and the shell double.
import { afterAll, beforeAll, expect } from "vitest";
import { chromium, type Browser as PwBrowser, type BrowserContext, type Page } from "playwright-core";
import { accessSync, constants, readFileSync } from "node:fs";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import type { Driver, Expect, PageCase } from "../cases/case";
import { attachShellDouble, ShellDouble } from "../shell-double";

export const ORIGIN = "http://tovel.test";
const DIST = resolve(__dirname, "../../dist-test");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".wav": "audio/wav",
  ".svg": "image/svg+xml",
};

export function findChromium(): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here
      }
    }
  }
  throw new Error("chromium was not found on PATH");
}

export interface Browser {
  browser: PwBrowser;
  close(): Promise<void>;
}

// One browser per test file; playwright gives it a fresh profile folder.
export async function launch(): Promise<Browser> {
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  return { browser, close: () => browser.close() };
}

// Launches a browser for the test file and closes it after; the getter gives it to the tests.
export function useBrowser(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => browser!;
}

// Only the built pages answer; nothing else leaves the browser.
export async function serveDist(context: BrowserContext): Promise<void> {
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const path = normalize(join(DIST, decodeURIComponent(url.pathname)));
    if (!path.startsWith(DIST)) return route.fulfill({ status: 404 });
    try {
      const body = readFileSync(path);
      return route.fulfill({ status: 200, body, headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream" } });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
}

export interface TestPage {
  page: Page;
  shell: ShellDouble;
  errors: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  reducedMotion?: boolean;
  // Without the shell double the page runs as outside the shell.
  inShell?: boolean;
  query?: string;
  // Fake timers and animation frames, paused after loading and advanced with page.clock.
  clock?: boolean;
  // A touch-only device: no hover, a coarse pointer.
  touch?: boolean;
  // The page to open; the toolkit test page by default.
  path?: string;
  // Scripts the shell double before the page loads.
  prepare?: (shell: ShellDouble) => void;
}

// The page clock's time once a page opened with `clock` has loaded.
export const PAUSED_AT = 100_000;

export async function openTestPage(browser: Browser, options: OpenOptions = {}): Promise<TestPage> {
  // A context per page keeps clocks and storage apart.
  const context = await browser.browser.newContext({ viewport: { width: 900, height: 700 }, hasTouch: !!options.touch, isMobile: !!options.touch });
  await serveDist(context);
  const page = await context.newPage();
  const shell = new ShellDouble().answer("log_line", null);
  options.prepare?.(shell);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  if (options.inShell !== false) await attachShellDouble(page, shell);
  await page.emulateMedia({ reducedMotion: options.reducedMotion ? "reduce" : "no-preference" });
  if (options.clock) await page.clock.install({ time: 0 });
  await page.goto(`${ORIGIN}/${options.path ?? "test-page.html"}${options.query ? `?${options.query}` : ""}`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  if (options.clock) await page.clock.pauseAt(PAUSED_AT);
  return { page, shell, errors, close: () => context.close() };
}

// The case driver over a playwright page.
export function playwrightDriver(page: Page): Driver {
  return {
    evaluate: (fn, arg) => page.evaluate(fn as never, arg),
    $eval: (selector, fn, arg) => page.$eval(selector, fn as never, arg),
    $$eval: (selector, fn) => page.$$eval(selector, fn as never),
    box: async (selector) => (await page.locator(selector).boundingBox())!,
    mouse: {
      move: (x, y) => page.mouse.move(x, y),
      down: () => page.mouse.down(),
      up: () => page.mouse.up(),
      click: (x, y) => page.mouse.click(x, y),
    },
    clock: { runFor: (ms) => page.clock.runFor(ms) },
    waitFor: async (condition, timeout) => {
      await page.waitForFunction(condition, undefined, { timeout });
    },
  };
}

// Runs a shared case on a fresh test page opened as the case asks.
export async function runCase(browser: Browser, c: PageCase): Promise<void> {
  const { clock, reducedMotion, touch, hover } = c.options ?? {};
  const { page, close } = await openTestPage(browser, { clock, reducedMotion, touch, query: hover ? `hover=${hover}` : undefined });
  try {
    await c.run(playwrightDriver(page), expect as unknown as Expect);
  } finally {
    await close();
  }
}
