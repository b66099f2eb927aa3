// The liquid glass renderer drawn in the engine at hand, pixel by pixel: the
// picture's byte order, the shape limit, docked sides, mirrored sampling and
// a fixed scene whose samples both engines must give.
import { eachCase, type PageCase } from "./case";
import type { glassLab as Lab, LabDraw } from "../page/glass-lab";
import SAMPLES from "./liquid_samples.json";

declare global {
  interface Window {
    glassLab: typeof Lab;
  }
}

// Glass that only passes the picture through: no lens, light, tint or shadow.
export const FLAT = {
  depth: 0,
  dispersion: 0,
  rim: 0,
  rimBack: 0,
  sheen: 0,
  glint: 0,
  shadow: 0,
  tint: 0,
  adaptiveTint: 0,
  frost: 0,
  adaptiveFrost: 0,
  vibrancy: 1,
};

// The fixed scene: a panel and a control over a checker picture, the apple preset.
export const FIXED_SCENE: LabDraw = {
  width: 240,
  height: 160,
  picture: { w: 240, h: 160, pattern: "checker" },
  shapes: [
    { x: 20, y: 16, w: 200, h: 120, r: 24 },
    { x: 60, y: 56, w: 120, h: 40, r: 20, kind: "control" },
  ],
  scene: { tint: [0.91, 0.46, 0.31], lightText: false },
};

// Where the fixed scene is sampled: rims, bezels, flat glass, the control, the shadow and outside.
export const SAMPLE_POINTS: [number, number][] = [
  [21, 70],
  [30, 30],
  [120, 18],
  [120, 40],
  [200, 120],
  [219, 76],
  [62, 76],
  [120, 76],
  [178, 60],
  [120, 140],
  [120, 150],
  [5, 5],
];

export const SAMPLE_TOLERANCE = 12;

export const LIQUID_CASES: PageCase[] = [
  ...eachCase<[string, boolean, number[]]>(
    [
      ["flags 0 keeps the bytes", false, [200, 60, 20, 255]],
      ["flags 1 swaps red and blue back", true, [20, 60, 200, 255]],
    ],
    "a picture with %s",
    {},
    async (d, expect, _name, bgra, want) => {
      const got = await d.evaluate(
        (b) => {
          const r = window.glassLab.draw({
            width: 120,
            height: 80,
            picture: { w: 120, h: 80, pattern: "solid", color: [200, 60, 20], bgra: b },
            shapes: [{ x: 10, y: 10, w: 100, h: 60, r: 12 }],
            tokens: { depth: 0, dispersion: 0, rim: 0, rimBack: 0, sheen: 0, glint: 0, shadow: 0, tint: 0, adaptiveTint: 0, frost: 0, adaptiveFrost: 0, vibrancy: 1 },
          });
          return window.glassLab.pixel(r, 60, 40);
        },
        bgra,
      );
      got.forEach((v, i) => expect(Math.abs(v - want[i]), `${got} against ${want}`).toBeLessThan(3));
    },
  ),
  {
    name: "of 25 shapes the 25th is not drawn, shells before controls",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const controls = Array.from({ length: 24 }, (_, k) => ({ x: 6 + 24 * k, y: 10, w: 14, h: 14, r: 4, kind: "control" as const }));
        const r = window.glassLab.draw({
          width: 600,
          height: 80,
          picture: { w: 600, h: 80, pattern: "solid" },
          shapes: [...controls, { x: 20, y: 44, w: 60, h: 24, r: 8 }],
          tokens: { shadow: 0 },
        });
        return { controls: controls.map((c) => window.glassLab.pixel(r, c.x + 7, c.y + 7)[3]), shell: window.glassLab.pixel(r, 50, 56)[3] };
      });
      expect(got.shell).toBe(255);
      expect(got.controls.slice(0, 23).every((a) => a === 255)).toBe(true);
      expect(got.controls[23]).toBe(0);
    },
  },
  {
    name: "a shape flush left with square left corners has no rim on its left side; one set in has",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const look = (x: number) => {
          const r = window.glassLab.draw({
            width: 300,
            height: 140,
            picture: { w: 300, h: 140, pattern: "solid", color: [100, 100, 100] },
            shapes: [{ x, y: 20, w: 200, h: 100, r: [0, 22, 22, 0] }],
            tokens: { depth: 0, dispersion: 0, rim: 1, rimWidth: 3, rimBack: 1, sheen: 0, glint: 0, shadow: 0, tint: 0, adaptiveTint: 0, frost: 0, adaptiveFrost: 0 },
          });
          return { edge: window.glassLab.pixel(r, x, 70)[0], middle: window.glassLab.pixel(r, x + 100, 70)[0] };
        };
        return { flush: look(0), inset: look(20) };
      });
      expect(Math.abs(got.flush.edge - got.flush.middle), JSON.stringify(got)).toBeLessThan(3);
      expect(got.inset.edge - got.inset.middle, JSON.stringify(got)).toBeGreaterThan(40);
    },
  },
  {
    name: "a shape past the picture's edge samples it mirrored back in, not its edge stretched",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const r = window.glassLab.draw({
          width: 200,
          height: 60,
          picture: { w: 100, h: 60, pattern: "gradient" },
          place: { x: 0, y: 0, w: 100, h: 60 },
          shapes: [{ x: 50, y: 10, w: 100, h: 40, r: 0 }],
          tokens: { depth: 0, dispersion: 0, rim: 0, rimBack: 0, sheen: 0, glint: 0, shadow: 0, tint: 0, adaptiveTint: 0, frost: 0, adaptiveFrost: 0, vibrancy: 1 },
        });
        return [70, 120, 140].map((x) => window.glassLab.pixel(r, x, 30)[0]);
      });
      // The gradient's red is 255 x / 99 at picture column x; 120 mirrors to 79, 140 to 59.
      const want = [70, 79, 59].map((x) => (255 * (x + 0.5)) / 99);
      got.forEach((v, i) => expect(Math.abs(v - want[i]), `${got} against ${want}`).toBeLessThan(7));
    },
  },
  {
    name: "a shape melted into another keeps its own thinner lens away from the bridge, as drawn alone",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const drop = { x: 250, y: 70, w: 40, h: 40, r: 20, lens: 0.3 };
        const look = (joined: boolean) => {
          const host = { x: 20, y: 40, w: 200, h: 100, r: 24 };
          const r = window.glassLab.draw({
            width: 320,
            height: 180,
            picture: { w: 320, h: 180, pattern: "checker" },
            shapes: joined ? [host, { ...drop, join: 0, melt: 30 }] : [host, drop],
            tokens: { dispersion: 0, rim: 0, rimBack: 0, sheen: 0, glint: 0, shadow: 0, tint: 0, adaptiveTint: 0, frost: 0, adaptiveFrost: 0, vibrancy: 1 },
          });
          return points.map(([x, y]) => window.glassLab.pixel(r, x, y));
        };
        // Its far side, top and bottom, 1 to 6 px in, and its middle.
        const points = [[270, 90], ...[1, 2, 3, 4, 5, 6].flatMap((k) => [[290 - k, 90], [270, 70 + k], [270, 110 - k]])];
        const flat = window.glassLab.picture(320, 180, "checker");
        const picture = points.map(([x, y]) => [...flat.subarray((y * 320 + x) * 4, (y * 320 + x) * 4 + 3)]);
        return { joined: look(true), alone: look(false), picture };
      });
      got.joined.forEach((px, i) => px.forEach((v, c) => expect(Math.abs(v - got.alone[i][c]), `sample ${i}: ${px} against ${got.alone[i]}`).toBeLessThan(4)));
      // The droplet's lens does bend the picture there, so the comparison means something.
      const bent = got.alone.filter((px, i) => px.slice(0, 3).some((v, c) => Math.abs(v - got.picture[i][c]) > 20));
      expect(bent.length, JSON.stringify(got)).toBeGreaterThan(1);
    },
  },
  {
    name: "the fixed scene of a panel and a control gives the stored samples",
    async run(d, expect) {
      const got = await d.evaluate(
        ([scene, points]) => {
          const r = window.glassLab.draw(scene);
          return points.map(([x, y]) => window.glassLab.pixel(r, x, y));
        },
        [FIXED_SCENE, SAMPLE_POINTS] as const,
      );
      const want = SAMPLES as number[][];
      expect(got.length).toBe(want.length);
      got.forEach((px, i) => px.forEach((v, c) => expect(Math.abs(v - want[i][c]), `sample ${i}: ${px} against ${want[i]}`).toBeLessThan(SAMPLE_TOLERANCE + 1)));
    },
  },
];
