import { describe, expect, it } from "vitest";
import { LevelMeter, peakLevel } from "./meter";

describe("the level meter", () => {
  it.each([
    [0, 0],
    [Number.NaN, 0],
    [10 ** (-48 / 20), 0],
    [10 ** (-28 / 20), 0.5],
    [10 ** (-8 / 20), 1],
    [1, 1],
  ])("peak %f is level %f", (peak, level) => expect(peakLevel(peak)).toBeCloseTo(level, 6));

  it("rises at once, falls at most 1.8 a second, and shifts a bar every 60 ms", () => {
    const m = new LevelMeter();
    m.reset(0);
    m.level(1, 0);
    m.step(60);
    expect(m.shown).toBe(1);
    expect(m.bars.at(-1)).toBe(1);
    m.level(0, 60);
    m.step(160);
    expect(m.shown).toBeCloseTo(0.82, 6);
    expect(m.bars.slice(-2)).toEqual([1, m.shown]);
  });

  it("hears above 0.35 and stops hearing only after 450 ms below 0.22", () => {
    const m = new LevelMeter();
    m.reset(0);
    m.level(10 ** (-32 / 20), 0); // level 0.4
    m.step(10);
    expect(m.hearing).toBe(true);
    m.level(10 ** (-42 / 20), 10); // level 0.15: the shown level falls to it within 150 ms
    m.step(200);
    m.step(649);
    expect(m.hearing).toBe(true);
    m.step(650);
    expect(m.hearing).toBe(false);
  });

  it("runs while levels are fresh or the listen is young", () => {
    const m = new LevelMeter();
    m.reset(1000);
    expect(m.running(2499)).toBe(true);
    expect(m.running(2500)).toBe(false);
    m.level(0.5, 3000);
    expect(m.running(4499)).toBe(true);
    expect(m.pill(3399)).toBe(1);
    expect(m.pill(3400)).toBe(0);
  });
});
