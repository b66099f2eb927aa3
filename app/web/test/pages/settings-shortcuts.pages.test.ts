// The shortcuts page in Chromium with real key events: what a recording
// stores or says, the suspension around it, and the status chips.
import { afterEach, describe, expect, test } from "vitest";
import { useBrowser } from "./harness";
import { openSettings, type SettingsOptions, type SettingsPage } from "./settings_harness";

const browser = useBrowser();
let open: SettingsPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

async function shortcuts(options: SettingsOptions = {}): Promise<SettingsPage> {
  open = await openSettings(browser(), { visible: true, ...options, settings: { language: "en", ...options.settings } });
  await open.page.click('.nav-item[data-page="shortcuts"]');
  await open.shows('.shortcut[data-action="openChat"]');
  return open;
}

const cap = (action: string) => `.shortcut[data-action="${action}"] .key-cap`;
const message = (s: SettingsPage) => s.page.$eval(".shortcut-message", (e) => e.textContent);

// Presses are "down:Code" and "up:Code", in order.
async function play(s: SettingsPage, steps: string[]): Promise<void> {
  for (const step of steps) {
    const [kind, code] = step.split(":");
    if (kind === "down") await s.page.keyboard.down(code);
    else await s.page.keyboard.up(code);
  }
}

const press = (...codes: string[]) => [...codes.map((c) => `down:${c}`), ...codes.reverse().map((c) => `up:${c}`)];

describe("recording", () => {
  test.each([
    ["Ctrl+Alt+K", press("ControlLeft", "AltLeft", "KeyK"), "Ctrl+Alt+K", "Ctrl+Alt+K"],
    ["Ctrl+Win+K", press("ControlLeft", "MetaLeft", "KeyK"), "Ctrl+Super+K", "Ctrl+Win+K"],
    ["right Shift alone", press("ShiftRight"), "RightShift", "Right Shift"],
    ["AltGr alone, with its added left Ctrl", ["down:ControlLeft", "down:AltRight", "up:AltRight", "up:ControlLeft"], "RightAlt", "Right Alt"],
  ])("%s is stored, the keys come back first", async (_name, steps, stored, shown) => {
    const s = await shortcuts();
    await s.page.click(cap("openChat"));
    expect(await s.page.$eval(cap("openChat"), (e) => e.textContent)).toBe("Press keys…");
    await play(s, steps);
    await s.page.waitForFunction((sel) => document.querySelector(sel)?.textContent !== "Press keys…" && !document.querySelector(".recording"), cap("openChat"));
    await s.page.waitForFunction((want) => document.querySelector('.shortcut[data-action="openChat"] .key-cap')?.textContent === want, shown);
    expect(s.saves().map((r) => r.shortcuts.openChat)).toEqual([{ keys: stored, enabled: true }]);
    const order = s.shell.calls.filter((c) => c.command === "shortcuts_suspend" || c.command === "save_settings").map((c) => `${c.command}:${c.args.suspended ?? ""}`);
    expect(order).toEqual(["shortcuts_suspend:true", "shortcuts_suspend:false", "save_settings:"]);
  });

  test.each([
    ["Ctrl and Alt let go without a key", press("ControlLeft", "AltLeft"), "Now add a key with them — for example Ctrl+Alt+V."],
    ["the Windows key alone", press("MetaLeft"), "Now add a key with them — for example Win+V."],
    ["Shift+F5", press("ShiftLeft", "F5"), "Hold Ctrl, Alt or the Super key with it."],
    ["right Shift, then A", press("ShiftRight", "KeyA"), "Hold Ctrl, Alt or the Super key with it."],
    ["a key-up whose key-down another program took", ["down:ControlLeft", "down:AltLeft", "up:KeyK", "up:AltLeft", "up:ControlLeft"], "Ctrl+Alt+K is already used by the system or another app, so it never reaches Tovel. Pick another combination."],
  ])("%s: the advice, nothing saved, still recording", async (_name, steps, said) => {
    const s = await shortcuts();
    await s.page.click(cap("openChat"));
    await play(s, steps);
    expect(await message(s)).toBe(said);
    expect(await s.page.$$(".key-cap.recording")).toHaveLength(1);
    expect(s.saves()).toHaveLength(0);
    expect(s.calls("shortcuts_suspend").map((c) => c.args.suspended)).toEqual([true]);
  });

  test("Backspace empties the keys and keeps the switch; Escape saves nothing", async () => {
    const s = await shortcuts({ settings: { shortcuts: { openChat: { keys: "Ctrl+Alt+Space", enabled: true } } } });
    await s.page.click(cap("pcTask"));
    await s.page.keyboard.press("Escape");
    expect(await s.page.$$(".key-cap.recording")).toHaveLength(0);
    expect(s.calls("settings_back")).toHaveLength(0);
    await s.page.click(cap("openChat"));
    await s.page.keyboard.press("Backspace");
    await s.page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "None", cap("openChat"));
    expect(s.saves().map((r) => r.shortcuts.openChat)).toEqual([{ keys: "", enabled: true }]);
    expect(s.calls("shortcuts_suspend").map((c) => c.args.suspended)).toEqual([true, false, true, false]);
  });
});

describe("rows", () => {
  test("two enabled actions on the same keys say Used twice before any status; a disabled one shows none; the status's chips", async () => {
    const s = await shortcuts({
      settings: {
        shortcuts: { openChat: { keys: "Ctrl+Alt+A", enabled: true }, pcTask: { keys: "Ctrl+Alt+A", enabled: false } },
      },
      answers: { shortcuts_status: { actions: [{ id: "muteToggle", status: "typesCharacter", typed: "ß" }, { id: "nextPill", status: "inUse" }] } },
    });
    const chipOf = (action: string) => s.page.$$eval(`.shortcut[data-action="${action}"] .chip`, (e) => e.map((c) => c.textContent));
    await s.page.waitForSelector('.shortcut[data-action="muteToggle"] .chip');
    expect(await chipOf("openChat")).toEqual(["Used twice"]);
    expect(await chipOf("goToAlert")).toEqual(["Used twice"]);
    expect(await chipOf("pcTask")).toEqual([]);
    expect(await s.page.$eval(cap("pcTask"), (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    expect(await chipOf("muteToggle")).toEqual(["Types “ß”"]);
    expect(await chipOf("nextPill")).toEqual(["In use by another app"]);
    expect(await s.page.$$('.shortcut[data-action="attachFrontWindow"], .shortcut[data-action="desktopToggle"]')).toHaveLength(0);
    await s.emit("shortcuts-status", { actions: [{ id: "nextPill", status: "active" }] });
    await s.page.waitForFunction(() => document.querySelectorAll('.shortcut[data-action="nextPill"] .chip').length === 0);
  });

  test("the switch saves the keys with the new state; the reset empties the map", async () => {
    const s = await shortcuts();
    await s.page.click('.shortcut[data-action="goToAlert"] .switch');
    await s.page.waitForSelector('.shortcut.off[data-action="goToAlert"]');
    expect(s.saves().at(-1)!.shortcuts).toEqual({ goToAlert: { keys: "Ctrl+Alt+A", enabled: false } });
    await s.page.click(".shortcut-reset");
    await s.page.waitForSelector('.shortcut:not(.off)[data-action="goToAlert"]');
    expect(s.saves().at(-1)!.shortcuts).toEqual({});
  });
});
