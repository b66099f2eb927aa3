// The appearance page in Chromium with the shell double: a dragged slider
// whose echoes come late, the style cards, the custom colours with their
// contrast warning and their wait, and the rail editor by keys and by mouse.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsOptions, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function look(options: SettingsOptions = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, ...options, settings: { language: "en", ...options.settings } });
  await open.page.click('.nav-item[data-page="look"]');
  await open.shows(".rail-editor");
  return open;
}

const saved = (s: SettingsPage, n: number) =>
  s.page.waitForFunction((n) => (window as any).__calls.filter((c: { command: string }) => c.command === "save_settings").length >= n, n);
const column = (s: SettingsPage, list: string) => texts(s.page, `.rail-column[data-list="${list}"] .rail-item`);

describe("saves", () => {
  test("a 40-step drag whose echoes arrive after later steps ends on the last step", async () => {
    const s = await look({ settings: { uiStyle: "glass" }, holdEchoes: true });
    const step = (v: number) =>
      s.page.$eval(
        '.range[data-key="glassLift"]',
        (r, v) => {
          (r as HTMLInputElement).value = String(v);
          r.dispatchEvent(new Event("input"));
        },
        v,
      );
    for (let i = 1; i <= 40; i++) {
      await step(i / 100);
      if (i > 3) await s.emit("settings-changed", s.saves()[i - 4]);
    }
    await saved(s, 40);
    for (const record of s.saves().slice(37)) await s.emit("settings-changed", record);
    expect(s.saves().map((r) => r.glassLift)).toEqual(Array.from({ length: 40 }, (_, i) => (i + 1) / 100));
    expect(await s.page.$eval('.range[data-key="glassLift"]', (r) => (r as HTMLInputElement).value)).toBe("0.4");
    expect(await s.page.evaluate(() => document.documentElement.style.getPropertyValue("--glass-lift"))).toBe("0.4");
    // The next change carries the last step.
    await s.page.click('.switch[data-key="idleAnimations"]');
    await saved(s, 41);
    expect(s.saves()[40]).toMatchObject({ glassLift: 0.4, idleAnimations: false });
  });

  test("choosing a style applies it, saves and shows its own rows", async () => {
    const s = await look();
    expect(await s.page.$$('.range[data-key="glassLift"]')).toHaveLength(0);
    await s.page.click('.style-cards .card[data-value="glass"]');
    await s.page.waitForSelector('.range[data-key="glassLift"]');
    expect(await s.page.evaluate(() => document.documentElement.dataset.style)).toBe("glass");
    expect(s.saves().at(-1)!.uiStyle).toBe("glass");
    await s.page.click('.style-cards .card[data-value="liquid"]');
    await s.page.waitForSelector('.range[data-key="liquidFrost"]');
    expect(await s.page.evaluate(() => document.documentElement.dataset.liquid)).toBe("on");
  });

  test("the glass style cards choose a preset, whose own values the glass settings show; a slider saves its token over it", async () => {
    const s = await look({ settings: { uiStyle: "liquid", liquidPreset: "claro", liquidTokens: { shell: { depth: 30 } } } });
    const shown = () =>
      s.page.$$eval(".range[data-preset]", (rs) => rs.map((r) => [(r as HTMLElement).dataset.key, (r as HTMLInputElement).value, (r as HTMLElement).dataset.preset]));
    expect(await s.page.$eval(".preset-cards .card.on", (c) => (c as HTMLElement).dataset.value)).toBe("claro");
    // The override stands over claro's own 22.
    expect((await shown()).find((r) => r[0] === "shell.depth")).toEqual(["shell.depth", "30", "22"]);
    expect((await shown()).find((r) => r[0] === "ripple.duration")).toEqual(["ripple.duration", "1.5", "1.5"]);
    await s.page.click('.preset-cards .card[data-value="prisma"]');
    await s.page.waitForSelector('.preset-cards .card.on[data-value="prisma"]');
    expect(s.saves().at(-1)).toMatchObject({ liquidPreset: "prisma", liquidTokens: null });
    const prisma = await shown();
    expect(prisma.find((r) => r[0] === "shell.depth")).toEqual(["shell.depth", "40", "40"]);
    expect(prisma.find((r) => r[0] === "lightAngle")).toEqual(["lightAngle", "135", "135"]);
    await s.page.$eval('.range[data-key="shell.bezel"]', (r) => {
      (r as HTMLInputElement).value = "12";
      r.dispatchEvent(new Event("input"));
    });
    await s.page.$eval('.range[data-key="ripple.size"]', (r) => {
      (r as HTMLInputElement).value = "50";
      r.dispatchEvent(new Event("input"));
    });
    expect(s.saves().at(-1)).toMatchObject({ liquidPreset: "prisma", liquidTokens: { shell: { bezel: 12 }, ripple: { size: 50 } } });
  });

  test("white on light grey warns; the colours save once, 250 ms after the last change", async () => {
    const s = await look();
    const code = '.setting:has-text("Main colour") .colour-code';
    await s.page.fill(code, "#fff");
    await s.page.press(code, "Enter");
    expect(await s.page.$$(".contrast-warning .notice")).toHaveLength(0);
    await s.page.click('.setting:has-text("Information") .swatch[data-colour="#F2F2F2"]');
    expect(await s.page.isVisible(".contrast-warning .notice")).toBe(true);
    expect(await s.page.$eval(code, (e) => (e as HTMLInputElement).value)).toBe("#FFFFFF");
    await s.page.fill(code, "nonsense");
    await s.page.press(code, "Enter");
    expect(await s.page.$eval(code, (e) => (e as HTMLInputElement).value)).toBe("#FFFFFF");
    await s.run(249);
    expect(s.saves()).toHaveLength(0);
    await s.run(1);
    await saved(s, 1);
    expect(s.saves()[0].customTheme).toEqual({ name: "", base: "#FFFFFF", ink: "#F2F2F2" });
    await s.page.click(".colours-reset");
    expect(await s.page.$$(".contrast-warning .notice")).toHaveLength(0);
  });
});

describe("the hover cards", () => {
  const preview = (value: string) => `.hover-cards .card[data-value="${value}"] .preview`;
  const away = (s: SettingsPage) => s.page.mouse.move(2, 2);

  test("each card's preview answers with its own effect, not the chosen one", async () => {
    const s = await look({ settings: { hoverEffect: "nenhum" } });
    const effects = ["pouso", "magnetico", "inclinacao", "icone", "luz", "elevar", "nenhum"];
    const used: string[] = [];
    for (const value of effects) {
      await s.page.hover(preview(value));
      used.push(await s.page.$eval(preview(value), (b) => (b as HTMLElement).dataset.hfx ?? ""));
      await away(s);
    }
    expect(used).toEqual(effects);
    expect(s.saves()).toEqual([]);
  });

  test("the living icon's preview shows the next tab's icon a second after the pointer leaves", async () => {
    const s = await look();
    const shown = () => s.page.$eval(`${preview("icone")} svg`, (i) => i.getAttribute("data-icon"));
    expect(await shown()).toBe("reminders");
    await s.page.hover(preview("icone"));
    await away(s);
    await s.run(999);
    expect(await shown()).toBe("reminders");
    await s.run(1);
    expect(await shown()).toBe("notes");
    // Back over it within the second: the icon stays.
    await s.page.hover(preview("icone"));
    await away(s);
    await s.run(500);
    await s.page.hover(preview("icone"));
    await s.run(1500);
    expect(await shown()).toBe("notes");
    await away(s);
    await s.run(1000);
    expect(await shown()).toBe("chat");
    // The other cards keep their bell.
    expect(await s.page.$eval(`${preview("luz")} svg`, (i) => i.getAttribute("data-icon"))).toBe("reminders");
  });
});

describe("the rail editor", () => {
  test("keys move a button within its list and across; refusals say why; the default is stored as three empty lists", async () => {
    const s = await look();
    await s.page.focus('.rail-item[data-id="home"]');
    await s.page.keyboard.press("ArrowDown");
    expect((await column(s, "left")).slice(0, 2)).toEqual(["Email", "Overview"]);
    expect(await s.page.evaluate(() => (document.activeElement as HTMLElement).dataset.id)).toBe("home");
    expect(s.saves().at(-1)!.railLeft.slice(0, 2)).toEqual(["mail", "home"]);

    await s.page.focus('.rail-item[data-id="settings"]');
    await s.page.keyboard.press("ArrowRight");
    expect(await s.page.$eval(".rail-message", (e) => e.textContent)).toBe("Settings can't be hidden: it is how you get back here.");

    await s.page.focus('.rail-item[data-id="news"]');
    await s.page.keyboard.press("ArrowLeft");
    expect(await column(s, "left")).toHaveLength(7);
    expect(await s.page.$eval(".rail-message", (e) => e.textContent)).toBe("");
    await s.page.focus('.rail-item[data-id="chat"]');
    await s.page.keyboard.press("ArrowLeft");
    expect(await s.page.$eval(".rail-message", (e) => e.textContent)).toBe("That side has 7 buttons already: take one off first.");
    expect(await s.page.$eval('.rail-column[data-list="left"] .rail-count', (e) => e.textContent)).toBe("7/7");

    await s.page.click(".rail-reset");
    await s.page.waitForFunction(() => document.querySelectorAll('.rail-column[data-list="left"] .rail-item').length === 6);
    expect(s.saves().at(-1)).toMatchObject({ railLeft: [], railRight: [], railHidden: [] });
  });

  test("a button dragged onto the hidden list goes there; settings dragged there is refused", async () => {
    const s = await look();
    const drag = async (id: string, list: string) => {
      await s.page.$eval(".rail-columns", (e) => e.scrollIntoView({ block: "center" }));
      const from = (await s.page.$(`.rail-item[data-id="${id}"]`))!;
      const to = (await s.page.$(`.rail-column[data-list="${list}"]`))!;
      const a = (await from.boundingBox())!;
      const b = (await to.boundingBox())!;
      await s.page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await s.page.mouse.down();
      await s.page.mouse.move(a.x + a.width / 2 + 2, a.y + a.height / 2);
      await s.page.mouse.move(b.x + b.width / 2, b.y + b.height - 8, { steps: 5 });
      const marked = await to.evaluate((c) => c.className);
      await s.page.mouse.up();
      return marked;
    };
    expect(await drag("settings", "hidden")).toContain("refused");
    expect(await s.page.$eval(".rail-message", (e) => e.textContent)).toBe("Settings can't be hidden: it is how you get back here.");
    expect(await drag("news", "hidden")).toContain("over");
    await s.page.waitForFunction(() => document.querySelectorAll('.rail-column[data-list="hidden"] .rail-item').length === 1);
    expect(await column(s, "hidden")).toEqual(["News"]);
    expect(s.saves().at(-1)!.railHidden).toEqual(["news"]);
  });
});
