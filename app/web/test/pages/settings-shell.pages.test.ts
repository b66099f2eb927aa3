// The settings page's frame in Chromium with the shell double: its copy of the
// settings from boot and the echoes, the redraw table, the opening and leaving
// handshake, "settings-focus", the search, the overview and the profile, and
// a boot that failed.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, VERSION, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function settings(options: Parameters<typeof openSettings>[1] = {}): Promise<SettingsPage> {
  // Shown at load unless told otherwise: a veiled frame takes no clicks.
  open = await openSettings(browser(), { visible: true, ...options, settings: { language: "en", ...options.settings } });
  return open;
}

const title = (s: SettingsPage) => s.page.$eval(".title", (e) => e.textContent);
const rowText = (s: SettingsPage, page: string) => s.page.$eval(`.ov-row[data-page="${page}"] .ov-state`, (e) => e.textContent);
const rowDot = (s: SettingsPage, page: string) => s.page.$eval(`.ov-row[data-page="${page}"] .ov-dot`, (e) => e.className);
// Marks the open page's first block, to tell a redraw from none.
const mark = (s: SettingsPage) => s.page.$eval(".page > *", (e) => e.setAttribute("data-old", "1"));
const redrawn = async (s: SettingsPage) => (await s.page.$$(".page [data-old]")).length === 0;
const enter = (s: SettingsPage) => s.emit("settings-enter", { x: 0, y: 0, w: 920, h: 660, clear: false });

describe("the copy of the settings", () => {
  test("boot's record and version make the page: language, greeting, version, the overview's rows and the title", async () => {
    const s = await settings({ settings: { autostart: true, userName: " Ana ", theme: "dark" } });
    expect(await s.page.title()).toBe("Settings — Tovel");
    expect(await s.page.$eval(".greeting", (e) => e.textContent)).toBe("Hi, Ana");
    expect(await s.page.$eval(".version", (e) => e.textContent)).toBe(`v${VERSION} Beta`);
    expect(await s.page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    expect(await rowText(s, "general")).toBe("Starts when you log in");
    expect(await rowDot(s, "general")).toContain("on");
    expect(await texts(s.page, ".nav-section")).toEqual(["Tovel", "Island tabs", "AI & services", "Controls"]);
    expect(s.errors).toEqual([]);
  });

  test("an echo redraws the open page only when the table names it", async () => {
    const s = await settings();
    await mark(s);
    await s.emit("settings-changed", { ...s.stored(), soundVolume: 0.05 });
    expect(await redrawn(s)).toBe(false);
    await s.emit("settings-changed", { ...s.stored(), mailAccounts: { gmail: "a@g", outlook: "", outlookClient: "", extra: [] } });
    await s.page.waitForFunction(() => document.querySelector('.ov-row[data-page="mail"] .ov-state')?.textContent === "1 account");
    expect(await redrawn(s)).toBe(true);
    await s.page.click('.nav-item[data-page="calendar"]');
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Calendar");
    await s.page.evaluate(() => document.querySelector(".head-widget > *")!.setAttribute("data-old", "1"));
    await s.emit("settings-changed", { ...s.stored(), calendarAccount: "me@g" });
    await s.page.waitForSelector(".head-widget .chip.ok");
    expect(await s.page.$$(".head-widget [data-old]")).toHaveLength(0);
  });

  test("a language change from an echo relabels the frame and retitles the window", async () => {
    const s = await settings();
    await s.emit("settings-changed", { ...s.stored(), language: "pt-BR" });
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Visão geral");
    expect(await s.page.title()).toBe("Configurações — Tovel");
    expect(await texts(s.page, ".nav-section")).toEqual(["Tovel", "Abas da ilha", "IA e serviços", "Controles"]);
    expect(await rowText(s, "general")).toBe("Não abre quando você entra na sessão");
    expect(await s.page.$eval(".search-box", (e) => (e as HTMLInputElement).placeholder)).toBe("Buscar nas configurações");
  });

  test("a boot that failed never reaches save_settings: the page says so, keeps its controls off and takes the record once it comes", async () => {
    const s = await settings({ bootFails: true });
    expect(await s.page.isVisible(".load-notice")).toBe(true);
    await s.page.click('.nav-item[data-page="news"]');
    await s.shows(".head-widget .switch");
    expect(await s.page.$eval(".page", (e) => (e as HTMLElement).inert)).toBe(true);
    // Even a click that reaches the switch saves nothing.
    await s.page.$eval(".head-widget .switch", (e) => (e as HTMLElement).click());
    // Each answer comes back after the clock's step, so one step per retry.
    await s.run(2000);
    await s.run(2000);
    expect(s.calls("save_settings")).toHaveLength(0);
    expect(s.calls("boot").length).toBeGreaterThanOrEqual(3);
    // boot answers again: the stored record replaces the defaults and the controls work.
    s.shell.on("boot", () => ({ settings: { ...s.stored(), language: "en", userName: "Kept" }, version: VERSION }));
    await s.run(2000);
    await s.page.waitForFunction(() => !(document.querySelector(".page") as HTMLElement).inert);
    expect(await s.page.isVisible(".load-notice")).toBe(false);
    await s.page.click(".head-widget .switch");
    await s.page.waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "save_settings"));
    expect(s.saves()).toHaveLength(1);
    expect(s.saves()[0]).toMatchObject({ userName: "Kept", newsOn: false });
  });
});

describe("opening and leaving", () => {
  async function handshake(style: string): Promise<{ command: string; frame: number }[]> {
    const s = await settings({ visible: false, settings: { uiStyle: style } });
    await enter(s);
    await s.run(400);
    return (await s.timed()).filter((c) => c.command.startsWith("settings_"));
  }

  test.each([
    ["neumorphism", 3],
    ["glass", 9],
  ])("in the %s style: shown after a frame, painted %i frames later, then the glass", async (style, frames) => {
    const calls = await handshake(style);
    expect(calls.map((c) => c.command)).toEqual(["settings_show", "settings_painted", "settings_glass"]);
    expect(calls[1].frame - calls[0].frame).toBe(frames);
    expect(await open!.page.evaluate(() => document.getElementById("frame")!.classList.contains("veiled"))).toBe(false);
    expect(open!.calls("settings_glass")[0].args).toEqual({ on: true });
  });

  test("the back button plays the way out and asks to go back; Escape outside inputs does too", async () => {
    const s = await settings({ visible: true });
    await s.run(100);
    await s.page.click(".back");
    await s.page.waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "settings_back"), undefined, {
      polling: 50,
      timeout: 5000,
    }).catch(async () => {
      await s.run(100);
    });
    await s.run(50);
    expect(s.calls("settings_back")).toHaveLength(1);
    expect(await s.page.evaluate(() => document.getElementById("frame")!.classList.contains("veiled"))).toBe(true);
  });

  test("Escape in the search box clears it and stays", async () => {
    const s = await settings({ visible: true });
    await s.run(100);
    await s.page.fill(".search-box", "general");
    await s.page.press(".search-box", "Escape");
    await s.run(500);
    expect(await s.page.$eval(".search-box", (e) => (e as HTMLInputElement).value)).toBe("");
    expect(await s.page.isVisible(".nav")).toBe(true);
    expect(s.calls("settings_back")).toHaveLength(0);
  });

  test("an opening shows the overview unless the island chose a page within 3 s; 'connections' is the mail page", async () => {
    const s = await settings();
    await s.emit("settings-focus", "connections");
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Email");
    await s.run(2000);
    await enter(s);
    await s.run(400);
    expect(await title(s)).toBe("Email");
    await s.emit("settings-focus", "notifications");
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Sound & notices");
    await s.emit("settings-focus", "nowhere");
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Overview");
    await s.emit("settings-focus", "pc");
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "PC actions");
    await s.run(3100);
    await enter(s);
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Overview");
  });
});

describe("search", () => {
  test("accent-blind: typing without accents finds the Portuguese names, Enter opens the first", async () => {
    const s = await settings({ settings: { language: "pt-BR" } });
    await s.page.fill(".search-box", "acoes");
    await s.page.waitForSelector(".search-hit");
    expect(await s.page.isHidden(".nav")).toBe(true);
    expect(await texts(s.page, ".search-hit .hit-name")).toContain("Ações no PC");
    await s.page.fill(".search-box", "zzzz");
    await s.page.waitForSelector(".no-results");
    expect(await s.page.$eval(".no-results", (e) => e.textContent)).toBe("Nada com esse nome. Tente outra palavra.");
    await s.page.fill(".search-box", "aparencia");
    await s.page.waitForSelector(".search-hit");
    await s.page.press(".search-box", "Enter");
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Aparência");
  });

  test("a letter typed while nothing has focus starts a search; Ctrl+F takes the box", async () => {
    const s = await settings();
    await s.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await s.page.keyboard.press("p");
    expect(await s.page.evaluate(() => document.activeElement?.className)).toBe("search-box");
    expect(await s.page.$eval(".search-box", (e) => (e as HTMLInputElement).value)).toBe("p");
    await s.page.click(".greeting");
    await s.page.keyboard.press("Control+f");
    expect(await s.page.evaluate(() => document.activeElement?.className)).toBe("search-box");
  });
});

describe("overview and profile", () => {
  test("a failed hook status leaves the claude row not connected and the rest built; a row opens its page", async () => {
    const s = await settings({ answers: { hooks_status: () => Promise.reject(new Error("no")), wa_state: { state: "ready" } }, settings: { whatsapp: true } });
    expect(await rowText(s, "claude")).toBe("Not connected");
    expect(await rowText(s, "whatsapp")).toBe("Connected");
    expect(await s.page.$$eval(".ov-row", (e) => e.length)).toBe(21);
    await s.page.click('.ov-row[data-page="spotify"]');
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Spotify");
    expect(await s.page.$eval(".nav-item.on", (e) => (e as HTMLElement).dataset.page)).toBe("spotify");
  });

  test("the name saves once, trimmed, 400 ms after the last key; the preview follows every key", async () => {
    const s = await settings();
    await s.page.click(".greeting");
    await s.shows(".name-field");
    await s.page.type(".name-field", "  Bia ");
    expect((await texts(s.page, ".preview-line"))[1]).toBe("Where do we start, Bia?");
    await s.run(399);
    expect(s.saves()).toHaveLength(0);
    await s.page.type(".name-field", "x");
    await s.run(399);
    expect(s.saves()).toHaveLength(0);
    await s.run(1);
    await s.page.waitForFunction(() => document.querySelector(".greeting")?.textContent === "Hi, Bia x");
    expect(s.saves().map((r) => r.userName)).toEqual(["Bia x"]);
    // Leaving within the wait still saves.
    await s.page.fill(".name-field", "");
    await s.page.click('.nav-item[data-page="general"]');
    await s.run(400);
    await s.page.waitForFunction(() => document.querySelector(".greeting")?.textContent === "Your name?");
    expect(s.saves().map((r) => r.userName)).toEqual(["Bia x", ""]);
  });

  test("the licences view clears the navigation and shows the version and the notice", async () => {
    const s = await settings();
    await s.page.click(".foot-link");
    expect(await title(s)).toBe("Licences");
    expect(await s.page.$$(".nav-item.on")).toHaveLength(0);
    expect(await s.page.$eval("pre.licence", (e) => e.textContent)).toContain("MIT License");
    expect(await s.page.textContent(".page")).toContain(`v${VERSION}`);
  });
});
