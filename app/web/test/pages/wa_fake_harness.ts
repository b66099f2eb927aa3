// The page bridge in a stand-in of WhatsApp Web under the real address, with
// the fake of the page's modules behind window.require and Playwright's clock.
import { expect } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import type { Browser } from "./harness";

export const BRIDGE = readFileSync(resolve(__dirname, "../../../messaging/whatsapp_bridge.js"), "utf8");
export const FAKE = readFileSync(resolve(__dirname, "../wa-fake/modules.js"), "utf8");
const RELAY_EVENT = "tovel-remote-message";
export const START_MS = 1_700_000_000_000;

export interface WaPage {
  page: Page;
  context: BrowserContext;
  // Everything posted so far, parsed; of one state when named.
  posted(state?: string): Promise<any[]>;
  // Posted since the last call of `since`.
  since(state?: string): Promise<any[]>;
  // A command, not awaited: its timers run with the clock.
  cmd(command: Record<string, unknown>, runMs?: number): Promise<void>;
  run(ms: number): Promise<void>;
  calls(fn?: string): Promise<{ fn: string; args: any[]; at: number }[]>;
  errors: string[];
}

export interface WaOptions {
  // Modules (or "Module.key") taken away before the bridge first looks.
  leaveOut?: string[];
  // Filled into the fake before the page is ready: (fake) => void, as source.
  setup?: (fake: any, arg: any) => void;
  arg?: unknown;
  // Leave the page not ready (the reader not started).
  notReady?: boolean;
}

export async function openWa(browser: Browser, options: WaOptions = {}): Promise<WaPage> {
  const context = await browser.browser.newContext();
  await context.route("https://web.whatsapp.com/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: "<!doctype html><body></body>" }),
  );
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: START_MS });
  await page.addInitScript((event) => {
    const w = window as unknown as { __posted: string[] };
    w.__posted = [];
    document.addEventListener(event, (e) => w.__posted.push((e as CustomEvent).detail));
  }, RELAY_EVENT);
  await page.addInitScript(FAKE);
  await page.addInitScript(BRIDGE);
  await page.goto("https://web.whatsapp.com/");
  // From here time moves only when a test says.
  await page.clock.pauseAt(START_MS + 5_000);
  await page.evaluate(
    ({ leaveOut, setup, arg }) => {
      const fake = (window as any).__waFake;
      for (const name of leaveOut) fake.leaveOut(name);
      if (setup) new Function("fake", "arg", `(${setup})(fake, arg)`)(fake, arg);
    },
    { leaveOut: options.leaveOut ?? [], setup: options.setup?.toString() ?? "", arg: options.arg ?? null },
  );
  let seen = 0;
  const posted = async (state?: string) => {
    const texts = await page.evaluate(() => (window as unknown as { __posted: string[] }).__posted);
    const all = texts.map((t) => {
      expect(t.startsWith("tovelWa:")).toBe(true);
      return JSON.parse(t.slice(8));
    });
    return state ? all.filter((m) => m.state === state) : all;
  };
  const wa: WaPage = {
    page,
    context,
    errors,
    posted,
    async since(state) {
      const all = await posted();
      const fresh = all.slice(seen);
      seen = all.length;
      return state ? fresh.filter((m) => m.state === state) : fresh;
    },
    async cmd(command, runMs = 1000) {
      await page.evaluate((c) => void (window as any).__tovelWa.cmd(c), command);
      await page.clock.runFor(runMs);
    },
    run: (ms) => page.clock.runFor(ms),
    calls: async (fn) => {
      const all = await page.evaluate(() => (window as any).__waFake.calls);
      return fn ? all.filter((c: { fn: string }) => c.fn === fn) : all;
    },
  };
  if (!options.notReady) {
    await page.evaluate(() => (window as any).__waFake.ready());
    // The loop's next look (within 1,000 ms), then the list's wait (350 ms).
    await page.clock.runFor(1500);
  }
  return wa;
}
