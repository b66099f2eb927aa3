// The island's glass hand-over on the test page's stand-in island (glass-rig.ts),
// frame by frame with the case's own times: what is sent and when, the marks,
// the liquid style with and without drawing, the highlight and concentric corners.
import { eachCase, type PageCase } from "./case";
import type { Rig } from "../page/glass-rig";

declare global {
  interface Window {
    glassRig: (style?: { liquid?: boolean; fitted?: [number, number, number, number] }) => Rig;
  }
}

export const GLASS_CASES: PageCase[] = [
  ...eachCase<[string, string | null, unknown]>(
    [
      ["true", "on", true],
      ["false", null, false],
      ["of a failed call", null, null],
    ],
    "an open island is sent once still for 30 ms, two frames behind; the answer %s marks it %j",
    {},
    async (d, expect, _name, mark, answer) => {
      const got = await d.evaluate(async (a) => {
        const r = window.glassRig();
        r.state.answer = a;
        await r.frames(1);
        const first = r.now;
        await r.frames(10);
        const seen = { calls: r.calls.map((c) => ({ at: c.at - first, n: c.shapes.length })), mark: r.marks().island, waiting: r.glass.waiting };
        // Nothing new to send: no second call, whatever the answer was.
        await r.frames(10);
        return { ...seen, after: r.calls.length, shape: r.calls[0].shapes[0] };
      }, answer);
      // Still from the first frame: 30 ms is two frames; then two more in the queue.
      expect(got.calls).toEqual([{ at: 64, n: 1 }]);
      expect(got.shape).toEqual({ x: 100, y: 0, w: 600, h: 300, m: [1, 0, 0, 1, 0, 0], origin: [300, 150], radii: [0, 0, 22, 22] });
      expect(got.mark).toBe(mark);
      expect(got.waiting).toBe(false);
      expect(got.after).toBe(1);
    },
  ),
  {
    name: "the open island, once marked, follows a move at once and keeps its mark",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig();
        await r.frames(8);
        const before = r.calls.length;
        r.state.island = { x: 40, y: 0, w: 700, h: 320 };
        await r.frames(1);
        const moved = r.now;
        await r.frames(4);
        return { calls: r.calls.slice(before).map((c) => ({ at: c.at - moved, x: c.shapes[0].x })), mark: r.marks().island };
      });
      // Sent from the frame that saw it, two frames behind, without waiting to be still.
      expect(got).toEqual({ calls: [{ at: 32, x: 40 }], mark: "on" });
    },
  },
  {
    name: "collapsing fades the island for 600 ms while its shrinking shapes are sent, then its last shape for 80 ms, then the empty list",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig();
        await r.frames(8);
        const on = r.marks().island;
        const before = r.calls.length;
        r.state.mode = "compact";
        await r.frames(1);
        const fadeAt = r.now;
        const fading = r.marks().island;
        for (let i = 0; i < 20; i++) {
          r.state.island = { x: 100 + 10 * i, y: 0, w: 600 - 20 * i, h: 300 - 10 * i };
          await r.frames(1);
        }
        await r.frames(60);
        const calls = r.calls.slice(before).map((c) => ({ at: c.at - fadeAt, w: c.shapes.map((s) => s.w) }));
        return { on, fading, calls, after: r.marks().island };
      });
      expect(got.on).toBe("on");
      expect(got.fading).toBe("fading");
      const shrinking = got.calls.slice(0, -1);
      expect(shrinking.length).toBeGreaterThan(15);
      expect(shrinking.every((c, i) => c.w.length === 1 && (i === 0 || c.w[0] < shrinking[i - 1].w[0]))).toBe(true);
      // The fade ends on the first frame 600 ms in, the tail 80 ms after, and the queue adds two frames.
      expect(got.calls.at(-1)).toEqual({ at: 608 + 80 + 32, w: [] });
      expect(got.after).toBeNull();
    },
  },
  {
    name: "a mini isle gets no glass for 460 ms after it shows, then is sent once still for 30 ms",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig();
        await r.frames(8);
        r.isle.style.borderRadius = "12px 12px";
        r.state.isle = { x: 10, y: 320, w: 120, h: 40 };
        await r.frames(1);
        const shown = r.now;
        await r.frames(40);
        const sent = r.calls.find((c) => c.shapes.length === 2)!;
        return { at: sent.at - shown, shape: sent.shapes[1], mark: r.marks().isle };
      });
      // The look on the first frame 460 ms in (464), still 30 ms later (496), two frames in the queue.
      expect(got.at).toBe(464 + 32 + 32);
      expect(got.shape).toEqual({ x: 10, y: 320, w: 120, h: 40, m: [1, 0, 0, 1, 0, 0], origin: [60, 20], radii: [12, 12, 12, 12] });
      expect(got.mark).toBe("on");
    },
  },
  {
    name: "glass no longer wanted (a file picker open) sends the empty list once and takes the marks away",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig();
        await r.frames(8);
        const on = r.marks().island;
        const before = r.calls.length;
        r.state.filePicking = true;
        await r.frames(5);
        return { on, calls: r.calls.slice(before).map((c) => c.shapes), mark: r.marks().island, panes: r.glass.glassPanes.size };
      });
      expect(got).toEqual({ on: "on", calls: [[]], mark: null, panes: 0 });
    },
  },
  ...eachCase<[string, boolean, { fallback: unknown[]; sent: number; mark: string | null }]>(
    [
      ["that cannot draw puts every surface in its fallback, which keeps the native backdrop", true, { fallback: ["on", undefined], sent: 1, mark: "on" }],
      ["that draws gives the native backdrop to none of its surfaces", false, { fallback: [undefined, undefined], sent: 0, mark: null }],
    ],
    "the liquid style %s",
    {},
    async (d, expect, _name, broken, want) => {
      const got = await d.evaluate(async (b) => {
        const r = window.glassRig({ liquid: true });
        if (b) r.liquid.toggleBroken();
        r.glass.pointer(150, 40);
        await r.frames(8);
        return {
          fallback: [r.island.dataset.liquidFallback, r.isle.dataset.liquidFallback],
          surfaces: r.liquid.surfaces.map((s) => ({ id: s.element.id, r: s.shape.r })),
          mouse: r.liquid.mouse,
          sent: r.calls.at(-1)?.shapes.length ?? 0,
          mark: r.marks().island,
        };
      }, broken);
      expect(got).toEqual({ ...want, surfaces: [{ id: "glass-island", r: [0, 0, 22, 22] }], mouse: { x: 150, y: 40 } });
    },
  ),
  {
    name: "the liquid style takes the surfaces and the pointer relative to the window once it is fitted to the island",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig({ liquid: true, fitted: [80, 0, 700, 400] });
        r.state.isle = { x: 720, y: 10, w: 40, h: 30 };
        r.glass.pointer(150, 40);
        await r.frames(40);
        return { surfaces: r.liquid.surfaces.map((s) => [s.element.id, s.shape.x, s.shape.y]), mouse: r.liquid.mouse };
      });
      expect(got).toEqual({
        surfaces: [
          ["glass-island", 20, 0],
          ["glass-isle", 640, 10],
        ],
        mouse: { x: 70, y: 40 },
      });
    },
  },
  {
    name: "under a drawn liquid picture the island's gradient fill goes; in fallback it stays",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const style = document.createElement("style");
        style.textContent = "#island { background: linear-gradient(145deg, #f3875f, #d9653f); }";
        const island = document.createElement("div");
        island.id = "island";
        document.head.append(style);
        document.body.append(island);
        const root = document.documentElement;
        const fill = () => getComputedStyle(island).backgroundImage !== "none";
        root.dataset.liquid = "on";
        const before = fill();
        root.dataset.liquidPicture = "on";
        const drawn = fill();
        island.setAttribute("data-liquid-fallback", "on");
        return { before, drawn, fallback: fill() };
      });
      expect(got).toEqual({ before: true, drawn: false, fallback: true });
    },
  },
  {
    name: "the glass style's fill: the gradient while solid, the base colour at 55 % over a backdrop, the base colour while fading back",
    async run(d, expect) {
      const got = await d.evaluate(() => {
        const style = document.createElement("style");
        style.textContent = "#island { --base: #e77550; background: linear-gradient(145deg, #f3875f, #d9653f); }";
        const island = document.createElement("div");
        island.id = "island";
        // The end of each fade, not its way.
        island.style.transition = "none";
        document.head.append(style);
        document.body.append(island);
        document.documentElement.dataset.style = "glass";
        // [r, g, b] in 0 to 255 and the alpha, from either engine's way of writing a colour.
        const fill = () => {
          const cs = getComputedStyle(island);
          const text = cs.backgroundColor;
          const n = (text.match(/[\d.]+/g) ?? []).map(Number);
          const srgb = text.startsWith("color(");
          const rgb = n.slice(0, 3).map((v) => Math.round(srgb ? v * 255 : v));
          return { image: cs.backgroundImage !== "none", rgb, alpha: Math.round((n[3] ?? 1) * 100) / 100 };
        };
        const solid = fill();
        island.setAttribute("data-blur", "on");
        const on = fill();
        island.setAttribute("data-blur", "fading");
        return { solid, on, fading: fill() };
      });
      expect(got).toEqual({
        solid: { image: true, rgb: [231, 117, 80], alpha: 1 },
        on: { image: false, rgb: [231, 117, 80], alpha: 0.55 },
        fading: { image: false, rgb: [231, 117, 80], alpha: 1 },
      });
    },
  },
  {
    name: "the highlight follows the cursor inside the island and leaves with it",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig();
        const look = () => [r.island.classList.contains("specular"), r.island.style.getPropertyValue("--spec-x"), r.island.style.getPropertyValue("--spec-y")];
        r.glass.pointer(160.4, 41.6);
        const inside = look();
        r.glass.pointer(40, 41);
        return { inside, outside: look()[0] };
      });
      expect(got).toEqual({ inside: [true, "60px", "42px"], outside: false });
    },
  },
  {
    name: "concentric corners: a card near a corner takes the island's radius less its inset",
    async run(d, expect) {
      const got = await d.evaluate(async () => {
        const r = window.glassRig({ liquid: true });
        r.state.radii = "22px";
        Object.assign(r.card.style, { left: "6px", top: "10px", width: "100px", height: "100px", borderRadius: "3px" });
        await r.frames(2);
        const near = { cr: r.card.dataset.cr, radii: r.card.style.getPropertyValue("--cr"), own: r.card.dataset.crOwn };
        r.card.style.left = "200px";
        r.card.style.top = "100px";
        r.state.island = { ...r.state.island, w: 620 };
        await r.frames(40);
        return { near, far: [r.card.dataset.cr, r.card.style.getPropertyValue("--cr")] };
      });
      expect(got).toEqual({ near: { cr: "on", radii: "12px 3px 3px 3px", own: "3 3 3 3" }, far: [undefined, ""] });
    },
  },
];
