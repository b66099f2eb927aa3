// The companion page in Chromium with the shell double and a fake clock.
import { describe, expect, test } from "vitest";
import { emitToPage } from "../shell-double";
import { openTestPage, useBrowser, type TestPage } from "./harness";

const browser = useBrowser();

// Without an info answer the page stays in mode "off".
function open(): Promise<TestPage> {
  return openTestPage(browser(), { path: "tovel.html", clock: true });
}

// The shell double answers before the page script runs.
function openWith(info: unknown): Promise<TestPage> {
  return openTestPage(browser(), { path: "tovel.html", clock: true, prepare: (shell) => shell.answer("desktop_tovel_info", info) });
}

const emits = (t: TestPage, event: string) => t.shell.emitted.filter((e) => e.event === event);
const asleepCalls = (t: TestPage) => t.shell.calls.filter((c) => c.command === "desktop_tovel_set_asleep").map((c) => c.args.asleep);

describe("companion page", () => {
  test("says it is ready, and again when shown before any state", async () => {
    const t = await open();
    await expect.poll(() => emits(t, "desktop-tovel-ready").map((e) => e.label)).toEqual(["island"]);
    await emitToPage(t.page, "desktop-visible", true);
    await expect.poll(() => emits(t, "desktop-tovel-ready").length).toBe(2);
    await emitToPage(t.page, "desktop-tovel-state", { state: "idle", soundEnabled: true, soundVolume: 0.1, paused: false });
    await emitToPage(t.page, "desktop-visible", true);
    await expect.poll(() => emits(t, "desktop-tovel-ready").length).toBe(2);
    expect(t.errors).toEqual([]);
    await t.close();
  });

  test("falls asleep after 120 s with the cursor 150 px away and wakes at a pointer", async () => {
    const t = await openWith({ mode: "poll", onDesktop: true });
    await emitToPage(t.page, "desktop-visible", true);
    await emitToPage(t.page, "desktop-cursor", { x: 60, y: 210 });
    await t.page.clock.runFor(119_000);
    expect(asleepCalls(t)).toEqual([]);
    await t.page.clock.runFor(2_000);
    await expect.poll(() => asleepCalls(t)).toEqual([true]);
    await emitToPage(t.page, "desktop-cursor", { x: 60, y: 100 });
    await expect.poll(() => asleepCalls(t)).toEqual([true, false]);
    await t.close();
  });

  test("without an info answer a pointer counts as near for 4 s only", async () => {
    const t = await open();
    await emitToPage(t.page, "desktop-visible", true);
    await t.page.clock.runFor(118_000);
    await t.page.mouse.move(60, 300); // outside the 120-pixel canvas: no pointer event
    await emitToPage(t.page, "desktop-cursor", { x: 500, y: 500 });
    await t.page.clock.runFor(3_000);
    expect(asleepCalls(t)).toEqual([]);
    await t.page.clock.runFor(2_000);
    await expect.poll(() => asleepCalls(t)).toEqual([true]);
    await t.close();
  });

  test("a press of 3 px is no drag; beyond it the drag begins, and a null answer ends it", async () => {
    const t = await openWith({ mode: "poll", onDesktop: true });
    t.shell.answer("desktop_tovel_drag_begin", null);
    await emitToPage(t.page, "desktop-visible", true);
    await t.page.mouse.move(60, 60);
    await t.page.mouse.down();
    await t.page.mouse.move(63, 60);
    expect(t.shell.commands()).not.toContain("desktop_tovel_drag_begin");
    await t.page.mouse.move(64, 60);
    await expect.poll(() => t.shell.commands().filter((c) => c === "desktop_tovel_drag_begin").length).toBe(1);
    await t.page.mouse.move(70, 60);
    await t.page.mouse.up();
    await t.close();
  });

  test("a press outside the circle starts nothing; a double click sends the companion home without a poke", async () => {
    const t = await openWith({ mode: "poll", onDesktop: true });
    await emitToPage(t.page, "desktop-visible", true);
    await t.page.mouse.move(5, 5);
    await t.page.mouse.down();
    await t.page.mouse.move(30, 5);
    await t.page.mouse.up();
    expect(t.shell.commands()).not.toContain("desktop_tovel_drag_begin");
    await t.page.mouse.dblclick(60, 60);
    await expect.poll(() => emits(t, "desktop-tovel-home").map((e) => e.label)).toEqual(["island"]);
    await t.close();
  });
});
