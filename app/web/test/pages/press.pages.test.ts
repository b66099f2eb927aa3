// Press feedback and hover effects on the test page.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openTestPage, useBrowser } from "./harness";

const browser = useBrowser();

interface AnimInfo {
  frames: { scale?: string; filter?: string; offset: number | null }[];
  duration: number;
  fill: string;
}

// The element's running animations with their keyframes and timing.
function animations(page: Page, selector: string): Promise<AnimInfo[]> {
  return page.$eval(selector, (el) =>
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

async function centre(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = (await page.locator(selector).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function pointAt(page: Page, selector: string): Promise<void> {
  const { x, y } = await centre(page, selector);
  await page.mouse.move(x, y);
}

const lastScale = (a: AnimInfo) => a.frames[a.frames.length - 1].scale;
const dataset = (page: Page, selector: string) => page.$eval(selector, (el) => ({ ...(el as HTMLElement).dataset }));

describe("press feedback", () => {
  test.each([
    ["#b24", "0.94"],
    ["#b200", "0.97"],
  ])("%s presses to %s in 100 ms and releases to its hover scale in 160 ms", async (selector, pressed) => {
    const { page, close } = await openTestPage(browser());
    await pointAt(page, selector);
    await page.mouse.down();
    const press = (await animations(page, selector)).find((a) => a.duration === 100)!;
    expect(press.frames.map((f) => f.scale)).toEqual(["1", pressed]);
    expect(press.fill).toBe("forwards");
    await page.mouse.up();
    const hoverScale = (await dataset(page, selector)).hoverScale;
    expect(Number(hoverScale)).toBeGreaterThan(1);
    const after = await animations(page, selector);
    expect(after.some((a) => a.duration === 100)).toBe(false);
    const release = after.find((a) => a.duration === 160)!;
    expect(Number(lastScale(release))).toBeCloseTo(Number(hoverScale), 4);
    await close();
  });

  test("a button shown scaled presses by its own size", async () => {
    const { page, close } = await openTestPage(browser());
    // A tab: no hover effect changes its scale meanwhile.
    await page.$eval("#t3", (el) => ((el as HTMLElement).style.scale = "1.25"));
    await pointAt(page, "#t3");
    await page.mouse.down();
    const press = (await animations(page, "#t3")).find((a) => a.duration === 100)!;
    // 100 px wide: 1 - 6 / 100, not 1 - 6 / 125 for the 125 px it shows.
    expect(press.frames.map((f) => f.scale)).toEqual(["1", "0.94"]);
    await page.mouse.up();
    await close();
  });

  test("a disabled button or one inside a switch does not press", async () => {
    const { page, close } = await openTestPage(browser());
    for (const selector of ["#b-disabled", "#b-switch"]) {
      await pointAt(page, selector);
      await page.mouse.down();
      expect((await animations(page, selector)).some((a) => a.duration === 100)).toBe(false);
      await page.mouse.up();
    }
    await close();
  });

  test("with reduced motion a plain press does not animate and a glow press still marks and unmarks", async () => {
    const { page, close } = await openTestPage(browser(), { reducedMotion: true, clock: true });
    await pointAt(page, "#b24");
    await page.mouse.down();
    await page.mouse.up();
    expect((await animations(page, "#b24")).filter((a) => a.duration === 100 || a.duration === 160)).toEqual([]);

    await page.evaluate(() => window.engine.apply_ui_style("liquid", "medium", 0.5));
    await pointAt(page, "#island-btn");
    await page.mouse.down();
    const pressed = await dataset(page, "#island-btn");
    expect(pressed.glow).toBe("press");
    expect((await animations(page, "#island-btn")).some((a) => a.duration === 300)).toBe(false);
    await page.mouse.up();
    // Released at once: the mark turns off 380 ms after the press.
    await page.clock.runFor(370);
    expect((await dataset(page, "#island-btn")).glow).toBe("press");
    await page.clock.runFor(20);
    expect((await dataset(page, "#island-btn")).glow).toBe("off");
    await close();
  });

  test("a second glow press soon after the first keeps its mark until its own release", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    await page.evaluate(() => window.engine.apply_ui_style("liquid", "medium", 0.5));
    await pointAt(page, "#island-btn");
    await page.mouse.down();
    await page.mouse.up();
    await page.clock.runFor(100);
    await page.mouse.down();
    // Past the first release's turn-off time, with the second press still held.
    await page.clock.runFor(400);
    expect((await dataset(page, "#island-btn")).glow).toBe("press");
    await page.mouse.up();
    await page.clock.runFor(390);
    expect((await dataset(page, "#island-btn")).glow).toBe("off");
    await close();
  });

  test("a glow press in the liquid island grows and bounces back to the hover scale", async () => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate(() => window.engine.apply_ui_style("liquid", "medium", 0.5));
    await pointAt(page, "#island-btn");
    await page.mouse.down();
    const grow = (await animations(page, "#island-btn")).find((a) => a.duration === 300)!;
    // 60 × 40 px: 1 + min(0.16, 10 / 60).
    expect(Number(lastScale(grow))).toBeCloseTo(1.16, 4);
    // Pressed at the middle of the 60 px button, in its own unscaled box.
    expect(parseFloat(await page.$eval("#island-btn", (el) => (el as HTMLElement).style.getPropertyValue("--hx")))).toBeCloseTo(30, 3);
    await page.mouse.up();
    const bounce = (await animations(page, "#island-btn")).find((a) => a.duration === 560)!;
    const hover = Number((await dataset(page, "#island-btn")).hoverScale);
    expect(bounce.frames.map((f) => f.offset)).toEqual([0, 0.25, 0.55, 0.8, 1]);
    expect(Number(bounce.frames[2].scale)).toBeCloseTo(hover - 0.05, 4);
    expect(Number(lastScale(bounce))).toBeCloseTo(hover, 4);
    await close();
  });
});

describe("hover effects", () => {
  test.each([
    ["medio", "#b24", 1],
    ["forte", "#b24", 1.5],
    ["forte", "#hover-card", 0.18],
  ])("pouso with strength %s on %s rests at 1 + 0.04 T with T = %s", async (hoverStrength, selector, T) => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate((s) => window.engine.apply_hover_settings({ hoverEffect: "pouso", hoverStrength: s }), hoverStrength);
    await pointAt(page, selector);
    const marks = await dataset(page, selector);
    expect(marks).toMatchObject({ glow: "on", hfx: "pouso" });
    expect(Number(marks.hoverScale)).toBeCloseTo(1 + 0.04 * T, 4);
    await close();
  });

  test("moving straight from one button onto the next leaves the first before entering the second", async () => {
    const { page, close } = await openTestPage(browser());
    await page.evaluate(() => {
      const log: string[] = [];
      (window as unknown as { marks: string[] }).marks = log;
      for (const id of ["b24", "b200"]) {
        new MutationObserver(() => log.push(`${id}:${document.getElementById(id)!.dataset.glow}`)).observe(document.getElementById(id)!, {
          attributes: true,
          attributeFilter: ["data-glow"],
        });
      }
    });
    await pointAt(page, "#b24");
    await pointAt(page, "#b200");
    const marks = await page.evaluate(() => (window as unknown as { marks: string[] }).marks);
    expect(marks).toEqual(["b24:on", "b24:off", "b200:on"]);
    await close();
  });

  test.each(["magnetico", "pouso", "elevar", "icone"])("with reduced motion %s acts as luz", async (hoverEffect) => {
    const { page, close } = await openTestPage(browser(), { reducedMotion: true });
    await page.evaluate((e) => window.engine.apply_hover_settings({ hoverEffect: e }), hoverEffect);
    await pointAt(page, "#b200");
    expect((await dataset(page, "#b200")).hfx).toBe("luz");
    const brighten = (await animations(page, "#b200")).find((a) => a.duration === 180)!;
    expect(brighten.frames.map((f) => f.filter)).toEqual(["brightness(1)", "brightness(1.08)"]);
    expect(await page.$$eval("#b200 *", (els) => els.flatMap((e) => e.getAnimations()).length)).toBe(0);
    await close();
  });

  test.each(["magnetico", "inclinacao"])("%s stops asking for frames once it rests under a still pointer, and follows again when it moves", async (hoverEffect) => {
    const { page, close } = await openTestPage(browser(), { clock: true, query: `hover=${hoverEffect}` });
    await page.evaluate(() => {
      const w = window as unknown as { asked: number };
      const ask = window.requestAnimationFrame.bind(window);
      w.asked = 0;
      window.requestAnimationFrame = (fn) => (w.asked++, ask(fn));
    });
    const asked = () => page.evaluate(() => (window as unknown as { asked: number }).asked);
    const box = (await page.locator("#b200").boundingBox())!;
    await page.mouse.move(box.x + box.width - 4, box.y + 4);
    await page.clock.runFor(3000);
    const rested = await asked();
    await page.clock.runFor(500);
    expect(await asked()).toBe(rested);
    expect(await animations(page, "#b200")).toHaveLength(1);
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.clock.runFor(100);
    expect(await asked()).toBeGreaterThan(rested + 2);
    await page.mouse.move(box.x - 50, box.y - 50);
    await page.clock.runFor(3000);
    expect(await animations(page, "#b200")).toEqual([]);
    await close();
  });

  test("on a touch-only device nothing is installed", async () => {
    const { page, close } = await openTestPage(browser(), { touch: true });
    expect(await page.evaluate(() => matchMedia("(hover: hover) and (pointer: fine)").matches)).toBe(false);
    await pointAt(page, "#b200");
    expect(await dataset(page, "#b200")).toEqual({});
    await close();
  });

  test("icone plays the icon's own motion and leaves the button still", async () => {
    const { page, close } = await openTestPage(browser(), { query: "hover=icone" });
    await pointAt(page, "#b-icon");
    expect(await animations(page, "#b-icon")).toEqual([]);
    const timing = await page.$eval("#b-icon svg", (el) => el.getAnimations().map((a) => Number((a.effect as KeyframeEffect).getTiming().duration)));
    expect(timing).toEqual([700]);
    await close();
  });

  test("the light follows the pointer and the page's setting marks the document", async () => {
    const { page, close } = await openTestPage(browser(), { clock: true });
    expect(await page.evaluate(() => document.documentElement.dataset.hoverLight)).toBe("on");
    await page.evaluate(() => window.engine.apply_hover_settings({ hoverEffect: "nenhum", hoverLight: false }));
    expect(await page.evaluate(() => document.documentElement.dataset.hoverLight)).toBe("off");
    const box = (await page.locator("#b200").boundingBox())!;
    await page.mouse.move(box.x + 10, box.y + 5);
    await page.mouse.move(box.x + 30, box.y + 12);
    await page.clock.runFor(20);
    const light = await page.$eval("#b200", (el) => ["--hx", "--hy"].map((p) => parseFloat((el as HTMLElement).style.getPropertyValue(p))));
    expect(light[0]).toBeCloseTo(30, 3);
    expect(light[1]).toBeCloseTo(12, 3);
    await close();
  });
});
