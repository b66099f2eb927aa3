import { describe, expect, test } from "vitest";
import { AnimatedValue, PeriodSpring, StiffSpring, clamp, curveEase, easings, invLerpClamped, lerp } from "./spring";

function stepped<T extends { step(dt: number): void }>(spring: T, dt: number, times: number): T {
  for (let i = 0; i < times; i++) spring.step(dt);
  return spring;
}

function moving<T extends { target: number }>(make: () => T): T {
  const s = make();
  s.target = 100;
  return s;
}

describe("springs", () => {
  test("a PeriodSpring stepped with dt = 0 does not move", () => {
    const s = moving(() => new PeriodSpring(0));
    s.velocity = 5;
    s.step(0);
    expect([s.value, s.velocity]).toEqual([0, 5]);
  });

  test("a PeriodSpring stepped 1 s takes 240 sub-steps of 1/240 s", () => {
    const once = moving(() => new PeriodSpring(0, 0.4, 0.6));
    once.step(1);
    const fine = stepped(moving(() => new PeriodSpring(0, 0.4, 0.6)), 1 / 240, 240);
    expect(once.value).toBeCloseTo(fine.value, 9);
    expect(once.velocity).toBeCloseTo(fine.velocity, 9);
  });

  test("the motion hardly depends on the frame rate", () => {
    const at60 = stepped(moving(() => new PeriodSpring(0)), 1 / 60, 30);
    const at144 = stepped(moving(() => new PeriodSpring(0)), 1 / 144, 72);
    expect(Math.abs(at60.value - at144.value)).toBeLessThan(0.05);
  });

  test("a StiffSpring stepped 1 s advances only 0.1 s of motion, in 240 sub-steps", () => {
    const long = moving(() => new StiffSpring(0));
    long.step(1);
    const fine = stepped(moving(() => new StiffSpring(0)), 0.1 / 240, 240);
    expect(long.value).toBeCloseTo(fine.value, 9);
    const tenth = moving(() => new StiffSpring(0));
    tenth.step(0.1);
    expect(Math.abs(long.value - tenth.value)).toBeLessThan(3);
    expect(stepped(moving(() => new StiffSpring(0)), 0.1, 10).value).toBeCloseTo(100, 0);
  });

  test("settled needs both the distance and the speed small", () => {
    const s = new PeriodSpring(0);
    s.target = 0.009;
    expect(s.settled).toBe(true);
    s.velocity = 0.05;
    expect(s.settled).toBe(false);
    s.set(3);
    expect([s.value, s.target, s.velocity, s.settled]).toEqual([3, 3, 0, true]);
  });
});

describe("AnimatedValue", () => {
  test("a curve move reaches its target at the end of its duration and goes idle", () => {
    const v = new AnimatedValue(10);
    v.curveTowards(110, 340, 1000);
    expect([v.animating, v.goal]).toEqual([true, 110]);
    v.step(0.016, 1170);
    expect(v.value).toBeCloseTo(10 + 100 * curveEase(0.5), 9);
    v.step(0.016, 1339);
    expect(v.animating).toBe(true);
    v.step(0.016, 1340);
    expect([v.value, v.animating, v.goal]).toEqual([110, false, 110]);
  });

  test("a spring move goes idle only once settled, then snaps to the target", () => {
    const v = new AnimatedValue(0);
    v.springTo(50, 0.3, 0.9);
    let frames = 0;
    while (v.animating && frames < 1000) {
      v.step(1 / 60, 0);
      frames++;
      if (v.animating) expect(v.spring.settled).toBe(false);
    }
    expect([v.value, v.mode]).toEqual([50, "idle"]);
    expect(frames).toBeGreaterThan(10);
  });

  test("jump sets the value and stops any motion", () => {
    const v = new AnimatedValue(0);
    v.springTo(50);
    v.jump(7);
    expect([v.value, v.goal, v.animating]).toEqual([7, 7, false]);
  });
});

describe("easings", () => {
  test.each([
    ["out", 0.5, 0.875],
    ["inOut", 0.25, 0.0625],
    ["inOut", 0.75, 0.9375],
    ["back", 0, 0],
    ["back", 1, 1],
    ["lin", 0.3, 0.3],
    ["easeIn", 0.5, 0.125],
  ] as const)("%s(%s) = %s", (name, t, y) => {
    expect(easings[name](t)).toBeCloseTo(y, 9);
  });

  test("back overshoots before it settles", () => {
    expect(Math.max(...Array.from({ length: 99 }, (_, i) => easings.back((i + 1) / 100)))).toBeGreaterThan(1);
  });

  test("the curve of cubic-bezier(0.45, 0, 0.2, 1) is pinned at its ends and rises", () => {
    expect([curveEase(-1), curveEase(0), curveEase(1), curveEase(2)]).toEqual([0, 0, 1, 1]);
    expect(curveEase(0.5)).toBeCloseTo(0.762, 3);
    const ys = Array.from({ length: 21 }, (_, i) => curveEase(i / 20));
    expect(ys).toEqual([...ys].sort((a, b) => a - b));
  });

  test("lerp, clamp and the clamped inverse lerp", () => {
    expect([lerp(10, 20, 0.25), clamp(5, 0, 3), clamp(-1), invLerpClamped(10, 20, 15), invLerpClamped(10, 20, 30)]).toEqual([12.5, 3, 0, 0.5, 1]);
  });
});
