// Press feedback and hover effects on the test page.
import { eachCase, pointAt, type Driver, type PageCase } from "./case";

interface AnimInfo {
  frames: { scale?: string; filter?: string; offset: number | null }[];
  duration: number;
  fill: string;
}

// The element's running animations with their keyframes and timing.
function animations(d: Driver, selector: string): Promise<AnimInfo[]> {
  return d.$eval(selector, (el) =>
    el.getAnimations().map((a) => {
      const effect = a.effect as KeyframeEffect;
      const timing = effect.getTiming();
      return {
        frames: effect.getKeyframes().map((k) => ({ scale: k.scale as string, filter: k.filter as string, offset: k.computedOffset as number })),
        duration: Number(timing.duration),
        fill: String(timing.fill),
      };
    }),
  );
}

// Animations made from here on wait at their start: a release lasts 160 ms,
// less than a loaded machine may take to read it back.
function holdNewAnimations(d: Driver): Promise<void> {
  return d.evaluate(() => {
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (this: Element, ...args: Parameters<Element["animate"]>) {
      const animation = animate.apply(this, args);
      animation.pause();
      return animation;
    };
  });
}

const lastScale = (a: AnimInfo) => a.frames[a.frames.length - 1].scale;
const dataset = (d: Driver, selector: string) => d.$eval(selector, (el) => ({ ...(el as HTMLElement).dataset }));

export const PRESS_CASES: PageCase[] = [
  ...eachCase<[string, string]>(
    [
      ["#b24", "0.94"],
      ["#b200", "0.97"],
    ],
    "%s presses to %s in 100 ms and releases to its hover scale in 160 ms",
    {},
    async (d, expect, selector, pressed) => {
      await pointAt(d, selector);
      await d.mouse.down();
      const press = (await animations(d, selector)).find((a) => a.duration === 100)!;
      expect(press.frames.map((f) => f.scale)).toEqual(["1", pressed]);
      expect(press.fill).toBe("forwards");
      await holdNewAnimations(d);
      await d.mouse.up();
      const hoverScale = (await dataset(d, selector)).hoverScale;
      expect(Number(hoverScale)).toBeGreaterThan(1);
      const after = await animations(d, selector);
      expect(after.some((a) => a.duration === 100)).toBe(false);
      const release = after.find((a) => a.duration === 160)!;
      expect(Number(lastScale(release))).toBeCloseTo(Number(hoverScale), 4);
    },
  ),
  {
    name: "a button shown scaled presses by its own size",
    async run(d, expect) {
      // A tab: no hover effect changes its scale meanwhile.
      await d.$eval("#t3", (el) => ((el as HTMLElement).style.scale = "1.25"));
      await pointAt(d, "#t3");
      await d.mouse.down();
      const press = (await animations(d, "#t3")).find((a) => a.duration === 100)!;
      // 100 px wide: 1 - 6 / 100, not 1 - 6 / 125 for the 125 px it shows.
      expect(press.frames.map((f) => f.scale)).toEqual(["1", "0.94"]);
      await d.mouse.up();
    },
  },
  {
    name: "a disabled button or one inside a switch does not press",
    async run(d, expect) {
      for (const selector of ["#b-disabled", "#b-switch"]) {
        await pointAt(d, selector);
        await d.mouse.down();
        expect((await animations(d, selector)).some((a) => a.duration === 100)).toBe(false);
        await d.mouse.up();
      }
    },
  },
  {
    name: "with reduced motion a plain press does not animate and a glow press still marks and unmarks",
    options: { reducedMotion: true, clock: true },
    async run(d, expect) {
      await pointAt(d, "#b24");
      await d.mouse.down();
      await d.mouse.up();
      expect((await animations(d, "#b24")).filter((a) => a.duration === 100 || a.duration === 160)).toEqual([]);

      await d.evaluate(() => window.engine.apply_ui_style("liquid", "medium", 0.5));
      await pointAt(d, "#island-btn");
      await d.mouse.down();
      const pressed = await dataset(d, "#island-btn");
      expect(pressed.glow).toBe("press");
      expect((await animations(d, "#island-btn")).some((a) => a.duration === 300)).toBe(false);
      await d.mouse.up();
      // Released at once: the mark turns off 380 ms after the press.
      await d.clock.runFor(370);
      expect((await dataset(d, "#island-btn")).glow).toBe("press");
      await d.clock.runFor(20);
      expect((await dataset(d, "#island-btn")).glow).toBe("off");
    },
  },
  {
    name: "a second glow press soon after the first keeps its mark until its own release",
    options: { clock: true },
    async run(d, expect) {
      await d.evaluate(() => window.engine.apply_ui_style("liquid", "medium", 0.5));
      await pointAt(d, "#island-btn");
      await d.mouse.down();
      await d.mouse.up();
      await d.clock.runFor(100);
      await d.mouse.down();
      // Past the first release's turn-off time, with the second press still held.
      await d.clock.runFor(400);
      expect((await dataset(d, "#island-btn")).glow).toBe("press");
      await d.mouse.up();
      await d.clock.runFor(390);
      expect((await dataset(d, "#island-btn")).glow).toBe("off");
    },
  },
  {
    name: "a glow press in the liquid island grows and bounces back to the hover scale",
    async run(d, expect) {
      await d.evaluate(() => window.engine.apply_ui_style("liquid", "medium", 0.5));
      await pointAt(d, "#island-btn");
      await d.mouse.down();
      const grow = (await animations(d, "#island-btn")).find((a) => a.duration === 300)!;
      // 60 × 40 px: 1 + min(0.16, 10 / 60).
      expect(Number(lastScale(grow))).toBeCloseTo(1.16, 4);
      // Pressed at the middle of the 60 px button, in its own unscaled box.
      expect(parseFloat(await d.$eval("#island-btn", (el) => (el as HTMLElement).style.getPropertyValue("--hx")))).toBeCloseTo(30, 3);
      await holdNewAnimations(d);
      await d.mouse.up();
      const bounce = (await animations(d, "#island-btn")).find((a) => a.duration === 560)!;
      const hover = Number((await dataset(d, "#island-btn")).hoverScale);
      expect(bounce.frames.map((f) => f.offset)).toEqual([0, 0.25, 0.55, 0.8, 1]);
      expect(Number(bounce.frames[2].scale)).toBeCloseTo(hover - 0.05, 4);
      expect(Number(lastScale(bounce))).toBeCloseTo(hover, 4);
    },
  },
];

export const HOVER_CASES: PageCase[] = [
  ...eachCase<[string, string, number]>(
    [
      ["medio", "#b24", 1],
      ["forte", "#b24", 1.5],
      ["forte", "#hover-card", 0.18],
    ],
    "pouso with strength %s on %s rests at 1 + 0.04 T with T = %s",
    {},
    async (d, expect, hoverStrength, selector, T) => {
      await d.evaluate((s) => window.engine.apply_hover_settings({ hoverEffect: "pouso", hoverStrength: s }), hoverStrength);
      await pointAt(d, selector);
      const marks = await dataset(d, selector);
      expect(marks).toMatchObject({ glow: "on", hfx: "pouso" });
      expect(Number(marks.hoverScale)).toBeCloseTo(1 + 0.04 * T, 4);
    },
  ),
  {
    name: "moving straight from one button onto the next leaves the first before entering the second",
    async run(d, expect) {
      await d.evaluate(() => {
        const log: string[] = [];
        (window as unknown as { marks: string[] }).marks = log;
        for (const id of ["b24", "b200"]) {
          new MutationObserver(() => log.push(`${id}:${document.getElementById(id)!.dataset.glow}`)).observe(document.getElementById(id)!, {
            attributes: true,
            attributeFilter: ["data-glow"],
          });
        }
      });
      await pointAt(d, "#b24");
      await pointAt(d, "#b200");
      const marks = await d.evaluate(() => (window as unknown as { marks: string[] }).marks);
      expect(marks).toEqual(["b24:on", "b24:off", "b200:on"]);
    },
  },
  ...eachCase(
    ["magnetico", "pouso", "elevar", "icone"].map((e): [string] => [e]),
    "with reduced motion %s acts as luz",
    { reducedMotion: true },
    async (d, expect, hoverEffect) => {
      await d.evaluate((e) => window.engine.apply_hover_settings({ hoverEffect: e }), hoverEffect);
      await pointAt(d, "#b200");
      expect((await dataset(d, "#b200")).hfx).toBe("luz");
      const brighten = (await animations(d, "#b200")).find((a) => a.duration === 180)!;
      expect(brighten.frames.map((f) => f.filter)).toEqual(["brightness(1)", "brightness(1.08)"]);
      expect(await d.$$eval("#b200 *", (els) => els.flatMap((e) => e.getAnimations()).length)).toBe(0);
    },
  ),
  ...eachCase(
    ["magnetico", "inclinacao"].map((e): [string] => [e]),
    "%s stops asking for frames once it rests under a still pointer, and follows again when it moves",
    (hover) => ({ clock: true, hover }),
    async (d, expect) => {
      await d.evaluate(() => {
        const w = window as unknown as { asked: number };
        const ask = window.requestAnimationFrame.bind(window);
        w.asked = 0;
        window.requestAnimationFrame = (fn) => (w.asked++, ask(fn));
      });
      const asked = () => d.evaluate(() => (window as unknown as { asked: number }).asked);
      const box = await d.box("#b200");
      await d.mouse.move(box.x + box.width - 4, box.y + 4);
      await d.clock.runFor(3000);
      const rested = await asked();
      await d.clock.runFor(500);
      expect(await asked()).toBe(rested);
      expect(await animations(d, "#b200")).toHaveLength(1);
      await d.mouse.move(box.x + 4, box.y + box.height - 4);
      await d.clock.runFor(100);
      expect(await asked()).toBeGreaterThan(rested + 2);
      await d.mouse.move(box.x - 50, box.y - 50);
      await d.clock.runFor(3000);
      expect(await animations(d, "#b200")).toEqual([]);
    },
  ),
  {
    name: "on a touch-only device nothing is installed",
    options: { touch: true },
    async run(d, expect) {
      expect(await d.evaluate(() => matchMedia("(hover: hover) and (pointer: fine)").matches)).toBe(false);
      await pointAt(d, "#b200");
      expect(await dataset(d, "#b200")).toEqual({});
    },
  },
  {
    name: "icone plays the icon's own motion and leaves the button still",
    options: { hover: "icone" },
    async run(d, expect) {
      await pointAt(d, "#b-icon");
      expect(await animations(d, "#b-icon")).toEqual([]);
      const timing = await d.$eval("#b-icon svg", (el) => el.getAnimations().map((a) => Number((a.effect as KeyframeEffect).getTiming().duration)));
      expect(timing).toEqual([700]);
    },
  },
  {
    name: "the light follows the pointer and the page's setting marks the document",
    options: { clock: true },
    async run(d, expect) {
      expect(await d.evaluate(() => document.documentElement.dataset.hoverLight)).toBe("on");
      await d.evaluate(() => window.engine.apply_hover_settings({ hoverEffect: "nenhum", hoverLight: false }));
      expect(await d.evaluate(() => document.documentElement.dataset.hoverLight)).toBe("off");
      const box = await d.box("#b200");
      await d.mouse.move(box.x + 10, box.y + 5);
      await d.mouse.move(box.x + 30, box.y + 12);
      await d.clock.runFor(20);
      const light = await d.$eval("#b200", (el) => ["--hx", "--hy"].map((p) => parseFloat((el as HTMLElement).style.getPropertyValue(p))));
      expect(light[0]).toBeCloseTo(30, 3);
      expect(light[1]).toBeCloseTo(12, 3);
    },
  },
];
