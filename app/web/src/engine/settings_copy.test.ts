import { describe, expect, test, vi, afterEach } from "vitest";
import { BOOT_RETRY_MS, Debounce, mergeSettings, pagesToRedraw, SETTINGS_WAITS, SettingsCopy } from "./settings_copy";
import { pageSettingsDefaults } from "./store";
import { StoredSettings } from "./stored_settings";

afterEach(() => {
  vi.useRealTimers();
});

describe("shallow merge", () => {
  test("the incoming keys win whole, keys only the page holds stay, and the page's object is not changed", () => {
    const page = { ...pageSettingsDefaults(), pomodoro: { focus: 50, short: 10, long: 15, every: 4 }, pageOnly: 1 };
    const merged = mergeSettings(page, { pomodoro: { focus: 30 }, theme: "dark" });
    expect(merged.pomodoro).toEqual({ focus: 30 });
    expect(merged.theme).toBe("dark");
    expect(merged.pageOnly).toBe(1);
    expect(merged.soundVolume).toBe(0.12);
    expect(page.pomodoro.focus).toBe(50);
    expect(merged).not.toBe(page);
  });

  test.each([null, undefined, [], "x", 3])("a payload that is no record (%j) changes nothing", (payload) => {
    const page = { a: 1 };
    expect(mergeSettings(page, payload)).toEqual({ a: 1 });
  });
});

describe("redraw table", () => {
  const base = pageSettingsDefaults();
  test.each([
    [{ mailAccounts: { ...base.mailAccounts, gmail: "a@b" } }, ["mail", "overview"]],
    [{ calendarAccount: "me" }, ["calendar", "finance", "notes", "overview"]],
    [{ facts: ["x"] }, ["teach"]],
    [{ recipes: [{ a: 1 }] }, ["teach"]],
    [{ priorityPeople: [{ id: "1" }] }, ["priority", "overview"]],
    [{ financeBanks: "x" }, ["finance", "overview"]],
    [{ spotify: { client: "c", user: "u" } }, ["spotify", "overview"]],
    [{ notesSync: true }, ["notes", "overview"]],
    [{ newsOn: false }, ["news", "overview"]],
    [{ waterCups: [250, 500] }, ["reminders"]],
    [{ waterCup: 500 }, ["reminders"]],
    [{ newsHidden: ["a"] }, ["news"]],
    [{ theme: "dark" }, ["look"]],
    [{ spotify: { client: "other", user: "" } }, []],
    [{ soundVolume: 0.2 }, []],
  ])("%j redraws %j", (change, pages) => {
    expect([...pagesToRedraw(base, { ...base, ...change })].sort()).toEqual([...pages].sort());
  });

  test("lists and records compare by their text, so an equal copy redraws nothing", () => {
    expect(pagesToRedraw(base, structuredClone(base)).size).toBe(0);
  });
});

describe("waits", () => {
  test("each poke starts the wait again; the function runs once, the wait after the last poke", () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const d = new Debounce(SETTINGS_WAITS.userName, fn);
    d.poke();
    vi.advanceTimersByTime(399);
    d.poke();
    vi.advanceTimersByTime(399);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(d.pending).toBe(false);
  });

  test("the three typed fields wait 250, 400 and 500 ms", () => {
    expect(SETTINGS_WAITS).toEqual({ customTheme: 250, userName: 400, mailSignature: 500 });
  });
});

function copyWith(boot: () => Promise<any>, inside = true) {
  const save = vi.fn(async (_record: Record<string, unknown>) => null);
  const c = new SettingsCopy({ boot, save, insideShell: () => inside });
  return { c, save };
}

describe("the copy and its boot", () => {
  test("a boot answer is merged and its version kept; saves send the whole record", async () => {
    const { c, save } = copyWith(async () => ({ settings: { theme: "dark", recipes: [1] }, version: "1.0.33" }));
    await c.start();
    expect(c.loaded).toBe(true);
    expect(c.version).toBe("1.0.33");
    c.record.userName = "Ana";
    await c.save();
    const sent = save.mock.calls[0][0] as Record<string, unknown>;
    expect(sent).toMatchObject({ theme: "dark", recipes: [1], facts: [], priorityDismissed: [], userName: "Ana", soundEnabled: true });
    expect(Object.keys(sent)).toHaveLength(100);
  });

  test("a failed boot saves nothing and asks again every 2 s for a minute, then stops", async () => {
    vi.useFakeTimers();
    const boot = vi.fn(async () => null);
    const { c, save } = copyWith(boot);
    await c.start();
    c.record.theme = "dark";
    await c.save();
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(boot).toHaveBeenCalledTimes(1 + 30);
    expect(c.loaded).toBe(false);
  });

  test("a later boot brings the stored record: it replaces the defaults, the page hears it once, saves go", async () => {
    vi.useFakeTimers();
    let answer: any = null;
    const boot = vi.fn(async () => answer);
    const { c, save } = copyWith(boot);
    const loaded = vi.fn();
    c.onLoaded(loaded);
    await c.start();
    await vi.advanceTimersByTimeAsync(BOOT_RETRY_MS);
    answer = { settings: { theme: "light", userName: "Bo" } };
    await vi.advanceTimersByTimeAsync(BOOT_RETRY_MS);
    expect(loaded).toHaveBeenCalledTimes(1);
    expect(c.record.theme).toBe("light");
    await vi.advanceTimersByTimeAsync(10 * BOOT_RETRY_MS);
    expect(boot).toHaveBeenCalledTimes(3);
    await c.save();
    expect(save).toHaveBeenCalledTimes(1);
  });

  test("a settings-changed brings the record too and ends the retries", async () => {
    vi.useFakeTimers();
    const boot = vi.fn(async () => null);
    const { c, save } = copyWith(boot);
    await c.start();
    const change = c.take({ ...pageSettingsDefaults(), theme: "dark", language: "en" });
    expect(change.languageChanged).toBe(true);
    expect([...change.pages]).toEqual(["look"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(boot).toHaveBeenCalledTimes(1);
    await c.save();
    expect(save).toHaveBeenCalledTimes(1);
  });

  test("outside the shell the defaults are used at once and nothing is retried", async () => {
    vi.useFakeTimers();
    const boot = vi.fn(async () => null);
    const { c } = copyWith(boot, false);
    await c.start();
    expect(c.loaded).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(boot).toHaveBeenCalledTimes(1);
  });
});

describe("a save that fails", () => {
  test("gives its reason and puts the keys it carried back to the stored values; the next change saves again", async () => {
    const stored = new StoredSettings();
    stored.note({ ...pageSettingsDefaults(), notifications: true, soundVolume: 0.12 });
    let fail = true;
    const save = vi.fn(async (_record: Record<string, unknown>) => (fail ? "Operation not permitted" : null));
    const c = new SettingsCopy({ boot: async () => ({ settings: { notifications: true } }), save, insideShell: () => true, stored });
    await c.start();

    c.record.notifications = false;
    await expect(c.save()).resolves.toBe("Operation not permitted");
    expect(c.record.notifications).toBe(true);

    fail = false;
    c.record.soundVolume = 0.2;
    await expect(c.save()).resolves.toBeNull();
    expect(save).toHaveBeenCalledTimes(2);
    expect(c.record).toMatchObject({ notifications: true, soundVolume: 0.2 });
  });

  test("a key changed again while the save was under way keeps its newer value", async () => {
    const stored = new StoredSettings();
    stored.note(pageSettingsDefaults());
    const c = new SettingsCopy({
      boot: async () => ({ settings: {} }),
      save: async (record) => {
        record.soundVolume = 0.3;  // the next stepper click, before the answer
        return "Operation not permitted";
      },
      insideShell: () => true,
      stored,
    });
    await c.start();
    c.record.soundVolume = 0.2;
    c.record.userName = "Ana";
    await c.save();
    expect(c.record.soundVolume).toBe(0.3);
    expect(c.record.userName).toBe(pageSettingsDefaults().userName);
  });
});
