import { describe, expect, it } from "vitest";
import { curveEase } from "../../engine/spring";
import { pose, T } from "./pose";

describe("greeting poses", () => {
  it.each([
    // from the right the mascot starts beyond the card's right edge, from the left beyond its left edge
    [1, (x: number) => x > 630],
    [-1, (x: number) => x < 10],
  ])("side %s starts outside its own edge and peeks in", (side, outside) => {
    expect(outside(pose(0, side).x)).toBe(true);
    const peek = pose(T.peek1 + 0.01, side).x;
    expect(Math.abs(peek - (side > 0 ? 630 : 10))).toBeLessThan(15);
  });

  it("grows from the compact body to the full card and ends the walk at (320, 78) with the hands out", () => {
    expect([pose(0, 1).iw, pose(0, 1).ih]).toEqual([64, 52]);
    expect(pose(0.5, 1).iw).toBeCloseTo(640, 6);
    expect(pose(0.5, 1).ih).toBeCloseTo(150, 6);
    const end = pose(T.walk1, 1);
    expect(end.x).toBeCloseTo(320, 6);
    expect(end.y).toBeCloseTo(78, 6);
    expect(pose(T.pop1 + 0.1, 1)).toMatchObject({ handL: 1, handR: 1 });
    expect(pose(T.pop1 + 0.1, 1).wave).toBeCloseTo(0.1, 6);
    expect(pose(T.tuck1 + 0.01, 1)).toMatchObject({ handL: 0, handR: 0, wave: null });
  });

  it.each([
    [1.5, "happy"],
    [3.5, "content"],
    [4.0, "content"],
    [2.5, "dot"],
  ])("at %s s the eyes are %s", (t, eye) => expect(pose(t, 1).eye).toBe(eye));

  it("winks with the right eye and looks back to the middle after sinking", () => {
    expect(pose(T.wink0 + 0.2, 1).wink).toBe(1);
    expect(pose(T.wink1 + 0.01, 1).wink).toBe(0);
    expect(pose(T.down1 + 0.4, -1)).toMatchObject({ lookX: -0, lookY: 0 });
    expect(pose(1, -1).lookX).toBeCloseTo(0.75, 6);
  });

  it("folds from the pose at the interrupt into the compact one with the curve", () => {
    const tc = 2.4;
    const at = pose(tc, 1);
    const mid = pose(tc + 0.28, 1, tc);
    const f = curveEase(0.5);
    expect(mid.x).toBeCloseTo(at.x + (320 - at.x) * f, 6);
    expect(mid.iw).toBeCloseTo(at.iw + (64 - at.iw) * f, 6);
    expect(mid.tilt).toBeCloseTo(at.tilt * (1 - f), 6);
    expect(mid.header).toBe(0);
    expect(mid.card).toBe(0);
    expect(mid.minis).toBeGreaterThan(0);
    const done = pose(tc + 0.56, 1, tc);
    expect([done.iw, done.ih, done.hb, done.x, done.y, done.minis]).toEqual([64, 52, 25.5, 320, 26, 1]);
  });
});
