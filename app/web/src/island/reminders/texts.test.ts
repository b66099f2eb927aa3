// The water count line and the time left, in both languages.
import { afterEach, describe, expect, it } from "vitest";
import { setAppLanguage } from "../../engine/i18n";
import { timeLeft, waterLine, whenText } from "./texts";

const day = (count: number, drinks: number[] = []) => ({ day: "2026-03-10", count, last: null, drinks });

afterEach(() => {
  setAppLanguage("pt-BR");
});

describe("the water line", () => {
  it.each([
    ["en", day(0), 2000, "No glasses yet today · time for the first?"],
    ["en", day(1, [250]), 2000, "1 glass · 0.25 of 2 L · on to number 2?"],
    ["en", day(3, [250, 500]), 0, "3 glasses · 1 L today · on to number 4?"],
    ["en", day(8, Array(8).fill(250)), 2000, "Today's goal reached! · 2 L"],
    ["pt-BR", day(0), 2000, "Nenhum copo hoje ainda · bora pro 1º?"],
    ["pt-BR", day(1, [330]), 2250, "1 copo · 0,33 de 2,25 L · bora pro 2º?"],
    ["pt-BR", day(2, [250, 250]), 0, "2 copos · 0,5 L hoje · bora pro 3º?"],
    ["pt-BR", day(9, Array(9).fill(250)), 2000, "Meta de hoje batida! · 2,25 L"],
  ])("%s %j goal %d", (language, d, goal, line) => {
    setAppLanguage(language);
    expect(waterLine(d, 250, goal)).toBe(line);
  });

  it.each([
    [0, "agora"],
    [59_000, "em 1 min"],
    [45 * 60_000, "em 45 min"],
    [65 * 60_000, "em 1 h 05"],
  ])("%d ms left reads %s", (ms, text) => {
    expect(timeLeft(1_000_000 + ms, 1_000_000)).toBe(text);
  });

  it("says an all-day reminder in its own words, not the daily summary's", () => {
    expect([whenText({ due: 0, allDay: true }, false), whenText({ due: 0, allDay: true }, true)]).toEqual(["Dia inteiro", "Amanhã"]);
    setAppLanguage("en");
    expect(whenText({ due: 0, allDay: true }, false)).toBe("All day");
  });
});
