// Selection pills, theme and style marks, the native interface and error
// forwarding on the test page.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { emitToPage } from "../shell-double";
import { openTestPage, useBrowser } from "./harness";

const browser = useBrowser();

interface PillBox {
  x0: number;
  x1: number;
  shown: boolean;
}

const pill = (page: Page): Promise<PillBox> =>
  page.$eval("#tabs > .slide-pill", (el) => {
    const s = (el as HTMLElement).style;
    const x0 = Number(/translate\(([-\d.]+)px/.exec(s.transform)![1]);
    return { x0, x1: x0 + parseFloat(s.width), shown: (el as HTMLElement).dataset.shown === "on" };
  });

const choose = (page: Page, id: string | null) =>
  page.evaluate((chosen) => {
    for (const tab of document.querySelectorAll(".tab")) tab.classList.toggle("on", tab.id === chosen);
  }, id);

async function frame(page: Page): Promise<void> {
  await page.clock.runFor(16);
}

describe("selection pills", () => {
  test("the pill sits behind the chosen item from the start and copies its look", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    const setup = await page.$eval("#tabs", (c) => ({
      first: c.firstElementChild!.className,
      pills: (c as HTMLElement).dataset.pills,
      look: (c as HTMLElement).dataset.pillLook,
      items: [...c.querySelectorAll(".pill-item")].length,
      background: getComputedStyle(c.firstElementChild!).backgroundColor,
      chosenOwn: getComputedStyle(c.querySelector(".tab.on")!).backgroundColor,
    }));
    expect(setup).toEqual({
      first: "slide-pill pill-chosen",
      pills: "on",
      look: "copy",
      items: 4,
      background: "rgb(231, 117, 80)",
      chosenOwn: "rgba(0, 0, 0, 0)",
    });
    expect(await pill(page)).toEqual({ x0: 0, x1: 100, shown: true });
    await close();
  });

  test("switching from the first to the fourth tab stretches right first, then pulls the left edge after", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    await choose(page, "t4");
    const boxes: PillBox[] = [];
    for (let i = 0; i < 90; i++) {
      await frame(page);
      boxes.push(await pill(page));
    }
    const early = boxes[3];
    expect(early.x1 - 100).toBeGreaterThan(early.x0 - 0);
    expect(Math.max(...boxes.map((b) => b.x1 - b.x0))).toBeGreaterThan(150);
    expect(boxes.at(-1)).toEqual({ x0: 300, x1: 400, shown: true });
    await close();
  });

  test("items chosen twice within one frame get their own transitions back", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    await page.$eval("#t2", (el) => ((el as HTMLElement).style.transition = "opacity 0.2s"));
    await frame(page);
    await choose(page, "t2");
    await choose(page, "t1");
    await frame(page);
    const transitions = await page.$$eval(".tab", (tabs) => tabs.map((t) => (t as HTMLElement).style.transition));
    expect(transitions).toEqual(["", "opacity 0.2s", "", ""]);
    await close();
  });

  test("with reduced motion the pill jumps, and without a chosen item it disappears", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true, reducedMotion: true });
    await choose(page, "t3");
    expect(await pill(page)).toEqual({ x0: 200, x1: 300, shown: true });
    await choose(page, null);
    expect((await pill(page)).shown).toBe(false);
    await close();
  });

  test("without a chosen item the pill shrinks to its centre before it disappears", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    await choose(page, null);
    await frame(page);
    const shrinking = await pill(page);
    expect(shrinking.shown).toBe(true);
    expect(shrinking.x1 - shrinking.x0).toBeLessThan(100);
    for (let i = 0; i < 60; i++) await frame(page);
    expect(await pill(page)).toMatchObject({ shown: false });
    await close();
  });
});

const root = (page: Page) =>
  page.evaluate(() => {
    const r = document.documentElement;
    return {
      theme: r.dataset.theme,
      style: r.dataset.style,
      liquid: r.dataset.liquid,
      glass: r.dataset.glass,
      lift: r.style.getPropertyValue("--glass-lift"),
      base: r.style.getPropertyValue("--base"),
      scheme: r.style.getPropertyValue("color-scheme"),
      palette: window.engine.activePalette.base,
    };
  });

describe("theme and style marks", () => {
  test("an unknown theme applies claude and the default custom theme sets no inline properties", async () => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate(() => window.engine.apply_theme("blue", { name: "x", base: "#e77550", ink: "#2A130B" }));
    expect(await root(page)).toMatchObject({ theme: "claude", base: "", scheme: "", palette: "#E77550" });
    expect(await page.evaluate(() => document.documentElement.getAttribute("style"))).toBeNull();
    await close();
  });

  test("custom colours go inline and the next theme takes them away", async () => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate(() => window.engine.apply_theme("claude", { base: "#101010", ink: "#F2F2F2" }));
    expect(await root(page)).toMatchObject({ theme: "claude", base: "#101010", scheme: "dark", palette: "#101010" });
    await page.evaluate(() => window.engine.apply_theme("dark", { base: "#101010", ink: "#F2F2F2" }));
    expect(await root(page)).toMatchObject({ theme: "dark", base: "", scheme: "", palette: "#151515" });
    await close();
  });

  test("the style marks, with the lift clamped and defaults for unknown values", async () => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate(() => window.engine.apply_ui_style("liquid", "bogus", 3));
    expect(await root(page)).toMatchObject({ style: "glass", liquid: "on", glass: "medium", lift: "1" });
    await page.evaluate(() => {
      document.getElementById("list")!.dataset.blur = "on";
      window.engine.apply_ui_style("paper", "frosted", undefined);
    });
    // A change of an existing style runs inside a view transition.
    await page.waitForFunction(() => document.documentElement.dataset.style === "neumorphism", undefined, { timeout: 5000 });
    expect(await root(page)).toMatchObject({ liquid: undefined, glass: "frosted", lift: "0.5" });
    expect(await page.$eval("#list", (el) => (el as HTMLElement).dataset.blur)).toBeUndefined();
    await close();
  });

  test.each([
    [["neumorphism", "glass", "neumorphism"], { style: "neumorphism", liquid: undefined }],
    [["liquid", "neumorphism", "liquid"], { style: "glass", liquid: "on" }],
    [["glass", "neumorphism", "liquid"], { style: "glass", liquid: "on" }],
  ])("of the styles %j applied in quick succession the last wins", async (styles, marks) => {
    const { page, close } = await openTestPage(browser());
    const after = await page.evaluate(async (list) => {
      const updates: Promise<unknown>[] = [];
      const doc = document as Document & { startViewTransition(update: () => void): { updateCallbackDone: Promise<void> } };
      const start = doc.startViewTransition.bind(doc);
      doc.startViewTransition = (update) => {
        const t = start(update);
        updates.push(t.updateCallbackDone.catch(() => {}));
        return t;
      };
      for (const style of list) window.engine.apply_ui_style(style, "medium", 0.5);
      await Promise.all(updates);
      return { style: document.documentElement.dataset.style, liquid: document.documentElement.dataset.liquid, transitions: updates.length };
    }, styles);
    expect(after).toEqual({ ...marks, transitions: expect.any(Number) });
    expect(after.transitions).toBeGreaterThan(0);
    await close();
  });

  test("with reduced motion the style changes at once", async () => {
    const { page, close } = await openTestPage(browser(), { reducedMotion: true });
    const marks = await page.evaluate(() => {
      window.engine.apply_ui_style("glass", "light", 0.2);
      window.engine.apply_ui_style("liquid", "light", 0.2);
      return [document.documentElement.dataset.style, document.documentElement.dataset.liquid];
    });
    expect(marks).toEqual(["glass", "on"]);
    await close();
  });
});

describe("the native interface in the page", () => {
  test("commands, events and the log go through the shell's internals", async () => {
    const { page, shell, close } = await openTestPage(browser());
    shell.answer("boot", { settings: {}, screen: { width: 1280, height: 720 }, version: "1.0.33", hookPath: "", cursorPoll: true });
    shell.fail("lock_verify", "wait:30");
    const got = await page.evaluate(async () => {
      const api = window.engine.NativeApi;
      const heard: unknown[] = [];
      (window as unknown as { heard: unknown[] }).heard = heard;
      await window.engine.listen("settings-changed", (p) => heard.push(p));
      const boot = await api.boot();
      const lock = await api.lockVerify("1").catch((e: Error) => e.message);
      return { version: boot?.version, lock };
    });
    expect(got).toEqual({ version: "1.0.33", lock: "wait:30" });
    await emitToPage(page, "settings-changed", { theme: "light" });
    expect(await page.evaluate(() => (window as unknown as { heard: unknown[] }).heard)).toEqual([{ theme: "light" }]);
    await close();
  });

  test("a listener with a target hears emits to its label and to every window only", async () => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate(async () => {
      const heard: unknown[] = [];
      (window as unknown as { heard: unknown[] }).heard = heard;
      await window.engine.listen("tovel-state", (p) => heard.push(p), { target: "settings" });
    });
    await emitToPage(page, "tovel-state", "to island", "island");
    await emitToPage(page, "tovel-state", "to settings", "settings");
    await emitToPage(page, "tovel-state", "to all");
    expect(await page.evaluate(() => (window as unknown as { heard: unknown[] }).heard)).toEqual(["to settings", "to all"]);
    await close();
  });

  test("outside the shell soft wrappers give null and strict ones reject", async () => {
    const { page, close } = await openTestPage(browser(), { inShell: false });
    const got = await page.evaluate(async () => {
      const api = window.engine.NativeApi;
      return [await api.boot(), await api.updateCheck().catch((e: Error) => e.message), window.engine.insideShell()];
    });
    expect(got).toEqual([null, "not running inside Tovel", false]);
    await close();
  });

  test("an uncaught error reaches the log once, its frame without scheme and host", async () => {
    const { page, shell, errors, close } = await openTestPage(browser());
    await page.evaluate(() => window.failTwice("boom"));
    await expect.poll(() => shell.calls.filter((c) => c.command === "log_line").length, { timeout: 5000 }).toBe(1);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const lines = shell.calls.filter((c) => c.command === "log_line").map((c) => c.args.message as string);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^test error: Error: boom \(window\.failTwice \(\/assets\/test-page-[\w-]+\.js:\d+:\d+\)\)$/);
    expect(lines[0]).not.toContain("tovel.test");
    expect(errors).toHaveLength(2);
    await close();
  });

  test("the test page loads without console errors", async () => {
    const { errors, close } = await openTestPage(browser());
    expect(errors).toEqual([]);
    await close();
  });
});

describe("fonts, sounds and chunks of the build", () => {
  test("the mascot is drawn by the shared engine chunk, not by the mascot test page's own script", () => {
    const dist = resolve(__dirname, "../../dist");
    const own = /<script type="module"[^>]*src="\.\/(assets\/[^"]+\.js)"/.exec(readFileSync(join(dist, "mascot-test.html"), "utf8"))![1];
    const engine = readdirSync(join(dist, "assets")).filter((f) => /^engine-[\w-]+\.js$/.test(f));
    expect(engine).toHaveLength(1);
    // The blush colour is written only by the mascot's drawing.
    const blush = "rgba(255,120,150,";
    expect(readFileSync(join(dist, "assets", engine[0]), "utf8")).toContain(blush);
    expect(readFileSync(join(dist, own), "utf8")).not.toContain(blush);
  });


  test("the Poppins faces in six weights and three subsets, as woff and woff2, and the page uses them", async () => {
    const fonts = readdirSync(resolve(__dirname, "../../dist/assets")).filter((f) => f.startsWith("poppins-"));
    const expected = ["latin", "latin-ext", "devanagari"].flatMap((subset) =>
      ["400", "500", "600", "700", "800", "900"].flatMap((weight) => ["woff", "woff2"].map((ext) => `${subset}-${weight}.${ext}`)),
    );
    expect(fonts.map((f) => f.replace(/^poppins-(.+)-(\d00)-normal-[\w-]+\.(woff2?)$/, "$1-$2.$3")).sort()).toEqual(expected.sort());
    const { page, close } = await openTestPage(browser());
    const loaded = await page.evaluate(async () => {
      await document.fonts.load("600 16px Poppins");
      return [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Poppins" && f.status === "loaded").map((f) => f.weight);
    });
    expect(loaded).toContain("600");
    await close();
  });

  test("the sound player decodes every interface sound in the browser", async () => {
    const { page, close } = await openTestPage(browser());
    const decoded = await page.evaluate(async () => {
      const player = new window.engine.SoundPlayer();
      await player.preload();
      player.play("tick");
      return { count: player.buffers.size, channels: player.buffers.get("finish")?.numberOfChannels, seconds: player.buffers.get("tick")?.duration };
    });
    expect(decoded).toEqual({ count: 28, channels: 2, seconds: expect.closeTo(0.07, 2) });
    await close();
  });
});
