import { describe, expect, it } from "vitest";
import { cycleTask } from "./actions";
import { nearestEdge } from "./geometry";

describe("the edge a dragged island lands on", () => {
  it.each([
    [100, 30, "top"],
    [100, 690, "bottom"],
    [20, 300, "left"],
    [1270, 300, "right"],
    // ties go to the first of top, bottom, left, right
    [50, 50, "top"],
    [640, 360, "top"],
    [50, 670, "bottom"],
    [1230, 670, "bottom"],
    [360, 360, "top"],
  ])("(%d, %d) on a 1280 × 720 screen: %s", (x, y, edge) => {
    expect(nearestEdge(x, y, 1280, 720)).toBe(edge);
  });
});

describe("cycling the focused task", () => {
  const ids = ["a", "b", "c"];
  it.each([
    ["a", 1, "b"],
    ["c", 1, "a"],
    ["a", -1, "c"],
    [null, 1, "a"],
    ["gone", -1, "c"],
  ] as const)("from %s by %d: %s", (focus, step, next) => {
    expect(cycleTask(ids, focus, step)).toBe(next);
  });
  it("a single task stays focused; no task gives none", () => {
    expect(cycleTask(["a"], "a", 1)).toBe("a");
    expect(cycleTask([], null, 1)).toBeNull();
  });
});
