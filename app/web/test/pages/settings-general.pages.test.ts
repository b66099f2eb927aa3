// The general page in Chromium with the shell double: the language switch,
// the display list, the switches, and the lock section over a fake lock
// (and over no lock commands at all).
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, texts, type SettingsOptions, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// A lock as the native side keeps it: five wrong passwords in a row wait 30 s.
function fakeLock(password: string | null = null) {
  const lock = { password, failures: 0 };
  const check = (current: unknown) => {
    if (current === lock.password) {
      lock.failures = 0;
      return;
    }
    lock.failures++;
    throw new Error(lock.failures >= 5 ? "wait:30" : "wrong");
  };
  return {
    lock,
    answers: {
      lock_status: () => lock.password !== null,
      lock_set: (args: Record<string, unknown>) => {
        if ([...String(args.password)].length < 4) throw new Error("short");
        if (lock.password !== null) check(args.current);
        lock.password = String(args.password);
        return null;
      },
      lock_clear: (args: Record<string, unknown>) => {
        if (lock.password === null) throw new Error("notSet");
        check(args.current);
        lock.password = null;
        return null;
      },
    },
  };
}

async function general(options: SettingsOptions = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, ...options, settings: { language: "en", ...options.settings } });
  await open.page.click('.nav-item[data-page="general"]');
  await open.shows(".lock-section .setting");
  return open;
}

const lockRows = (s: SettingsPage) => texts(s.page, ".lock-section .setting-name");
const formError = (s: SettingsPage) => s.page.$eval(".lock-form .form-error", (e) => e.textContent);
const settled = (s: SettingsPage) => s.page.waitForFunction(() => !document.querySelector(".lock-form .btn.primary:disabled"));

async function fill(s: SettingsPage, values: string[]): Promise<void> {
  const inputs = await s.page.$$(".lock-form input");
  expect(inputs).toHaveLength(values.length);
  for (let i = 0; i < values.length; i++) await inputs[i].fill(values[i]);
}

describe("the general rows", () => {
  test("the language switch saves and relabels the whole frame", async () => {
    const s = await general();
    await s.page.click('.setting .seg-opt:has-text("Português (Brasil)")');
    await s.page.waitForFunction(() => document.querySelector(".title")?.textContent === "Geral");
    expect(s.saves().at(-1)!.language).toBe("pt-BR");
    expect(await s.page.title()).toBe("Configurações — Tovel");
    expect(await texts(s.page, ".nav-section")).toEqual(["Tovel", "Abas da ilha", "IA e serviços", "Controles"]);
    expect(await lockRows(s)).toContain("Pedir senha para trazer o Tovel de volta");
  });

  test.each([
    ["the same key", "at:1920,0|Monitor 2|2560x1440", "at:1920,0|Monitor 2|2560x1440"],
    ["the same position", "at:1920,0|Renamed|1280x720", "at:1920,0|Monitor 2|2560x1440"],
    ["a display that is gone", "at:9000,0|Gone|1x1", "primary"],
  ])("the display list chooses by %s and saves the choice", async (_name, stored, chosen) => {
    const s = await general({
      settings: { screen: stored },
      answers: { list_monitors: [{ key: "at:0,0|Monitor 1|1920x1080", label: "One" }, { key: "at:1920,0|Monitor 2|2560x1440", label: "Two" }] },
    });
    expect(await s.page.$eval(".screen-select", (e) => (e as HTMLSelectElement).value)).toBe(chosen);
    // Drawn as the page's own field, not the engine's white box.
    expect(await s.page.$eval(".screen-select", (e) => getComputedStyle(e).appearance)).toBe("none");
    await s.page.selectOption(".screen-select", "cursor");
    await s.page.waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "save_settings"));
    expect(s.saves().at(-1)!.screen).toBe("cursor");
  });

  test("a switch stores its key with the whole record", async () => {
    const s = await general({ settings: { hideFullscreen: true, recipes: [{ a: 1 }] } });
    await s.page.click('.switch[data-key="hideFullscreen"]');
    await s.page.waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "save_settings"));
    expect(s.saves()[0]).toMatchObject({ hideFullscreen: false, recipes: [{ a: 1 }], facts: [], priorityDismissed: [] });
  });

  test("a save that fails puts the switch back and says why; the next change saves again", async () => {
    let fails = true;
    const s = await general({
      settings: { hideFullscreen: true },
      answers: {
        save_settings: (args: Record<string, unknown>) => {
          if (fails) throw new Error("Operation not permitted (os error 1)");
          return null;
        },
      },
    });
    const sw = '.switch[data-key="hideFullscreen"]';
    await s.page.click(sw);
    await s.shows(".save-notice .notice");
    expect(await s.page.getAttribute(sw, "aria-checked")).toBe("true");
    expect(await texts(s.page, ".save-notice .notice")).toEqual(["That change wasn't saved, so it was put back: Operation not permitted (os error 1)"]);
    expect(await texts(s.page, ".foot-text")).toEqual(["The last change wasn't saved."]);
    expect(s.calls("save_settings").at(-1)!.args.changed).toEqual(["hideFullscreen"]);

    fails = false;
    await s.page.click(sw);
    await s.page.waitForFunction(() => document.querySelector<HTMLElement>(".save-notice")!.hidden);
    expect(await s.page.getAttribute(sw, "aria-checked")).toBe("false");
    expect(await texts(s.page, ".foot-text")).toEqual(["Changes are saved as you make them."]);
    expect(s.calls("save_settings").map((c) => c.args.changed)).toEqual([["hideFullscreen"], ["hideFullscreen"]]);
  });
});

describe("the Updates row", () => {
  const about = (s: SettingsPage) => s.page.$eval(".update-about", (e) => [e.textContent, e.classList.contains("bad")]);
  const checkButton = (s: SettingsPage) => s.page.$eval(".update-check", (b) => [b.textContent, (b as HTMLButtonElement).disabled]);

  // Each answer of update_check, held until the test lets it go.
  async function updatesPage() {
    let release: (() => void) | null = null;
    const outcome: { answer: unknown; error: string | null } = { answer: null, error: null };
    open = await openSettings(browser(), {
      visible: true,
      settings: { language: "en" },
      answers: {
        update_check: () =>
          new Promise((resolve, reject) => {
            release = () => (outcome.error === null ? resolve(outcome.answer) : reject(new Error(outcome.error)));
          }),
      },
    });
    await open.page.click('.nav-item[data-page="general"]');
    await open.shows(".update-check");
    const s = open;
    return {
      s,
      // Presses the button, checks the waiting state, then answers.
      check: async (answer: unknown, error: string | null = null) => {
        outcome.answer = answer;
        outcome.error = error;
        const calls = s.calls("update_check").length;
        await s.page.click(".update-check");
        await s.page.waitForFunction((n) => (window as any).__calls.filter((c: { command: string }) => c.command === "update_check").length === n, calls + 1, { timeout: 5000 });
        expect(await checkButton(s)).toEqual(["Checking…", true]);
        for (let i = 0; i < 100 && release === null; i++) await new Promise((r) => setTimeout(r, 10));
        release!();
        release = null;
        await s.page.waitForFunction(() => !(document.querySelector(".update-check") as HTMLButtonElement).disabled, undefined, { timeout: 5000 });
        expect(await checkButton(s)).toEqual(["Check now", false]);
        return about(s);
      },
    };
  }

  test("names the running version, then each outcome of a check", async () => {
    const { s, check } = await updatesPage();
    expect(await about(s)).toEqual(["You have Tovel 1.0.33", false]);
    const cases: { answer?: unknown; error?: string; shown: string; bad: boolean }[] = [
      { answer: null, shown: "Tovel is up to date.", bad: false },
      { error: "offline", shown: "Couldn't reach Tovel's site. Check the internet and try again.", bad: true },
      { answer: { version: "1.0.34", notes: "- faster" }, shown: "Tovel 1.0.34 is out: go back to the island to update.", bad: false },
      { error: "notReady", shown: "Automatic updates aren't set up in this version yet.", bad: true },
      { error: "Error:  install: disk full", shown: "Something went wrong: disk full", bad: true },
      { error: "signature", shown: "Something went wrong: signature", bad: true },
    ];
    for (const c of cases) expect(await check(c.answer ?? null, c.error ?? null), c.shown).toEqual([c.shown, c.bad]);
    expect(s.calls("update_check").map((c) => c.args)).toEqual(cases.map(() => ({})));
  });
});

describe("the lock section", () => {
  test("without the lock commands it says so and offers nothing", async () => {
    const s = await general({ answers: { lock_status: () => Promise.reject(new Error("command lock_status not found")) } });
    await s.page.waitForSelector(".lock-section .notice");
    expect(await s.page.$eval(".lock-section .notice", (e) => e.textContent)).toBe("This version of Tovel can't keep a password yet.");
    expect(await s.page.$eval(".lock-section .switch", (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    expect(await lockRows(s)).toEqual(["Ask for a password to bring Tovel back"]);
  });

  test("creating: short and mismatched passwords call nothing; cancel leaves the switch off; a good one turns the lock on", async () => {
    const fake = fakeLock();
    const s = await general({ answers: fake.answers });
    expect(await lockRows(s)).toEqual(["Ask for a password to bring Tovel back"]);
    await s.page.click(".lock-section .switch");
    await s.page.click(".lock-form .btn:not(.primary)");
    expect(await s.page.$$(".lock-form")).toHaveLength(0);
    expect(await s.page.$eval(".lock-section .switch", (e) => e.classList.contains("on"))).toBe(false);

    await s.page.click(".lock-section .switch");
    expect(await s.page.evaluate(() => document.activeElement === document.querySelector(".lock-form input"))).toBe(true);
    await fill(s, ["abc", "abc"]);
    await s.page.click(".lock-form .btn.primary");
    expect(await formError(s)).toBe("The password needs at least 4 characters.");
    await fill(s, ["abcd", "abce"]);
    await s.page.press(".lock-form input >> nth=1", "Enter");
    expect(await formError(s)).toBe("The two passwords aren't the same.");
    expect(s.calls("lock_set")).toHaveLength(0);

    await fill(s, ["abcd", "abcd"]);
    await s.page.click(".lock-form .btn.primary");
    await s.page.waitForSelector(".lock-section .notice.ok");
    expect(s.calls("lock_set")[0].args).toEqual({ password: "abcd", current: null });
    expect(await lockRows(s)).toEqual(["Ask for a password to bring Tovel back", "Change password", "Lock when the session locks", "Lock after a while unused"]);
    expect(await s.page.$eval(".lock-section .switch", (e) => e.classList.contains("on"))).toBe(true);
  });

  test("a wrong current password says so; the fifth wrong in a row waits 30 s; the right one turns it off", async () => {
    const fake = fakeLock("secret");
    const s = await general({ answers: fake.answers });
    await s.page.waitForSelector(".lock-section .switch.on");
    await s.page.click('.lock-section .btn:has-text("Change")');
    await fill(s, ["nope", "newpass", "newpass"]);
    await s.page.click(".lock-form .btn.primary");
    await settled(s);
    expect(await formError(s)).toBe("That isn't the current password.");
    await s.page.click(".lock-form .btn:not(.primary)");

    await s.page.click(".lock-section .switch");
    for (let i = 2; i <= 5; i++) {
      await fill(s, ["nope"]);
      await s.page.click(".lock-form .btn.primary");
      await settled(s);
    }
    expect(await formError(s)).toBe("Too many wrong passwords. Try again in 30 s.");
    fake.lock.failures = 0;
    await fill(s, ["secret"]);
    await s.page.click(".lock-form .btn.primary");
    await s.page.waitForSelector(".lock-section .notice.ok");
    expect(await s.page.$eval(".lock-section .notice.ok", (e) => e.textContent)).toBe("Password turned off.");
    expect(await lockRows(s)).toEqual(["Ask for a password to bring Tovel back"]);
    expect(fake.lock.password).toBeNull();
  });

  test("a stored 45 minutes shows 30 and stays 45 until another is chosen", async () => {
    const s = await general({ settings: { lockIdleMinutes: 45 }, answers: fakeLock("secret").answers });
    await s.page.waitForSelector(".lock-minutes");
    expect(await s.page.$eval(".lock-minutes", (e) => (e as HTMLSelectElement).value)).toBe("30");
    await s.page.click('.lock-section .switch[aria-label="Lock when the session locks"]');
    await s.page.waitForFunction(() => (window as any).__calls.some((c: { command: string }) => c.command === "save_settings"));
    expect(s.saves()[0]).toMatchObject({ lockIdleMinutes: 45, lockWithWindows: false });
    await s.page.selectOption(".lock-minutes", "10");
    await s.page.waitForFunction(() => (window as any).__calls.filter((c: { command: string }) => c.command === "save_settings").length === 2);
    expect(s.saves()[1].lockIdleMinutes).toBe(10);
  });
});
