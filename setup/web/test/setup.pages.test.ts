// The setup page in Chromium: its screens in both languages in the preview,
// and its runs against a double of tovel-setup's commands.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "../../../app/web/test/pages/harness";
import { PREVIEW_DIR } from "../src/commands";
import { versionLabel } from "../src/logic";
import { sayer, type Say } from "../src/texts";
import { DIR, Held, info, openSetup, shown, waitScreen, type OpenSetup, type SetupPage } from "./harness";

const browser = useBrowser();
let open: SetupPage | null = null;

async function start(options: OpenSetup): Promise<SetupPage> {
  open = await openSetup(browser(), options);
  return open;
}

afterEach(async () => {
  const errors = open?.errors ?? [];
  await open?.close();
  open = null;
  expect(errors).toEqual([]);
});

const LANGS: [string, Say][] = [
  ["pt-BR", sayer("pt")],
  ["en-US", sayer("en")],
];

describe("build", () => {
  it("holds the page, one script, one stylesheet and the 36 Poppins files, nothing else", () => {
    const dist = resolve(__dirname, "../dist");
    expect(readdirSync(dist).sort()).toEqual(["assets", "setup.html"]);
    const assets = readdirSync(join(dist, "assets"));
    const fonts = assets.filter((f) => /^poppins-/.test(f)).map((f) => f.replace(/-[\w-]{8}\.(woff2?)$/, ".$1"));
    const want = ["latin", "latin-ext", "devanagari"].flatMap((range) => [400, 500, 600, 700, 800, 900].flatMap((w) => ["woff", "woff2"].map((ext) => `poppins-${range}-${w}-normal.${ext}`)));
    expect(fonts.sort()).toEqual(want.sort());
    const own = assets.filter((f) => !/^poppins-/.test(f));
    expect(own.map((f) => f.replace(/-[\w-]{8}\./, ".")).sort()).toEqual(["setup.css", "setup.js"]);
    const html = readFileSync(join(dist, "setup.html"), "utf8");
    expect([...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]).sort()).toEqual(own.map((f) => `./assets/${f}`).sort());
  });
});

describe("screens in the preview", () => {
  type Want = (s: Say) => Partial<Awaited<ReturnType<typeof shown>>>;
  const first: Want = (s) => ({ title: s("hello"), subtitle: s("helloSub"), foot: s("foot", "0.1.1"), mascot: "idle" });
  const cases: [string, Want][] = [
    ["", (s) => ({ ...first(s), screen: "first", notices: [], actions: [`primary:${s("install")}`] })],
    ["running", (s) => ({ ...first(s), screen: "first", notices: [s("running")], actions: [`primary:${s("closeAndInstall")}`] })],
    ["installed=0.0.9", (s) => ({ screen: "update", title: s("update"), subtitle: s("updateSub"), notices: [], actions: [`primary:${s("updateBtn")}`], mascot: "idle" })],
    ["installed=0.0.9&running", (s) => ({ screen: "update", notices: [s("updateRunning")], actions: [`primary:${s("updateBtn")}`] })],
    ["installed=0.1.1", (s) => ({ screen: "same", title: s("same", "0.1.1"), subtitle: s("sameSub"), notices: [], actions: [`primary:${s("reinstall")}`, `ghost:${s("close")}`] })],
    ["installed=0.1.1.0&running", (s) => ({ screen: "same", title: s("same", "0.1.1.0"), notices: [s("updateRunning")] })],
    ["installed=1.0.33", (s) => ({ screen: "newer", title: s("newer"), subtitle: s("newerSub", "1.0.33 Beta", "0.1.1"), notices: [], actions: [`primary:${s("close")}`] })],
    ["mode=uninstall", (s) => ({ screen: "bye", title: s("bye"), subtitle: s("byeSub"), notices: [], actions: [`danger:${s("remove")}`, `ghost:${s("cancel")}`], mascot: "idle+tired", foot: "" })],
    ["mode=uninstall&running&installed=0.1.1", (s) => ({ screen: "bye", notices: [s("byeRunning")], foot: "" })],
  ];
  for (const [locale, s] of LANGS) {
    it.each(cases)(`${locale} ?%s`, async (query, want) => {
      const { page } = await start({ query, locale });
      expect(await shown(page)).toMatchObject(want(s));
    });
  }

  // The longest screens: the stage gives way, the mascot scales down with it, and nothing is cut off.
  it.each(["pt-BR", "en-US"])("keeps the first install with its notice in the window in %s", async (locale) => {
    const { page } = await start({ info: info({ running: true }), locale });
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await page.waitForFunction(() => document.querySelector(".content")!.getAnimations({ subtree: true }).length === 0);
    const fits = await page.evaluate(() => {
      const content = document.querySelector(".content")!;
      const button = document.querySelector(".btn-primary")!.getBoundingClientRect();
      const canvas = document.querySelector("canvas")!.getBoundingClientRect();
      return { scrolls: content.scrollHeight > content.clientHeight, inside: button.bottom <= content.getBoundingClientRect().bottom + 0.5, ratio: Math.round((canvas.width / canvas.height) * 100) / 100 };
    });
    expect(fits).toEqual({ scrolls: false, inside: true, ratio: 1.29 });
  });

  it("shows the versions row with the labels, the new one highlighted", async () => {
    const { page } = await start({ info: info({ installed: "1.0.4" }) });
    expect(await page.$$eval(".versions .ver", (v) => v.map((e) => `${e.className}=${e.textContent}`))).toEqual(["ver ver-old=1.0.4 Beta", "ver ver-new=1.0.33 Beta"]);
    expect(await page.locator(".foot").textContent()).toBe("Versão 1.0.33 Beta");
  });

  it("runs a preview install with its own answers", async () => {
    const { page } = await start({ query: "", locale: "en-GB" });
    expect(await page.locator(".path").getAttribute("title")).toBe(PREVIEW_DIR);
    await page.click(".btn-primary");
    expect(await shown(page)).toMatchObject({ screen: "working", title: "Installing…", mascot: "working" });
    await waitScreen(page, "installed");
    expect(await shown(page)).toMatchObject({ title: "Done!", actions: ["primary:Open Tovel", "ghost:Close"], mascot: "finished" });
  });
});

describe("install runs", () => {
  const en = sayer("en");

  it("closes a running Tovel to install, with the first-install choices", async () => {
    const install = new Held();
    const { page, shell } = await start({ info: info({ running: true }), locale: "en-US", prepare: (d) => d.on("install", install.handler) });
    expect(await shown(page)).toMatchObject({ notices: [en("running")], actions: [`primary:${en("closeAndInstall")}`] });
    await page.click(".swatch-light");
    await page.click(".switch");
    await page.click(".btn-primary");
    expect(await shown(page)).toMatchObject({ screen: "working", title: en("installing"), subtitle: en("installingSub"), actions: [], mascot: "working" });
    await expect.poll(() => install.waiting).toBe(1);
    expect(shell.calls.find((c) => c.command === "install")!.args).toEqual({ theme: "light", autostart: false, dir: DIR, update: false });
    install.answer();
    await waitScreen(page, "installed");
    expect(await shown(page)).toMatchObject({ title: en("done"), subtitle: en("doneSub"), actions: [`primary:${en("open")}`, `ghost:${en("close")}`], mascot: "finished" });
    await page.click(".btn-primary");
    await expect.poll(() => shell.commands()).toContain("launch");
    expect(shell.commands()).not.toContain("start_app");
  });

  it("reopens a running Tovel after an update", async () => {
    const { page, shell } = await start({ info: info({ installed: "1.0.4", running: true }), locale: "en-US", prepare: (d) => d.answer("install", null).answer("start_app", true) });
    await page.click(".btn-primary");
    await waitScreen(page, "reopened");
    expect(await shown(page)).toMatchObject({ title: en("updated"), subtitle: en("updatedReopened", "1.0.33 Beta"), actions: [`primary:${en("close")}`] });
    expect(shell.calls.find((c) => c.command === "install")!.args).toEqual({ theme: "dark", autostart: true, dir: DIR, update: true });
    expect(shell.commands().filter((c) => c === "start_app")).toHaveLength(1);
  });

  it("offers to open Tovel when it did not start again after the update", async () => {
    const { page, shell } = await start({ info: info({ installed: "1.0.4", running: true }), locale: "en-US", prepare: (d) => d.answer("install", null).answer("start_app", false) });
    await page.click(".btn-primary");
    await waitScreen(page, "updated");
    expect(await shown(page)).toMatchObject({ title: en("updated"), subtitle: en("updatedSub", "1.0.33 Beta"), actions: [`primary:${en("open")}`, `ghost:${en("close")}`] });
    expect(shell.commands()).toContain("start_app");
  });

  it("fails when starting Tovel again is refused", async () => {
    const { page } = await start({ info: info({ installed: "1.0.4", running: true }), locale: "en-US", prepare: (d) => d.answer("install", null).fail("start_app", "Error: Permission denied") });
    await page.click(".btn-primary");
    await waitScreen(page, "installFailed");
    expect(await shown(page)).toMatchObject({ title: en("failed"), subtitle: "Permission denied", mascot: "error" });
  });

  it("reinstalls the same version as an update without reopening a Tovel that was not running", async () => {
    const { page, shell } = await start({ info: info({ installed: "1.0.33" }), locale: "pt-BR", prepare: (d) => d.answer("install", null) });
    await page.click(".btn-primary");
    expect(await shown(page)).toMatchObject({ title: sayer("pt")("updating"), subtitle: sayer("pt")("updatingSub") });
    await waitScreen(page, "updated");
    expect(await shown(page)).toMatchObject({ subtitle: sayer("pt")("updatedSub", "1.0.33 Beta") });
    expect(shell.commands()).not.toContain("start_app");
  });

  it.each([
    ["Error: badDir", en("badDir")],
    ["noAccess", en("noAccess")],
    ["nsis 2", "nsis 2"],
  ])("maps a failed install %j and retries from the information read at start", async (error, message) => {
    const install = new Held();
    const { page, shell } = await start({ info: info(), locale: "en-US", prepare: (d) => d.on("install", install.handler) });
    await page.click(".btn-primary");
    await expect.poll(() => install.waiting).toBe(1);
    // The failed run left a copy behind: a fresh look would offer the same-version screen.
    shell.answer("setup_info", info({ installed: "1.0.33" }));
    install.fail(error);
    await waitScreen(page, "installFailed");
    expect(await shown(page)).toMatchObject({ title: en("failed"), subtitle: message, actions: [`primary:${en("retry")}`], mascot: "error" });
    await page.click(".btn-primary");
    await waitScreen(page, "first");
    expect(await shown(page)).toMatchObject({ title: en("hello"), mascot: "idle" });
    expect(shell.commands().filter((c) => c === "setup_info")).toHaveLength(1);
  });

  it("holds the buttons of a setup built without its package", async () => {
    const s = sayer("pt");
    const cases: [Record<string, unknown>, string[], string[]][] = [
      [{}, [s("empty")], [`primary:${s("install")}:disabled`]],
      [{ installed: "1.0.4" }, [s("empty")], [`primary:${s("updateBtn")}:disabled`]],
      [{ installed: "1.0.33" }, [], [`primary:${s("reinstall")}:disabled`, `ghost:${s("close")}`]],
      [{ mode: "uninstall" }, [], [`danger:${s("remove")}`, `ghost:${s("cancel")}`]],
    ];
    for (const [over, notices, actions] of cases) {
      const { page, close } = await openSetup(browser(), { info: info({ ready: false, ...over }) });
      expect(await shown(page)).toMatchObject({ notices, actions });
      await close();
    }
  });
});

describe("first-install choices", () => {
  it("keeps the folder when the dialog is cancelled and fades a chosen one in", async () => {
    const chosen = "D:\\Programs\\Somewhere\\Deep\\Tovel";
    const answers: unknown[] = [null, "", chosen];
    const { page, shell } = await start({ info: info(), locale: "en-US", prepare: (d) => d.on("pick_dir", () => answers.shift()).answer("install", null) });
    const path = page.locator(".path");
    expect([await path.textContent(), await path.getAttribute("title")]).toEqual(["C:\\Users\\an…ata\\Local\\Tovel", DIR]);
    for (let i = 0; i < 2; i++) {
      await page.click(".btn-small");
      await expect.poll(() => shell.commands().filter((c) => c === "pick_dir").length).toBe(i + 1);
    }
    expect(await path.getAttribute("title")).toBe(DIR);
    await page.click(".btn-small");
    await expect.poll(() => path.getAttribute("title")).toBe(chosen);
    expect(await path.textContent()).toBe("D:\\Programs…here\\Deep\\Tovel");
    const fade = await path.evaluate((el) => el.getAnimations().map((a) => (a.effect as KeyframeEffect).getKeyframes().map((k) => k.opacity)));
    expect(fade).toEqual([["0.2", "1"]]);
    expect(shell.calls.filter((c) => c.command === "pick_dir").map((c) => c.args)[0]).toEqual({ current: DIR, title: "Choose where to install Tovel" });
    await page.click(".btn-primary");
    await waitScreen(page, "installed");
    expect(shell.calls.find((c) => c.command === "install")!.args).toMatchObject({ dir: chosen });
  });

  it("sends the starting theme and every swatch choice", async () => {
    const { page, shell } = await start({ info: info({ theme: "light" }) });
    const themes = () => shell.calls.filter((c) => c.command === "set_theme").map((c) => c.args.theme);
    await expect.poll(themes).toEqual(["light"]);
    const checked = () => page.$$eval(".swatch", (s) => s.map((e) => `${e.getAttribute("data-theme-word")}:${e.getAttribute("aria-checked")}`));
    expect([await page.evaluate(() => document.documentElement.dataset.theme), await checked()]).toEqual(["light", ["dark:false", "light:true"]]);
    await page.click(".swatch-dark");
    await expect.poll(themes).toEqual(["light", "dark"]);
    expect([await page.evaluate(() => document.documentElement.dataset.theme), await checked()]).toEqual(["dark", ["dark:true", "light:false"]]);
    expect(await page.locator(".switch").getAttribute("aria-checked")).toBe("true");
  });
});

describe("uninstall runs", () => {
  const en = sayer("en");

  it("says goodbye and removes Tovel", async () => {
    const uninstall = new Held();
    const { page } = await start({ info: info({ mode: "uninstall", installed: "1.0.33" }), locale: "en-US", prepare: (d) => d.on("uninstall", uninstall.handler) });
    expect(await shown(page)).toMatchObject({ foot: "", mascot: "idle+tired" });
    await page.click(".btn-danger");
    expect(await shown(page)).toMatchObject({ screen: "working", title: en("removing"), subtitle: en("removingSub"), mascot: "working" });
    await expect.poll(() => uninstall.waiting).toBe(1);
    uninstall.answer();
    await waitScreen(page, "removed");
    expect(await shown(page)).toMatchObject({ title: en("gone"), subtitle: en("goneSub"), actions: [`primary:${en("close")}`], mascot: "idle" });
  });

  it.each([
    ["Error: missing", en("missing")],
    ["nsis 1", "nsis 1"],
  ])("shows a failed uninstall %j", async (error, message) => {
    const { page, shell } = await start({ info: info({ mode: "uninstall" }), locale: "en-US", prepare: (d) => d.fail("uninstall", error) });
    await page.click(".btn-danger");
    await waitScreen(page, "removeFailed");
    expect(await shown(page)).toMatchObject({ title: en("failed"), subtitle: message, actions: [`ghost:${en("close")}`], mascot: "error" });
    await page.click(".btn-ghost");
    await expect.poll(() => shell.commands()).toContain("quit");
  });
});

describe("frame", () => {
  it("minimizes, drags by the bar and closes with quit", async () => {
    const { page, shell } = await start({ info: info() });
    const windowCalls = () => shell.commands().filter((c) => c.startsWith("plugin:window") || c === "quit");
    await page.click(".win-min");
    await page.click(".win-close");
    const bar = (await page.locator(".bar-space").boundingBox())!;
    await page.mouse.move(bar.x + 10, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.down({ button: "right" });
    await page.mouse.up({ button: "right" });
    await expect.poll(windowCalls).toEqual(["plugin:window|minimize", "quit", "plugin:window|start_dragging"]);
    expect(await page.$$eval(".win-btn", (b) => b.map((e) => e.getAttribute("aria-label")))).toEqual(["Minimizar", "Fechar"]);
  });

  it("builds nothing when setup_info fails", async () => {
    const { page, shell } = await start({ info: info(), prepare: (d) => d.fail("setup_info", "boom") });
    expect(await page.evaluate(() => document.getElementById("setup-root")!.childElementCount)).toBe(0);
    expect(shell.commands()).toEqual(["setup_info"]);
  });

  it.each([
    [1, [220, 170]],
    [2, [440, 340]],
    [3, [440, 340]],
  ])("sizes the stage's canvas for a pixel ratio of %i", async (scale, backing) => {
    const { page } = await start({ info: info(), scale });
    expect(await page.$eval("canvas", (c: HTMLCanvasElement) => [c.width, c.height, c.getBoundingClientRect().width, c.getBoundingClientRect().height])).toEqual([...backing, 220, 170]);
  });
});

describe("motion", () => {
  // The fades of the working screen, read in the same task as the click that shows it.
  const blocks = (page: SetupPage["page"]) =>
    page.evaluate(() => {
      document.querySelector<HTMLButtonElement>(".btn-primary")!.click();
      return [".title", ".subtitle", ".body", ".actions"].map((sel) => {
        const a = document.querySelector(sel)!.getAnimations()[0];
        const t = a?.effect?.getTiming();
        const frames = (a?.effect as KeyframeEffect | undefined)?.getKeyframes() ?? [];
        return { delay: t?.delay, duration: t?.duration, opacity: frames.map((k) => k.opacity), transform: frames.map((k) => k.transform ?? null) };
      });
    });

  it("fades the screen's blocks in one after another, rising 8 px", async () => {
    const { page } = await start({ info: info(), prepare: (d) => d.on("install", new Held().handler) });
    expect(await blocks(page)).toEqual([0, 45, 90, 135].map((delay) => ({ delay, duration: 260, opacity: ["0", "1"], transform: ["translateY(8px)", "translateY(0px)"] })));
  });

  it("shrinks a pressed button by its size and lets go on release", async () => {
    const { page } = await start({ info: info() });
    for (const sel of [".btn-primary", ".btn-small"]) {
      const box = (await page.locator(sel).boundingBox())!;
      const want = Math.max(0.94, 1 - 6 / Math.max(box.width, box.height, 1));
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.waitForFunction((s) => document.querySelector(s)!.getAnimations().every((a) => a.playState === "finished"), sel);
      expect(await page.$eval(sel, (e) => parseFloat(getComputedStyle(e).scale))).toBeCloseTo(want, 3);
      // Released off the button, so that it is not clicked.
      await page.mouse.move(2, 2);
      await page.mouse.up();
      await page.waitForFunction((s) => parseFloat(getComputedStyle(document.querySelector(s)!).scale) === 1 || getComputedStyle(document.querySelector(s)!).scale === "none", sel);
    }
    // The switch does not shrink.
    const sw = (await page.locator(".switch").boundingBox())!;
    await page.mouse.move(sw.x + 5, sw.y + 5);
    await page.mouse.down();
    expect(await page.$eval(".switch", (e) => e.getAnimations().filter((a) => !(a instanceof CSSTransition)).length)).toBe(0);
    await page.mouse.up();
  });

  it("under reduced motion only fades, never shrinks, and finishes the bar at once", async () => {
    const install = new Held();
    const { page } = await start({ info: info(), reducedMotion: true, clock: true, prepare: (d) => d.on("install", install.handler) });
    const box = (await page.locator(".btn-primary").boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    expect(await page.$eval(".btn-primary", (e) => [e.getAnimations().filter((a) => !(a instanceof CSSTransition)).length, getComputedStyle(e).scale])).toEqual([0, "none"]);
    await page.mouse.move(2, 2);
    await page.mouse.up();
    expect(await blocks(page)).toEqual([0, 45, 90, 135].map((delay) => ({ delay, duration: 260, opacity: ["0", "1"], transform: [null, null] })));
    await expect.poll(() => install.waiting).toBe(1);
    // The clock stands still: the end shows without the finishing slide's 420 ms.
    install.answer();
    await waitScreen(page, "installed");
  });

  it("shows the end of the bar for 420 ms before the outcome", async () => {
    const install = new Held();
    const { page } = await start({ info: info(), clock: true, prepare: (d) => d.on("install", install.handler) });
    await page.click(".btn-primary");
    await expect.poll(() => install.waiting).toBe(1);
    await page.clock.runFor(2400);
    const fill = page.locator(".progress-fill");
    const ratio = async () => (await fill.evaluate((e) => e.getBoundingClientRect().width / (e.parentElement!.getBoundingClientRect().width - 6)));
    expect(await ratio()).toBeCloseTo(0.9 * (1 - Math.exp(-1)), 1);
    install.answer();
    await expect.poll(() => fill.evaluate((e) => [e.style.width, e.style.transition])).toEqual(["100%", "width 0.4s ease-out"]);
    await page.clock.runFor(419);
    expect((await shown(page)).screen).toBe("working");
    await page.clock.runFor(1);
    await waitScreen(page, "installed");
  });
});
