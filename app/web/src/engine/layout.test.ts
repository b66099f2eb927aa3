import { afterEach, describe, expect, test } from "vitest";
import {
  botCanvas,
  botPlacement,
  cardWash,
  centerGroup,
  dockPosition,
  edgeRadii,
  floatRadii,
  islandSize,
  lastTabFor,
  railHeight,
  setRailRows,
  tabOf,
} from "./layout";

afterEach(() => {
  setRailRows(5);
});

describe("islandSize", () => {
  test.each([
    ["hidden", "overview", "top", false, false, { w: 64, h: 0 }],
    ["hidden", "overview", "bottom", false, false, { w: 64, h: 0 }],
    ["hidden", "overview", "left", false, false, { w: 0, h: 52 }],
    ["hidden", "overview", "right", false, false, { w: 0, h: 52 }],
    ["compact", "overview", "top", false, false, { w: 64, h: 52 }],
    ["compact", "overview", "top", true, false, { w: 108, h: 52 }],
    ["compact", "overview", "top", true, true, { w: 136, h: 88 }],
    ["expanded", "greeting", "top", false, false, { w: 640, h: 150 }],
    ["expanded", "whatsapp", "top", false, false, { w: 932, h: 400 }],
  ] as const)("%s %s on the %s edge (others %s, stage %s)", (mode, view, edge, others, stage, size) => {
    expect(islandSize(mode, view, edge, others, stage)).toEqual(size);
  });

  test("the expanded island stays 932 × 400 with up to 7 rail rows", () => {
    for (const n of [1, 5, 7]) {
      setRailRows(n);
      expect(islandSize("expanded", "overview")).toEqual({ w: 932, h: 400 });
    }
  });

  test.each([
    [1, 54],
    [5, 224],
    [7, 309],
  ])("rail height of %s rows is %s", (n, h) => {
    expect(railHeight(n)).toBe(h);
  });

  test("setRailRows tells whether the count changed and keeps at most 7", () => {
    expect(setRailRows(5)).toBe(false);
    expect(setRailRows(9)).toBe(true);
    expect(railHeight()).toBe(309);
    expect(setRailRows(7)).toBe(false);
  });
});

describe("botPlacement", () => {
  test.each([
    ["hidden, invisible", ["hidden", "overview", 0], { cx: 32, cy: 26, diameter: 6, opacity: 0 }],
    ["compact", ["compact", "overview", 52], { cx: 32, cy: 26, diameter: 30, opacity: 1 }],
    ["staged", ["compact", "overview", 88, 0, true], { cx: 68, cy: 42, diameter: 58, opacity: 1 }],
    ["a row with a fixed y", ["expanded", "lock", 400], { cx: 420, cy: 104, diameter: 84, opacity: 1 }],
    ["centred in the height", ["expanded", "claude", 358], { cx: 66, cy: 183, diameter: 62, opacity: 1 }],
    ["resting in the overview", ["expanded", "overview", 224, 0, false, true, 250], { cx: 250, cy: 116, diameter: 76, opacity: 1 }],
    ["resting elsewhere keeps the row", ["expanded", "empty", 224, 0, false, true, 250], { cx: 70, cy: 116, diameter: 62, opacity: 1 }],
    ["uploading at half way", ["expanded", "uploading", 224, 0.5], { cx: 299, cy: 110, diameter: 20, opacity: 1 }],
    ["a given x for finished", ["expanded", "finished", 358, 0, false, false, 236, 500], { cx: 500, cy: 183, diameter: 62, opacity: 1 }],
    ["the notice x for wamsg", ["expanded", "wamsg", 224, 0, false, false, 236, null, null, null, 400], { cx: 400, cy: 116, diameter: 56, opacity: 1 }],
    ["an unknown view as the overview", ["expanded", "nowhere", 224], { cx: 68, cy: 116, diameter: 58, opacity: 1 }],
  ] as const)("%s", (_, args, placement) => {
    expect((botPlacement as (...a: unknown[]) => unknown)(...args)).toEqual(placement);
  });

  test("the mascot canvas leaves room for arms and particles", () => {
    expect(botCanvas(30)).toEqual({ w: 138, h: 130, drawW: 138, drawH: 90 });
  });
});

describe("docking", () => {
  test.each([
    ["top", 0, 300, 52, { x: 16, y: 0 }],
    ["top", 1, 300, 52, { x: 1604, y: 0 }],
    ["top", 0.5, 300, 52, { x: 810, y: 0 }],
    ["top", 0.3, 1900, 52, { x: 10, y: 0 }],
    ["bottom", 1, 300, 52, { x: 1604, y: 1028 }],
    ["left", 0, 52, 300, { x: 0, y: 16 }],
    ["right", 1, 52, 300, { x: 1868, y: 764 }],
  ] as const)("%s at %s, %s × %s", (edge, pos, w, h, at) => {
    expect(dockPosition(edge, pos, w, h, 1920, 1080)).toEqual(at);
  });

  test.each([
    ["top", "0px 0px 16px 16px"],
    ["bottom", "16px 16px 0px 0px"],
    ["left", "0px 16px 16px 0px"],
    ["right", "16px 0px 0px 16px"],
  ] as const)("edgeRadii squares the %s side", (edge, css) => {
    expect(edgeRadii(edge, 16)).toBe(css);
  });

  test("floatRadii rounds into a pill as the island floats", () => {
    expect(floatRadii("top", 16, 1, 60, 60)).toBe("30px 30px 30px 30px");
    expect(floatRadii("top", 16, 0.001, 60, 60)).toBe(edgeRadii("top", 16));
    expect(floatRadii("left", 16, 0.5, 60, 60)).toBe("15px 23px 23px 15px");
  });

  test("centerGroup centres the mascot and the text side by side", () => {
    expect(centerGroup(640, 300, 76, 26)).toEqual({ bot: 167, text: 221 });
    expect(centerGroup(100, 300, 76)).toEqual({ bot: 48, text: 96 });
  });
});

describe("tabs and colours", () => {
  test.each([
    ["inbox", "overview", "inbox"],
    ["approval", "news", "news"],
    ["approval", null, null],
  ])("tabOf(%s, %s) = %s", (view, fallback, tab) => {
    expect(tabOf(view, fallback)).toBe(tab);
  });

  test.each([
    ["overview", "calendar", "calendar"],
    ["empty", "notes", "notes"],
    ["overview", "empty", "overview"],
    ["overview", null, "overview"],
    ["news", "calendar", "news"],
    ["approval", "calendar", "calendar"],
  ])("lastTabFor(%s, %s) = %s", (view, last, tab) => {
    expect(lastTabFor(view, last)).toBe(tab);
  });

  test("card washes by tone, transparent otherwise", () => {
    expect([cardWash("amber"), cardWash("soft"), cardWash("purple"), cardWash("toString")]).toEqual([
      "rgba(245, 165, 36, 0.42)",
      "rgba(255, 255, 255, 0.08)",
      "transparent",
      "transparent",
    ]);
  });
});
