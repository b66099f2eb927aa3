// Opening the built settings page for the page tests: the shell double with a
// fake native side (a stored record that `save_settings` replaces and echoes
// as "settings-changed", the statuses the pages ask for), Playwright's clock
// paused from the first script on.
import type { Page } from "playwright-core";
import DEFAULTS from "../../src/engine/settings_defaults.json";
import { attachShellDouble, emitToPage, ShellDouble, type Call } from "../shell-double";
import { ORIGIN, serveDist, type Browser } from "./harness";

export const VERSION = "1.0.33";

export interface SettingsOptions {
  // Keys over the stored defaults.
  settings?: Record<string, unknown>;
  // Boot fails (the stored record stays unknown to the page).
  bootFails?: boolean;
  // Whether the window reports itself shown at load.
  visible?: boolean;
  reducedMotion?: boolean;
  // Extra answers; a function is a handler.
  answers?: Record<string, unknown>;
  // Saves are not echoed; the test sends "settings-changed" itself.
  holdEchoes?: boolean;
  viewport?: { width: number; height: number };
  // Runs before the page loads (init scripts of a test's own doubles).
  beforeLoad?: (page: Page) => Promise<void>;
}

export interface SettingsPage {
  page: Page;
  shell: ShellDouble;
  errors: string[];
  // The native side's record, as the last save left it.
  stored(): Record<string, any>;
  // The records of every save, in order.
  saves(): Record<string, any>[];
  run(ms: number): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  calls(command: string): Call[];
  // The calls with the page clock's time, in order.
  timed(): Promise<{ command: string; at: number; frame: number }[]>;
  // Waits (in real time, bounded) until the page has built what the selector finds.
  shows(selector: string): Promise<void>;
  close(): Promise<void>;
}

export async function openSettings(browser: Browser, options: SettingsOptions = {}): Promise<SettingsPage> {
  const context = await browser.browser.newContext({ viewport: options.viewport ?? { width: 920, height: 660 } });
  await serveDist(context);
  const page = await context.newPage();
  const shell = new ShellDouble();
  let stored: Record<string, any> = { ...structuredClone(DEFAULTS), ...structuredClone(options.settings ?? {}) };
  const saves: Record<string, any>[] = [];
  for (const command of ["log_line", "settings_show", "settings_painted", "settings_back", "settings_glass", "liquid_settings_fallback", "shortcuts_suspend"])
    shell.answer(command, null);
  for (const command of ["hooks_status", "ai_status", "wa_state", "list_monitors", "shortcuts_status"]) shell.answer(command, null);
  shell.answer("lock_status", false);
  shell.answer("plugin:window|is_visible", options.visible === true);
  shell.answer("plugin:window|toggle_maximize", null);
  if (options.bootFails) shell.fail("boot", "boot failed");
  else shell.on("boot", () => ({ settings: stored, version: VERSION }));
  shell.on("save_settings", async (args) => {
    const record = structuredClone(args.settings) as Record<string, any>;
    saves.push(record);
    // A save that names its changed keys takes only those over the stored record.
    const changed = Array.isArray(args.changed) ? (args.changed as string[]) : null;
    stored = changed ? { ...stored, ...Object.fromEntries(changed.filter((k) => k in record).map((k) => [k, record[k]])) } : record;
    if (!options.holdEchoes) await emitToPage(page, "settings-changed", stored);
    return null;
  });
  for (const [command, value] of Object.entries(options.answers ?? {})) {
    if (typeof value === "function") shell.on(command, value as never);
    else shell.answer(command, value);
  }
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await attachShellDouble(page, shell);
  // Each call with the page clock's time.
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, any>;
    const inner = w.__TOVEL_INTERNALS__;
    w.__calls = [];
    // Animation frames since load, to count the frames between two calls.
    w.__frames = 0;
    const count = () => {
      w.__frames++;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const invoke = inner.invoke;
    inner.invoke = (command: string, args: unknown) => {
      w.__calls.push({ command, at: performance.now(), frame: w.__frames, args });
      return invoke(command, args);
    };
  });
  await options.beforeLoad?.(page);
  await page.emulateMedia({ reducedMotion: options.reducedMotion ? "reduce" : "no-preference" });
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${ORIGIN}/settings.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  return {
    page,
    shell,
    errors,
    stored: () => stored,
    saves: () => saves,
    run: (ms) => page.clock.runFor(ms),
    emit: (event, payload) => emitToPage(page, event, payload),
    calls: (command) => shell.calls.filter((c) => c.command === command),
    timed: () =>
      page.evaluate(() => (window as any).__calls.map((c: { command: string; at: number; frame: number }) => ({ command: c.command, at: c.at, frame: c.frame }))),
    shows: async (selector) => {
      await page.waitForSelector(selector, { state: "attached", timeout: 5000 });
    },
    close: () => context.close(),
  };
}

// The page's texts of the elements a selector finds.
export function texts(page: Page, selector: string): Promise<string[]> {
  return page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? "").trim()));
}
