// Opening the built island page for the page tests: the shell double with a
// boot reply and the soft commands answering null, Playwright's clock paused
// from the first script on, and a record of the page's subscriptions.
import type { Page } from "playwright-core";
import { attachShellDouble, emitToPage, ShellDouble, type Call } from "../shell-double";
import { ORIGIN, serveDist, type Browser } from "./harness";

export const SCREEN = { x: 0, y: 0, width: 1280, height: 720, scale: 1 };
export const VIEWPORT = { width: 1280, height: 720 };

// The commands the page may call that the native side answers with null or nothing.
const SOFT = [
  "plan_usage",
  "media_now",
  "mail_inbox",
  "wa_state",
  "wa_emoji",
  "wa_chats",
  "set_collapsed",
  "suspend_tray",
  "set_island_rect",
  "focus_window",
  "drag_island",
  "save_settings",
  "lock_mode",
  "set_glass_under",
  "settings_back",
  "settings_hide",
  "open_settings_window",
  "log_line",
  "open_in_vscode",
  "daily_due",
  "pc_idle_ms",
];

export interface IslandOptions {
  // The boot reply; null makes boot fail.
  reply?: Record<string, unknown> | null;
  settings?: Record<string, unknown>;
  inShell?: boolean;
  reducedMotion?: boolean;
  // Session storage set before the page's first script.
  session?: Record<string, string>;
  // Extra command answers.
  answers?: Record<string, unknown>;
  // Commands answered by a function (held, counted, ...).
  handlers?: Record<string, Parameters<ShellDouble["on"]>[1]>;
  viewport?: { width: number; height: number };
  // The page clock's start (epoch ms, 0 by default) and the browser's time zone.
  time?: number;
  timezoneId?: string;
  // The page opened (the island page by default).
  path?: string;
  // The island window follows the island: set_island_window answers the part asked for, clamped to the screen.
  fitWindow?: boolean;
  // The views that load on first use are loaded before the test goes on (true by
  // default), so that a test opening one does not wait on a fetch the paused clock ignores.
  preloadViews?: boolean;
}

export interface IslandPage {
  page: Page;
  shell: ShellDouble;
  errors: string[];
  // Advances the paused clock, running timers and animation frames.
  run(ms: number): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  // Runs a function on the page's controller.
  c<R, A = undefined>(fn: (c: any, arg: A) => R, arg?: A): Promise<R>;
  calls(command: string): Call[];
  // The calls of one command with the page clock's time.
  timed(command: string): Promise<{ at: number; args: Record<string, any> }[]>;
  close(): Promise<void>;
}

export function bootReply(settings: Record<string, unknown> = {}) {
  return { settings, screen: SCREEN, version: "1.0.33", hookPath: "", cursorPoll: true };
}

export async function openIsland(browser: Browser, options: IslandOptions = {}): Promise<IslandPage> {
  const context = await browser.browser.newContext({ viewport: options.viewport ?? VIEWPORT, timezoneId: options.timezoneId });
  await serveDist(context);
  const page = await context.newPage();
  const shell = new ShellDouble();
  for (const command of SOFT) shell.answer(command, null);
  shell.answer("fullscreen_now", false);
  shell.answer("lock_status", false);
  shell.answer("reposition", SCREEN);
  const reply = options.reply === undefined ? bootReply(options.settings) : options.reply;
  if (reply === null) shell.fail("boot", "boot failed");
  else shell.answer("boot", reply);
  for (const [command, value] of Object.entries(options.answers ?? {})) shell.answer(command, value);
  for (const [command, handler] of Object.entries(options.handlers ?? {})) shell.on(command, handler);
  if (options.fitWindow)
    shell.on("set_island_window", (a) => {
      const x = Math.max(0, Number(a.x)), y = Math.max(0, Number(a.y));
      const right = Math.min(SCREEN.width, Number(a.x) + Number(a.width)), bottom = Math.min(SCREEN.height, Number(a.y) + Number(a.height));
      return { x, y, width: right - x, height: bottom - y };
    });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  if (options.inShell !== false) {
    await attachShellDouble(page, shell);
    // The order in which the page subscribes, and each call with the page clock's time.
    await page.addInitScript(() => {
      const w = window as unknown as Record<string, any>;
      const inner = w.__TOVEL_INTERNALS__;
      w.__subscribed = [];
      w.__calls = [];
      const listen = inner.listen;
      inner.listen = (event: string, handler: unknown, target: unknown) => {
        w.__subscribed.push(event);
        return listen(event, handler, target);
      };
      const invoke = inner.invoke;
      inner.invoke = (command: string, args: unknown) => {
        w.__calls.push({ command, at: performance.now(), args });
        return invoke(command, args);
      };
    });
  }
  if (options.session) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) sessionStorage.setItem(k, v);
    }, options.session);
  }
  await page.emulateMedia({ reducedMotion: options.reducedMotion ? "reduce" : "no-preference" });
  const start = options.time ?? 0;
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 1000);
  await page.goto(`${ORIGIN}/${options.path ?? "index.html"}`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1", undefined, { timeout: 10_000 });
  if (options.preloadViews !== false) await page.evaluate(() => (window as any).tovelIsland?.preloadViews?.());
  return {
    page,
    shell,
    errors,
    run: (ms) => page.clock.runFor(ms),
    emit: (event, payload) => emitToPage(page, event, payload),
    c: (fn, arg) =>
      page.evaluate(
        ([source, a]) => new Function("c", "arg", `return (${source})(c, arg);`)((window as any).tovelIsland, a),
        [fn.toString(), arg] as [string, unknown],
      ) as never,
    calls: (command) => shell.calls.filter((c) => c.command === command),
    timed: (command) =>
      page.evaluate((name) => (window as any).__calls.filter((c: { command: string }) => c.command === name), command),
    close: () => context.close(),
  };
}
