// The settings section "reminders" in Chromium with the shell double: the
// water switch, its selectors, and the cups editor with its refusals.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsOptions, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function section(options: SettingsOptions = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, ...options, settings: { language: "en", ...options.settings } });
  await open.page.click('.nav-item[data-page="reminders"]');
  await open.shows(".water-cups");
  return open;
}

const cups = (s: SettingsPage) => texts(s.page, ".water-cup .seg-opt");
const saveCup = async (s: SettingsPage, typed: string) => {
  await s.page.fill(".water-cup-field", typed);
  await s.page.click(".water-cup-new .btn");
};
const error = (s: SettingsPage) => s.page.$eval(".water-cups .notice", (e) => e.textContent).catch(() => null);

describe("settings: reminders and water", () => {
  test("while the nudge is off every control is disabled", async () => {
    const s = await section();
    const disabled = await s.page.$$eval(".water-cups button, .water-cups input, .group select", (els) => els.map((e) => (e as HTMLButtonElement).disabled));
    expect(disabled).toEqual(Array(disabled.length).fill(true));
    expect(disabled.length).toBe(9);
  });

  test("a new cup is saved and put in use; a cup out of range, a repeat and a seventh are refused", async () => {
    const s = await section({ settings: { waterOn: true } });
    expect(await cups(s)).toEqual(["250 ml"]);
    // the last cup cannot be deleted
    expect(await s.page.$eval('.water-cup .btn[aria-label="Delete"]', (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await saveCup(s, "500");
    await s.shows('.water-cup:nth-child(2)');
    expect(await cups(s)).toEqual(["250 ml", "500 ml"]);
    expect(s.stored()).toMatchObject({ waterCups: [250, 500], waterCup: 500 });

    const refusals: [string, string][] = [
      ["40", "A cup is 50 to 2000 ml."],
      ["2001", "A cup is 50 to 2000 ml."],
      ["250", "That cup is already saved."],
    ];
    for (const [typed, message] of refusals) {
      await saveCup(s, typed);
      expect(await error(s), typed).toBe(message);
    }
    expect(s.stored().waterCups).toEqual([250, 500]);

    for (const ml of ["300", "350", "400", "450"]) await saveCup(s, ml);
    expect(s.stored().waterCups).toEqual([250, 500, 300, 350, 400, 450]);
    expect(await s.page.$eval(".water-cup-new .btn", (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await s.page.fill(".water-cup-field", "700");
    await s.page.press(".water-cup-field", "Enter");
    expect(await error(s)).toBe("Up to 6 cups can be saved.");

    // picking and deleting
    await s.page.click('.water-cup:nth-child(1) .seg-opt');
    expect(s.stored().waterCup).toBe(250);
    await s.page.click('.water-cup:nth-child(1) .btn[aria-label="Delete"]');
    expect(s.stored()).toMatchObject({ waterCups: [500, 300, 350, 400, 450], waterCup: 500 });
  });

  test("the interval, window and goal are saved at once", async () => {
    const s = await section({ settings: { waterOn: true } });
    const selects = await s.page.$$(".group select");
    expect(selects).toHaveLength(4);
    expect(await selects[0].$$eval("option", (o) => o.map((x) => x.textContent))).toEqual([
      "Every 15 min",
      "Every 20 min",
      "Every 30 min",
      "Every 45 min",
      "Every 1 h",
      "Every 1 h 30",
      "Every 2 h",
    ]);
    await selects[0].selectOption("90");
    await selects[1].selectOption("07:00");
    await selects[2].selectOption("23:59");
    await selects[3].selectOption("0");
    expect(s.stored()).toMatchObject({ waterEvery: 90, waterFrom: "07:00", waterTo: "23:59", waterGoal: 0 });
  });
});
