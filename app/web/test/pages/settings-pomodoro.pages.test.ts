// The settings page's Pomodoro section in Chromium with the shell double:
// each step is saved at once and stops at the lengths' bounds, the values
// shown are the island's reading of them, and the button restores the method's times.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function pomodoro(stored: Record<string, unknown>): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language: "en", pomodoro: stored } });
  await open.page.click('.nav-item[data-page="pomodoro"]');
  await open.shows(".stepper");
  return open;
}

const shown = (s: SettingsPage) => texts(s.page, ".stepper-value");
const press = async (s: SettingsPage, key: string, which: "−" | "+") => {
  await s.page.locator(`.stepper[data-key="${key}"] .stepper-btn`, { hasText: which }).click();
  await s.run(50);
};
const disabled = (s: SettingsPage) =>
  s.page.$$eval(".stepper-btn", (els) => els.filter((e) => (e as HTMLButtonElement).disabled).map((e) => `${(e.parentElement as HTMLElement).dataset.key}${e.textContent}`));

describe("settings: Pomodoro", () => {
  test("steps save at once within the bounds, from the island's reading of the stored lengths", async () => {
    const s = await pomodoro({ focus: 0, short: "7", long: 200, every: 9 });
    expect(await shown(s)).toEqual(["1 min", "7 min", "90 min", "8 pomodoros"]);
    expect(await disabled(s)).toEqual(["focus−", "long+", "every+"]);
    await press(s, "focus", "+");
    await press(s, "every", "−");
    expect(s.saves().map((r) => r.pomodoro)).toEqual([
      { focus: 2, short: 7, long: 90, every: 8 },
      { focus: 2, short: 7, long: 90, every: 7 },
    ]);
    expect(await shown(s)).toEqual(["2 min", "7 min", "90 min", "7 pomodoros"]);
    expect(s.errors).toEqual([]);
  });

  test("a step to a bound disables its button, and the button restores 25 · 5 · 15 · 4", async () => {
    const s = await pomodoro({ focus: 120, short: 60, long: 1, every: 3 });
    expect(await disabled(s)).toEqual(["focus+", "short+", "long−"]);
    await press(s, "every", "−");
    expect(await disabled(s)).toEqual(["focus+", "short+", "long−", "every−"]);
    expect(await shown(s)).toEqual(["120 min", "60 min", "1 min", "2 pomodoros"]);
    await s.page.click(".pomodoro-reset");
    await s.run(50);
    expect(s.stored().pomodoro).toEqual({ focus: 25, short: 5, long: 15, every: 4 });
    await s.shows(".stepper");
    expect(await shown(s)).toEqual(["25 min", "5 min", "15 min", "4 pomodoros"]);
  });
});
