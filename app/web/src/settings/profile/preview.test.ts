import { afterEach, describe, expect, test } from "vitest";
import { setAppLanguage } from "../../engine/i18n";
import { previewLines, savedName, shellGreeting } from "./preview";

afterEach(() => {
  setAppLanguage("en");
});

describe("profile preview", () => {
  test.each([
    [4, "Good evening, Ana!"],
    [5, "Good morning, Ana!"],
    [11, "Good morning, Ana!"],
    [12, "Good afternoon, Ana!"],
    [17, "Good afternoon, Ana!"],
    [18, "Good evening, Ana!"],
    [0, "Good evening, Ana!"],
  ])("at %i h the resting greeting is %s", (hour, first) => {
    setAppLanguage("en");
    expect(previewLines("  Ana ", hour)).toEqual([first, "Where do we start, Ana?", "Good to see you, Ana!"]);
  });

  test("an empty or blank field previews the sample name, in the interface language", () => {
    setAppLanguage("en");
    expect(previewLines("   ", 9)[0]).toBe("Good morning, Name!");
    setAppLanguage("pt-BR");
    expect(previewLines("", 20)).toEqual(["Boa noite, Nome!", "Por onde começamos, Nome?", "Que bom te ver por aqui, Nome!"]);
  });
});

describe("the saved name and the greeting", () => {
  test.each([
    ["  Ana  ", "Ana"],
    ["   ", ""],
    ["abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwx"],
    [" " + "é".repeat(30), "é".repeat(24)],
  ])("%j is saved as %j", (typed, saved) => {
    expect(savedName(typed)).toBe(saved);
  });

  test.each([
    ["Ana", "Hi, Ana"],
    ["  ", "Your name?"],
    [undefined, "Your name?"],
  ])("userName %j greets %j", (name, greeting) => {
    setAppLanguage("en");
    expect(shellGreeting(name)).toBe(greeting);
  });
});
