// The setup page in headless Chromium: served from setup/web/dist, inside a
// shell double that plays tovel-setup's commands, or alone (the preview).
import { readFileSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import type { Page } from "playwright-core";
import { ORIGIN, type Browser } from "../../../app/web/test/pages/harness";
import { attachShellDouble, ShellDouble } from "../../../app/web/test/shell-double";

const DIST = resolve(__dirname, "../dist");
const TYPES: Record<string, string> = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff": "font/woff", ".woff2": "font/woff2" };

export const DIR = "C:\\Users\\ana\\AppData\\Local\\Tovel";

export function info(over: Record<string, unknown> = {}): Record<string, unknown> {
  return { mode: "install", version: "1.0.33", installed: null, running: false, ready: true, theme: "dark", dir: DIR, ...over };
}

export interface OpenSetup {
  // The setup information the double answers; without it the page runs as a preview.
  info?: Record<string, unknown>;
  query?: string;
  locale?: string;
  reducedMotion?: boolean;
  scale?: number;
  // Fake timers and frames, paused once the page is ready; moved with page.clock.
  clock?: boolean;
  prepare?: (shell: ShellDouble) => void;
}

export interface SetupPage {
  page: Page;
  shell: ShellDouble;
  errors: string[];
  close(): Promise<void>;
}

export async function openSetup(browser: Browser, options: OpenSetup = {}): Promise<SetupPage> {
  const context = await browser.browser.newContext({
    viewport: { width: 440, height: 540 },
    locale: options.locale ?? "pt-BR",
    deviceScaleFactor: options.scale ?? 1,
    reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
  });
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const path = normalize(join(DIST, decodeURIComponent(url.pathname)));
    if (!path.startsWith(DIST)) return route.fulfill({ status: 404 });
    try {
      return route.fulfill({ status: 200, body: readFileSync(path), headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream" } });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  const page = await context.newPage();
  const shell = new ShellDouble();
  if (options.info) {
    shell.answer("setup_info", options.info).answer("set_theme", null).answer("quit", null).answer("launch", true);
    shell.answer("plugin:window|minimize", null).answer("plugin:window|start_dragging", null);
  }
  options.prepare?.(shell);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  if (options.info) await attachShellDouble(page, shell);
  if (options.clock) await page.clock.install({ time: 0 });
  await page.goto(`${ORIGIN}/setup.html${options.query ? `?${options.query}` : ""}`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  if (options.clock) await page.clock.pauseAt(100_000);
  return { page, shell, errors, close: () => context.close() };
}

// What the page shows: its screen, texts, actions and the mascot it asked for.
export function shown(page: Page) {
  return page.evaluate(() => {
    const root = document.getElementById("setup-root")!;
    const text = (sel: string) => root.querySelector(sel)?.textContent ?? null;
    const stage = root.querySelector<HTMLElement>(".stage");
    return {
      screen: root.dataset.screen ?? null,
      title: text(".title"),
      subtitle: text(".subtitle"),
      notices: [...root.querySelectorAll(".notice")].map((n) => n.textContent),
      actions: [...root.querySelectorAll<HTMLButtonElement>(".actions button")].map((b) => `${b.className.replace("btn btn-", "")}:${b.textContent}${b.disabled ? ":disabled" : ""}`),
      mascot: stage ? `${stage.dataset.state}${stage.dataset.eye ? `+${stage.dataset.eye}` : ""}` : null,
      foot: text(".foot"),
    };
  });
}

export async function waitScreen(page: Page, screen: string): Promise<void> {
  await page.waitForFunction((s) => document.getElementById("setup-root")?.dataset.screen === s, screen, { timeout: 10_000 });
}

// A command whose answer the test gives when it likes.
export class Held {
  private pending: { resolve: (v: unknown) => void; reject: (e: Error) => void }[] = [];
  handler = () => new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
  get waiting(): number {
    return this.pending.length;
  }
  answer(value: unknown = null): void {
    this.pending.shift()!.resolve(value);
  }
  fail(text: string): void {
    this.pending.shift()!.reject(new Error(text));
  }
}
