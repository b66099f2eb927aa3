import { describe, expect, test } from "vitest";
import { checkNewPin, errorText, formatWait, lockErrorText, parseWait } from "./lock_texts";

const texts = { short: "S", mismatch: "M", wrong: "W", other: "O", wait: (time: string) => `wait ${time}` };

describe("lock texts", () => {
  test.each([
    [0, "1 s"],
    [0.2, "1 s"],
    [29.1, "30 s"],
    [59, "59 s"],
    [60, "1 min"],
    [61, "1 min 1 s"],
    [600, "10 min"],
    [Number.NaN, "1 s"],
  ])("formatWait(%d) is %j", (seconds, text) => {
    expect(formatWait(seconds)).toBe(text);
  });

  test.each([
    ["wait:30", 30],
    ["wait:", null],
    ["wait:3x", null],
    [" wait:3", null],
    [30, null],
  ])("parseWait(%j) is %j", (text, seconds) => {
    expect(parseWait(text)).toBe(seconds);
  });

  test.each([
    ["wait:90", "wait 1 min 30 s"],
    ["short", "S"],
    ["mismatch", "M"],
    ["wrong", "W"],
    ["notSet", "O"],
    ["store: locked", "O"],
  ])("lockErrorText(%j) is %j", (code, text) => {
    expect(lockErrorText(code, texts)).toBe(text);
  });

  test.each([
    ["abc", "abc", "short"],
    ["😀😀😀", "😀😀😀", "short"],
    ["😀😀😀😀", "😀😀😀😀", null],
    ["abcd", "abce", "mismatch"],
    ["abcd ", "abcd", "mismatch"],
  ])("checkNewPin(%j, %j) is %j", (pin, again, result) => {
    expect(checkNewPin(pin, again)).toBe(result);
  });

  test.each([
    [new Error("wrong"), "wrong"],
    ["Error:   wait:30 ", "wait:30"],
    [new Error("Error: store: gone"), "store: gone"],
    [42, "42"],
  ])("errorText(%j) is %j", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
