// The settings page "notes": the way to Calendar without a Google account,
// the mirroring switch saved at once, and "Sync now" sent to the island, in
// English and Portuguese.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function notes(language: string, settings: Record<string, unknown>): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, settings: { language, ...settings } });
  await open.page.click('.nav-item[data-page="notes"]');
  return open;
}

describe("settings: notes", () => {
  test("without a Google account, leads to Calendar", async () => {
    const s = await notes("en", { calendarAccount: "" });
    await s.shows(".notes-open-calendar");
    expect(await texts(s.page, ".notice")).toContain("Your notes stay on this PC. To mirror them to Google Docs, connect your Google account in Calendar first.");
    await s.page.click(".notes-open-calendar");
    await s.shows(".calendar-copy");
  });

  test("saves the switch and asks the island for a sync", async () => {
    const s = await notes("en", { calendarAccount: "ana@gmail.com", notesSync: false });
    await s.shows(".notes-sync-switch");
    expect(await s.page.locator(".notes-sync-now").count()).toBe(0);
    await s.page.click(".notes-sync-switch");
    await s.shows(".notes-sync-now");
    expect(s.stored().notesSync).toBe(true);
    await s.page.click(".notes-sync-now");
    await expect.poll(() => s.calls("plugin:event|emit_to").map((c) => [c.args.target ?? c.args.label, c.args.event])).toContainEqual(["island", "notes-sync-now"]);
    expect(s.errors).toEqual([]);
  });

  test("speaks Portuguese", async () => {
    const s = await notes("pt-BR", { calendarAccount: "ana@gmail.com", notesSync: true });
    await s.shows(".notes-sync-now");
    expect(await texts(s.page, ".notes-sync-now")).toEqual(["Sincronizar agora"]);
    expect(await texts(s.page, ".footnote")).toContain("Na primeira vez, rode autorizar uma vez no editor do script para que ele possa usar o Google Docs.");
  });
});
