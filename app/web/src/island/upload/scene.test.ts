import { describe, expect, it } from "vitest";
import { fades, sceneBox, sceneButtons } from "./scene";

describe("the scene's fades", () => {
  // A copy of 2.4 s: its end is at 5.65.
  it.each([
    ["entering the zone", 1.55, false, null, { zone: 1, dropText: 1, copyRow: 0, choose: 0 }],
    ["the drop text half gone", 2.1, false, null, { zone: 1, dropText: 0.5, copyRow: 0, choose: 0 }],
    ["the zone half gone", 2.45, false, null, { zone: 0.5, dropText: 0, copyRow: 0, choose: 0 }],
    ["the copy row coming", 3.05, false, null, { zone: 0, dropText: 0, copyRow: 0.5, choose: 0 }],
    ["the copy row going", 6.3, false, null, { zone: 0, dropText: 0, copyRow: 0.5, choose: 0 }],
    ["the choice half shown", 6.725, false, null, { zone: 0, dropText: 0, copyRow: 0, choose: 0.5 }],
    ["jammed", 8, true, null, { zone: 0, dropText: 0, copyRow: 0, choose: 0 }],
    ["leaving for 0.1 s", 8, false, 0.1, { zone: 0, dropText: 0, copyRow: 0, choose: 0.5 }],
    ["left", 8, false, 0.2, { zone: 0, dropText: 0, copyRow: 0, choose: 0 }],
  ] as const)("%s", (_name, n, jammed, leaving, want) => {
    const got = fades(n, 2.4, jammed, leaving);
    for (const [part, value] of Object.entries(want)) expect(got[part as keyof typeof got], part).toBeCloseTo(value, 6);
  });
});

describe("the scene's place", () => {
  it.each([
    // The open island 732 wide: the layer is the scene's width; wider islands centre it.
    [732, 200, { x: 46, y: 0, w: 640, h: 200 }, { x: 0, y: 11 }],
    [900, 220, { x: 46, y: 0, w: 808, h: 220 }, { x: 84, y: 21 }],
  ])("an island of %i × %i", (w, h, layer, scene) => {
    expect(sceneBox(w, h)).toEqual({ layer, scene });
  });

  it("lays out four buttons with WhatsApp ready, three without", () => {
    const at = (ready: boolean) => sceneButtons(ready).map((b) => [b.choice, b.x, b.y, b.w, b.h]);
    expect(at(true)).toEqual([
      ["ask", 204, 113, 96, 26],
      ["email", 306, 113, 96, 26],
      ["whatsapp", 408, 113, 96, 26],
      ["cancel", 510, 113, 96, 26],
    ]);
    expect(at(false)).toEqual([
      ["ask", 204, 113, 120, 26],
      ["email", 332, 113, 120, 26],
      ["cancel", 460, 113, 120, 26],
    ]);
  });
});
