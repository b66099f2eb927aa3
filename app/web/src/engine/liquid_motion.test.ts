import { describe, expect, test } from "vitest";
import { drop_centre, drop_curve, press_peak, press_settled, step_press_spring } from "./liquid_motion";

describe("the press spring", () => {
  test.each<[number, number, number]>([
    [40, 30, 1.07],
    [100, 20, 1.07],
    [200, 80, 1.035],
    [700, 50, 1.01],
    [0, 0, 1.07],
  ])("a %i × %i surface presses to %f", (w, h, peak) => {
    expect(press_peak(w, h)).toBeCloseTo(peak, 10);
  });

  test("one step of 1/240 s is semi-implicit Euler with stiffness 560 and damping 14", () => {
    const s = { x: 1, v: 0 };
    step_press_spring(s, 1.07, 1 / 240);
    const v = (560 * 0.07) / 240;
    expect(s.v).toBeCloseTo(v, 12);
    expect(s.x).toBeCloseTo(1 + v / 240, 12);
    const again = { x: s.x, v: s.v };
    step_press_spring(again, 1.07, 1 / 240);
    const v2 = v + (-560 * (s.x - 1.07) - 14 * v) / 240;
    expect(again.v).toBeCloseTo(v2, 12);
  });

  test("a tick is cut into steps of at most 1/240 s and counts at most 0.1 s", () => {
    const run = (ticks: number[]) => {
      const s = { x: 1, v: 0 };
      for (const dt of ticks) step_press_spring(s, 1.07, dt);
      return s;
    };
    expect(run([1 / 120])).toEqual(run([1 / 240, 1 / 240]));
    expect(run([0.5])).toEqual(run([0.1]));
    expect(run([0.1]).x).toBeCloseTo(run(Array(24).fill(1 / 240)).x, 12);
    expect(run([0, -1])).toEqual({ x: 1, v: 0 });
  });

  test("it overshoots, then settles within 0.0005 and below 0.005 a second, in about a second of 60 Hz ticks", () => {
    const s = { x: 1, v: 0 };
    let top = 1;
    let ticks = 0;
    while (!step_press_spring(s, 1.07, 1 / 60) && ticks < 600) {
      top = Math.max(top, s.x);
      ticks++;
    }
    expect(top).toBeGreaterThan(1.07);
    expect(ticks).toBeGreaterThan(30);
    expect(ticks).toBeLessThan(120);
    expect(press_settled(s, 1.07)).toBe(true);
    expect(press_settled({ x: 1.0706, v: 0 }, 1.07)).toBe(false);
    expect(press_settled({ x: 1.07, v: 0.006 }, 1.07)).toBe(false);
  });
});

describe("the droplets' curves", () => {
  test.each<["out" | "in", number, number, number, number]>([
    // way, progress, travel, size, melt
    ["out", 0, 0, 0.4, 30],
    ["out", 0.25, 1 + 2.4 * -0.421875 + 1.4 * 0.5625, 0.4 + 0.6 * (1 - 0.675 ** 3), 30],
    ["out", 0.5, 1 - 0.3 + 0.35, 0.4 + 0.6 * (1 - 0.35 ** 3), 30 * (1 - 7 / 27)],
    ["out", 1, 1, 1, 0],
    ["out", 2, 1, 1, 0],
    ["in", 0, 1, 1, 0],
    ["in", 0.3, 1 - 0.027, 1 - 0.6 * 0.027, 30 * 0.5],
    ["in", 0.5, 0.875, 1 - 0.6 * 0.125, 30],
    ["in", 1, 0, 0.4, 30],
  ])("%s at %f: travel %f, size %f, melt %f", (way, a, travel, size, melt) => {
    const c = drop_curve(way, a);
    expect(c.travel).toBeCloseTo(travel, 10);
    expect(c.size).toBeCloseTo(size, 10);
    expect(c.melt).toBeCloseTo(melt, 10);
  });

  test("leaving overshoots its place before it settles", () => {
    expect(Math.max(...[0.6, 0.7, 0.8, 0.9].map((a) => drop_curve("out", a).travel))).toBeGreaterThan(1);
  });

  test("a droplet moves toward its centre clamped into the island inset by min(8, half a side)", () => {
    const island = { x: 100, y: 0, w: 300, h: 40 };
    const own = { x: 450, y: 10, w: 40, h: 20 };
    expect(drop_centre(own, island, 1)).toEqual({ x: 470, y: 20 });
    expect(drop_centre(own, island, 0)).toEqual({ x: 392, y: 20 });
    expect(drop_centre(own, island, 0.5)).toEqual({ x: 431, y: 20 });
    // Below a thin island the inset is half its height.
    expect(drop_centre({ x: 200, y: 100, w: 20, h: 20 }, { x: 100, y: 0, w: 300, h: 6 }, 0)).toEqual({ x: 210, y: 3 });
  });
});
