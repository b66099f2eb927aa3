// Selection pills, theme and style marks (cases shared with the WebKit run),
// the native interface, error forwarding and the build's assets on the test page.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { PILL_CASES, THEME_MARK_CASES } from "../cases/marks";
import { emitToPage } from "../shell-double";
import { openTestPage, runCase, useBrowser } from "./harness";

const browser = useBrowser();

describe("selection pills", () => {
  for (const c of PILL_CASES) test(c.name, () => runCase(browser(), c));
});

describe("theme and style marks", () => {
  for (const c of THEME_MARK_CASES) test(c.name, () => runCase(browser(), c));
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

// The scripts the island page runs before its first frame: the entry and what
// it imports statically, as the program ships them. The features that load
// after that frame keep out of them; a change that pulls one back in (or grows
// them much) shows here.
const FIRST_SCRIPTS_BUDGET = 795_000;

describe("fonts, sounds and chunks of the build", () => {
  test("the island page's first scripts stay within their budget", () => {
    const out = mkdtempSync(join(tmpdir(), "tovel-first-scripts-"));
    try {
      const env = { ...process.env };
      delete env.TOVEL_WEB_TEST;
      execFileSync("npx", ["vite", "build", "--logLevel", "error", "--outDir", out, "--emptyOutDir"], { cwd: resolve(__dirname, "../.."), env, timeout: 120_000 });
      const html = readFileSync(join(out, "index.html"), "utf8");
      const first = [...html.matchAll(/<(?:script type="module"|link rel="modulepreload")[^>]*(?:src|href)="\.\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
      expect(first.some((f) => /^assets\/index-/.test(f)) && first.some((f) => /^assets\/engine-/.test(f))).toBe(true);
      const bytes = first.reduce((sum, f) => sum + statSync(join(out, f)).size, 0);
      expect(bytes).toBeLessThanOrEqual(FIRST_SCRIPTS_BUDGET);
      // What loads after the first frame has chunks of its own.
      const later = readdirSync(join(out, "assets")).filter((f) => /^(?:news|pc|voice|finance|calendar)-[\w-]+\.js$/.test(f));
      expect(later.length).toBe(5);
      expect(first.filter((f) => later.includes(f.slice("assets/".length)))).toEqual([]);
    } finally {
      rmSync(out, { recursive: true, force: true });
    }
  }, 120_000);

  test("the mascot is drawn by the shared engine chunk, not by the mascot test page's own script", () => {
    const dist = resolve(__dirname, "../../dist-test");
    const own = /<script type="module"[^>]*src="\.\/(assets\/[^"]+\.js)"/.exec(readFileSync(join(dist, "mascot-test.html"), "utf8"))![1];
    const engine = readdirSync(join(dist, "assets")).filter((f) => /^engine-[\w-]+\.js$/.test(f));
    expect(engine).toHaveLength(1);
    // The blush colour is written only by the mascot's drawing.
    const blush = "rgba(255,120,150,";
    expect(readFileSync(join(dist, "assets", engine[0]), "utf8")).toContain(blush);
    expect(readFileSync(join(dist, own), "utf8")).not.toContain(blush);
  });


  test("the Poppins faces in six weights and three subsets, as woff and woff2, and the page uses them", async () => {
    const fonts = readdirSync(resolve(__dirname, "../../dist-test/assets")).filter((f) => f.startsWith("poppins-"));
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
      // Every sound decoded up front: the island decodes most on their first play.
      const player = new window.engine.SoundPlayer({ eager: window.engine.SOUND_IDS });
      await player.preload();
      player.play("tick");
      return { count: player.buffers.size, channels: player.buffers.get("finish")?.numberOfChannels, seconds: player.buffers.get("tick")?.duration };
    });
    expect(decoded).toEqual({ count: 28, channels: 2, seconds: expect.closeTo(0.07, 2) });
    await close();
  });
});
