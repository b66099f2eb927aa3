// The sound page in Chromium with the shell double: the sound switch and its
// volume, and the notification and media switches, saved at once.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsOptions, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function sound(options: SettingsOptions = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, ...options, settings: { language: "en", ...options.settings } });
  await open.page.click('.nav-item[data-page="sound"]');
  await open.shows('.switch[data-key="notifications"]');
  return open;
}

const saved = (s: SettingsPage, n: number) =>
  s.page.waitForFunction((count) => (window as any).__calls.filter((c: { command: string }) => c.command === "save_settings").length >= count, n);

describe("the sound page", () => {
  test("shows its rows in English and Portuguese", async () => {
    const s = await sound();
    expect(await texts(s.page, ".setting-name")).toEqual(["Sound", "Show in the island", "Media player"]);
    expect(await texts(s.page, ".setting-about")).toEqual(["Tovel's little sounds, and how loud they are.", "Every app's alerts, nothing to tick."]);
    await s.close();
    open = null;
    const pt = await sound({ settings: { language: "pt-BR" } });
    expect(await texts(pt.page, ".setting-name")).toEqual(["Som", "Mostrar na ilha", "Player de mídia"]);
  });

  test.each([
    ["notifications", true, false],
    ["notifications", false, true],
    ["mediaPlayer", true, false],
  ])("the %s switch (from %s) saves its key at once", async (key, from, to) => {
    const s = await sound({ settings: { [key]: from } });
    const sw = `.switch[data-key="${key}"]`;
    expect(await s.page.getAttribute(sw, "aria-checked")).toBe(String(from));
    await s.page.click(sw);
    await saved(s, 1);
    expect(s.saves().at(-1)![key]).toBe(to);
    expect(s.calls("save_settings").at(-1)!.args.changed).toEqual([key]);
  });

  test("the volume follows the sound switch and saves its value", async () => {
    const s = await sound({ settings: { soundEnabled: false, soundVolume: 0.5 } });
    const volume = ".setting input.range";
    expect(await s.page.$eval(volume, (e) => [(e as HTMLInputElement).disabled, (e as HTMLInputElement).value])).toEqual([true, "0.2"]);
    await s.page.click('.switch[data-key="soundEnabled"]');
    await saved(s, 1);
    expect(s.saves().at(-1)!.soundEnabled).toBe(true);
    expect(await s.page.$eval(volume, (e) => (e as HTMLInputElement).disabled)).toBe(false);
    await s.page.$eval(volume, (e) => {
      const r = e as HTMLInputElement;
      r.value = "0.05";
      r.dispatchEvent(new Event("input", { bubbles: true }));
      r.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await saved(s, 2);
    expect(s.saves().at(-1)!.soundVolume).toBeCloseTo(0.05);
  });
});
