import { describe, expect, test } from "vitest";
import { setAppLanguage } from "./i18n";
import {
  canonicalShortcut,
  classifyKeyDown,
  classifyKeyUp,
  displayShortcut,
  duplicateActions,
  normalizeKeyName,
  parseShortcut,
  soloFromCodes,
  type KeyLike,
} from "./shortcut_keys";

setAppLanguage("en");

describe("key texts", () => {
  test.each([
    ["arrowup", "Up"],
    ["Return", "Enter"],
    ["esc", "Escape"],
    [" ", "Space"],
    [",", "Comma"],
    ["\\", "Backslash"],
    ["KeyQ", "Q"],
    ["digit7", "7"],
    ["pagedown", "PageDown"],
    ["f24", "F24"],
    ["F25", null],
    ["Numpad1", null],
  ])("normalizeKeyName(%j) is %j", (token, name) => {
    expect(normalizeKeyName(token)).toBe(name);
  });

  test.each([
    ["ctrl + alt + k", "Ctrl+Alt+K"],
    ["Super+Ctrl+k", "Ctrl+Super+K"],
    ["CmdOrCtrl+Shift+arrowleft", "Ctrl+Shift+Left"],
    ["Option+/", "Alt+Slash"],
    ["Win+Space", "Super+Space"],
    ["RIGHTSHIFT", "RightShift"],
    [" leftalt ", "LeftAlt"],
    ["Shift+K", null],
    ["K", null],
    ["Ctrl+Alt", null],
    ["Ctrl++K", null],
    ["Ctrl+K+Alt", null],
    ["Ctrl+Escape", null],
    ["Ctrl+Numpad1", null],
    ["   ", null],
  ])("canonicalShortcut(%j) is %j", (text, canonical) => {
    expect(canonicalShortcut(text)).toBe(canonical);
  });

  test("parseShortcut gives the flags and the key", () => {
    expect(parseShortcut("Alt+Shift+F5")).toEqual({ ctrl: false, alt: true, shift: true, meta: false, key: "F5" });
  });

  test.each([
    ["Ctrl+Super+K", "Ctrl+Win+K"],
    ["Ctrl+Alt+Right", "Ctrl+Alt+→"],
    ["ctrl+alt+comma", "Ctrl+Alt+,"],
    ["rightshift", "Right Shift"],
    ["RightAlt", "Right Alt"],
    ["Hyper+Q", "Hyper+Q"],
    ["  ", "—"],
  ])("displayShortcut(%j) is %j", (text, shown) => {
    expect(displayShortcut(text)).toBe(shown);
  });

  test("solo key labels follow the interface language", () => {
    setAppLanguage("pt-BR");
    try {
      expect(displayShortcut("RightShift")).not.toBe("Right Shift");
    } finally {
      setAppLanguage("en");
    }
  });
});

describe("duplicateActions", () => {
  test.each([
    ["the defaults", {}, []],
    ["two enabled actions on one combination, written differently", { openChat: { keys: "alt+ctrl+space", enabled: true }, pcTask: { keys: "Ctrl+Alt+Space", enabled: true } }, ["openChat", "pcTask"]],
    ["a third holder joins the first", { goToAlert: { keys: "Ctrl+Alt+Space", enabled: true }, pcTask: { keys: "Ctrl+Alt+Space", enabled: true } }, ["openChat", "goToAlert", "pcTask"]],
    ["a disabled holder does not count", { pcTask: { keys: "Ctrl+Alt+Space", enabled: false } }, []],
    ["a solo key in another case", { toggleIsland: { keys: "rightshift", enabled: true } }, ["toggleIsland", "voiceCommand"]],
    ["an action without a row does not count", { attachFrontWindow: { keys: "Ctrl+Alt+Space", enabled: true } }, []],
    ["unparseable and empty keys do not count", { openChat: { keys: "", enabled: true }, pcTask: { keys: "nonsense", enabled: true }, goToAlert: { keys: "nonsense", enabled: true } }, []],
  ])("%s", (_name, map, expected) => {
    expect([...duplicateActions(map)].sort()).toEqual([...expected].sort());
  });
});

const key = (key: string, code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});
const ctrlAlt = { ctrlKey: true, altKey: true };

describe("what a key press means while recording", () => {
  test.each([
    ["Control held", key("Control", "ControlLeft", { ctrlKey: true }), { kind: "pending" }],
    ["AltGraph", key("AltGraph", "AltRight"), { kind: "pending" }],
    ["Escape", key("Escape", "Escape"), { kind: "cancel" }],
    ["Backspace", key("Backspace", "Backspace"), { kind: "clear" }],
    ["Delete", key("Delete", "Delete"), { kind: "clear" }],
    ["Ctrl+Alt+K", key("k", "KeyK", ctrlAlt), { kind: "keys", keys: "Ctrl+Alt+K" }],
    ["Ctrl+Win+K", key("k", "KeyK", { ctrlKey: true, metaKey: true }), { kind: "keys", keys: "Ctrl+Super+K" }],
    ["a letter by its code when the layout types another", key("ф", "KeyA", { ctrlKey: true }), { kind: "keys", keys: "Ctrl+A" }],
    ["Ctrl+Shift+arrow", key("ArrowUp", "ArrowUp", { ctrlKey: true, shiftKey: true }), { kind: "keys", keys: "Ctrl+Shift+Up" }],
    ["the keypad's Enter", key("Enter", "NumpadEnter", { altKey: true }), { kind: "keys", keys: "Alt+Enter" }],
    ["Shift+F5", key("F5", "F5", { shiftKey: true }), { kind: "needsModifier" }],
    ["a letter alone", key("a", "KeyA"), { kind: "needsModifier" }],
    ["a keypad digit", key("1", "Numpad1", { ctrlKey: true }), { kind: "unsupported" }],
    ["Ctrl+Alt typing a character", key("@", "Digit2", ctrlAlt), { kind: "typesCharacter", keys: "Ctrl+Alt+2", char: "@" }],
    ["Ctrl+Alt on a dead key", key("Dead", "BracketLeft", ctrlAlt), { kind: "typesCharacter", keys: "Ctrl+Alt+BracketLeft", char: "´" }],
    ["Ctrl+Alt+Win typing a character is a shortcut", key("@", "Digit2", { ...ctrlAlt, metaKey: true }), { kind: "keys", keys: "Ctrl+Alt+Super+2" }],
  ])("key-down: %s", (_name, event, result) => {
    expect(classifyKeyDown(event)).toEqual(result);
  });

  test.each([
    ["seen", key("k", "KeyK", ctrlAlt), true, null],
    ["a modifier", key("Alt", "AltLeft", { ctrlKey: true }), false, null],
    ["no modifier held", key("k", "KeyK", { shiftKey: true }), false, null],
    ["unseen with Ctrl+Alt", key("k", "KeyK", ctrlAlt), false, { kind: "taken", keys: "Ctrl+Alt+K" }],
    ["unseen without a name", key("1", "Numpad1", ctrlAlt), false, null],
  ])("key-up: %s", (_name, event, seen, result) => {
    expect(classifyKeyUp(event, seen)).toEqual(result);
  });

  test.each([
    [["ShiftRight"], "RightShift"],
    [["ControlLeft"], "LeftCtrl"],
    [["AltRight", "ControlLeft"], "RightAlt"],
    [["AltLeft"], "LeftAlt"],
    [["ShiftRight", "ShiftLeft"], null],
    [["ControlLeft", "AltLeft"], null],
    [["MetaLeft"], null],
    [[], null],
  ])("soloFromCodes(%j) is %j", (codes, solo) => {
    expect(soloFromCodes(codes)).toBe(solo);
  });
});
