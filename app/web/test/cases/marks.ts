// Selection pills and the theme and style marks on the test page.
import type { Driver, PageCase } from "./case";
import { eachCase } from "./case";

interface PillBox {
  x0: number;
  x1: number;
  shown: boolean;
}

const pill = (d: Driver): Promise<PillBox> =>
  d.$eval("#tabs > .slide-pill", (el) => {
    const s = (el as HTMLElement).style;
    const x0 = Number(/translate\(([-\d.]+)px/.exec(s.transform)![1]);
    return { x0, x1: x0 + parseFloat(s.width), shown: (el as HTMLElement).dataset.shown === "on" };
  });

const choose = (d: Driver, id: string | null) =>
  d.evaluate((chosen) => {
    for (const tab of document.querySelectorAll(".tab")) tab.classList.toggle("on", tab.id === chosen);
  }, id);

async function frame(d: Driver): Promise<void> {
  await d.clock.runFor(16);
}

export const PILL_CASES: PageCase[] = [
  {
    name: "the pill sits behind the chosen item from the start and copies its look",
    options: { clock: true },
    async run(d, expect) {
      const setup = await d.$eval("#tabs", (c) => ({
        first: c.firstElementChild!.className,
        pills: (c as HTMLElement).dataset.pills,
        look: (c as HTMLElement).dataset.pillLook,
        items: [...c.querySelectorAll(".pill-item")].length,
        background: getComputedStyle(c.firstElementChild!).backgroundColor,
        chosenOwn: getComputedStyle(c.querySelector(".tab.on")!).backgroundColor,
      }));
      expect(setup).toEqual({
        first: "slide-pill pill-chosen",
        pills: "on",
        look: "copy",
        items: 4,
        background: "rgb(231, 117, 80)",
        chosenOwn: "rgba(0, 0, 0, 0)",
      });
      expect(await pill(d)).toEqual({ x0: 0, x1: 100, shown: true });
    },
  },
  {
    name: "switching from the first to the fourth tab stretches right first, then pulls the left edge after",
    options: { clock: true },
    async run(d, expect) {
      await choose(d, "t4");
      const boxes: PillBox[] = [];
      for (let i = 0; i < 90; i++) {
        await frame(d);
        boxes.push(await pill(d));
      }
      const early = boxes[3];
      expect(early.x1 - 100).toBeGreaterThan(early.x0 - 0);
      expect(Math.max(...boxes.map((b) => b.x1 - b.x0))).toBeGreaterThan(150);
      expect(boxes.at(-1)).toEqual({ x0: 300, x1: 400, shown: true });
    },
  },
  {
    name: "items chosen twice within one frame get their own transitions back",
    options: { clock: true },
    async run(d, expect) {
      await d.$eval("#t2", (el) => ((el as HTMLElement).style.transition = "opacity 0.2s"));
      await frame(d);
      await choose(d, "t2");
      await choose(d, "t1");
      await frame(d);
      const transitions = await d.$$eval(".tab", (tabs) => tabs.map((t) => (t as HTMLElement).style.transition));
      expect(transitions).toEqual(["", "opacity 0.2s", "", ""]);
    },
  },
  {
    name: "with reduced motion the pill jumps, and without a chosen item it disappears",
    options: { clock: true, reducedMotion: true },
    async run(d, expect) {
      await choose(d, "t3");
      expect(await pill(d)).toEqual({ x0: 200, x1: 300, shown: true });
      await choose(d, null);
      expect((await pill(d)).shown).toBe(false);
    },
  },
  {
    name: "a container that lays its items out again keeps its pill behind the chosen one",
    options: { clock: true },
    async run(d, expect) {
      await d.$eval("#tabs", (c) => c.replaceChildren(...[...c.querySelectorAll(".tab")].reverse()));
      await frame(d);
      expect(await d.$eval("#tabs", (c) => c.firstElementChild!.className)).toBe("slide-pill pill-chosen");
      // The first tab, still chosen, is now the fourth.
      for (let i = 0; i < 60; i++) await frame(d);
      expect(await pill(d)).toEqual({ x0: 300, x1: 400, shown: true });
    },
  },
  {
    name: "without a chosen item the pill shrinks to its centre before it disappears",
    options: { clock: true },
    async run(d, expect) {
      await choose(d, null);
      await frame(d);
      const shrinking = await pill(d);
      expect(shrinking.shown).toBe(true);
      expect(shrinking.x1 - shrinking.x0).toBeLessThan(100);
      for (let i = 0; i < 60; i++) await frame(d);
      expect(await pill(d)).toMatchObject({ shown: false });
    },
  },
];

const root = (d: Driver) =>
  d.evaluate(() => {
    const r = document.documentElement;
    return {
      theme: r.dataset.theme,
      style: r.dataset.style,
      liquid: r.dataset.liquid,
      glass: r.dataset.glass,
      lift: r.style.getPropertyValue("--glass-lift"),
      base: r.style.getPropertyValue("--base"),
      scheme: r.style.getPropertyValue("color-scheme"),
      palette: window.engine.activePalette.base,
    };
  });

export const THEME_MARK_CASES: PageCase[] = [
  {
    name: "an unknown theme applies claude and the default custom theme sets no inline properties",
    async run(d, expect) {
      await d.evaluate(() => window.engine.apply_theme("blue", { name: "x", base: "#e77550", ink: "#2A130B" }));
      expect(await root(d)).toMatchObject({ theme: "claude", base: "", scheme: "", palette: "#E77550" });
      expect(await d.evaluate(() => document.documentElement.getAttribute("style"))).toBeNull();
    },
  },
  {
    name: "custom colours go inline and the next theme takes them away",
    async run(d, expect) {
      await d.evaluate(() => window.engine.apply_theme("claude", { base: "#101010", ink: "#F2F2F2" }));
      expect(await root(d)).toMatchObject({ theme: "claude", base: "#101010", scheme: "dark", palette: "#101010" });
      await d.evaluate(() => window.engine.apply_theme("dark", { base: "#101010", ink: "#F2F2F2" }));
      expect(await root(d)).toMatchObject({ theme: "dark", base: "", scheme: "", palette: "#151515" });
    },
  },
  {
    name: "the style marks, with the lift clamped and defaults for unknown values",
    async run(d, expect) {
      await d.evaluate(() => window.engine.apply_ui_style("liquid", "bogus", 3));
      expect(await root(d)).toMatchObject({ style: "glass", liquid: "on", glass: "medium", lift: "1" });
      await d.evaluate(() => {
        document.getElementById("list")!.dataset.blur = "on";
        window.engine.apply_ui_style("paper", "frosted", undefined);
      });
      // A change of an existing style runs inside a view transition.
      await d.waitFor(() => document.documentElement.dataset.style === "neumorphism", 5000);
      expect(await root(d)).toMatchObject({ liquid: undefined, glass: "frosted", lift: "0.5" });
      expect(await d.$eval("#list", (el) => (el as HTMLElement).dataset.blur)).toBeUndefined();
    },
  },
  ...eachCase<[string[], { style: string; liquid?: string }]>(
    [
      [["neumorphism", "glass", "neumorphism"], { style: "neumorphism", liquid: undefined }],
      [["liquid", "neumorphism", "liquid"], { style: "glass", liquid: "on" }],
      [["glass", "neumorphism", "liquid"], { style: "glass", liquid: "on" }],
    ],
    "of the styles %j applied in quick succession the last wins",
    {},
    async (d, expect, styles, marks) => {
      const after = await d.evaluate(async (list) => {
        const updates: Promise<unknown>[] = [];
        const doc = document as Document & { startViewTransition(update: () => void): { updateCallbackDone: Promise<void> } };
        const start = doc.startViewTransition.bind(doc);
        doc.startViewTransition = (update) => {
          const t = start(update);
          updates.push(t.updateCallbackDone.catch(() => {}));
          return t;
        };
        for (const style of list) window.engine.apply_ui_style(style, "medium", 0.5);
        await Promise.all(updates);
        const r = document.documentElement;
        return { marks: { style: r.dataset.style, liquid: r.dataset.liquid }, transitions: updates.length };
      }, styles);
      expect(after.marks).toEqual(marks);
      // The later calls went through a view transition, not around it.
      expect(after.transitions).toBeGreaterThan(0);
    },
  ),
  {
    name: "with reduced motion the style changes at once",
    options: { reducedMotion: true },
    async run(d, expect) {
      const marks = await d.evaluate(() => {
        window.engine.apply_ui_style("glass", "light", 0.2);
        window.engine.apply_ui_style("liquid", "light", 0.2);
        return [document.documentElement.dataset.style, document.documentElement.dataset.liquid];
      });
      expect(marks).toEqual(["glass", "on"]);
    },
  },
];
