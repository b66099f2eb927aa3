// The island page in the liquid style, drawing over pictures that the command
// double answers to liquid_grab: which of its elements it hands to the glass,
// and how its text reads over what the glass draws.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

type Rgb = [number, number, number];

// A GlassFrame of one colour, as liquid_grab answers it.
function frame(w: number, h: number, color: Rgb): number[] {
  const out = new Uint8Array(20 + w * h * 4);
  const v = new DataView(out.buffer);
  v.setUint32(0, w, true);
  v.setUint32(4, h, true);
  for (let i = 0; i < w * h; i++) out.set([...color, 255], 20 + i * 4);
  return [...out];
}

// The island rested after its greeting in the liquid style, its pictures coming by polling: a
// picture for a fresh ask, else "nothing new" (1 byte), so that the software WebGL draws seldom.
async function liquidIsland(picture: { color: Rgb }, settings: Record<string, unknown> = {}): Promise<IslandPage> {
  open = await openIsland(browser(), {
    settings: { uiStyle: "liquid", ...settings },
    answers: { liquid_set_active: null, liquid_stream: false },
    handlers: { liquid_grab: (a) => (a.fresh ? frame(48, 24, picture.color) : [1]) },
  });
  // Software WebGL would take long over every frame of the greeting and the opening: the
  // renderer draws nothing until a case asks for pixels (drawn()).
  await open.run(50);
  await open.c((c) => {
    const r = c.liquid.renderer;
    const render = r.render;
    r.render = () => {};
    (window as any).drawn = () => ((r.render = render), c.liquid.draw(true));
  });
  await open.run(7000);
  return open;
}

async function openUp(p: IslandPage): Promise<void> {
  await p.c((c) => c.fsm.click());
  await p.run(1500);
}

type Handed = { what: string; kind: string; x: number; y: number; w: number; h: number; r: unknown; mat: number };

// What the glass was handed at the last frame, each surface named by its id or first class.
async function handed(p: IslandPage): Promise<Handed[]> {
  await p.c((c) => c.markDirty());
  await p.run(50);
  return p.c((c) =>
    c.liquid.surfaces.map((s: { element: Element; kind?: string; shape: Record<string, number> }) => ({
      what: s.element.id || s.element.classList[0],
      kind: s.kind ?? "shell",
      x: s.shape.x,
      y: s.shape.y,
      w: s.shape.w,
      h: s.shape.h,
      r: s.shape.r,
      mat: s.shape.mat ?? 1,
    })),
  );
}

const pillBoxes = (p: IslandPage) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("#island .slide-pill[data-shown='on']")].map((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height, r: parseFloat(el.style.borderRadius) };
    }),
  );

describe("the island's surfaces for the liquid glass", () => {
  it("the open island hands its shown lens pills as controls where they are drawn; compact, none", async () => {
    const p = await liquidIsland({ color: [58, 111, 154] });
    await openUp(p);
    await p.c((c) => c.setView("notes"));
    await p.run(1500);
    const got = await handed(p);
    expect(got[0]).toMatchObject({ what: "island", kind: "shell" });
    const pills = got.filter((s) => s.what === "slide-pill");
    const boxes = await pillBoxes(p);
    // The rail's pill behind its lit button and the notes tabs' pill.
    expect(boxes).toHaveLength(2);
    expect(pills.map(({ x, y, w, h, r }) => ({ x, y, w, h, r }))).toEqual(boxes);
    expect(pills.every((s) => s.kind === "control" && s.mat > 0.98)).toBe(true);
    await p.c((c) => c.collapse());
    await p.run(1500);
    expect((await handed(p)).filter((s) => s.what === "slide-pill")).toEqual([]);
  });

  it("an island in fallback hands no pills; a shown tooltip is handed in every case, with its radius (9 without) and opacity", async () => {
    const p = await liquidIsland({ color: [0, 0, 0] });
    await openUp(p);
    await p.page.evaluate(() => {
      const tip = document.createElement("div");
      tip.className = "tooltip shown";
      Object.assign(tip.style, { position: "fixed", left: "300px", top: "420px", width: "120px", height: "28px", opacity: "0.5" });
      document.body.append(tip);
    });
    await p.run(100);
    expect(await p.page.evaluate(() => document.getElementById("island")!.dataset.liquidFallback)).toBe("on");
    const got = await handed(p);
    expect(got.map((s) => s.what)).toEqual(["island", "tooltip"]);
    expect(got[1]).toEqual({ what: "tooltip", kind: "shell", x: 300, y: 420, w: 120, h: 28, r: 9, mat: 0.5 });
  });
});

// WCAG's contrast of two sRGB colours (0 to 255).
function contrast(a: number[], b: number[]): number {
  const lum = (c: number[]) =>
    c
      .slice(0, 3)
      .map((v) => v / 255)
      .map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// A grey rail icon and a secondary text of the open view, each over the glass drawn under it:
// the colour the page gives it, laid over that glass by its alpha, and the glass.
async function overGlass(p: IslandPage): Promise<{ what: string; ink: number[]; glass: number[] }[]> {
  return p.c((c) => {
    const view = c.currentView().el as HTMLElement;
    const probe = document.createElement("span");
    probe.textContent = "secondary";
    probe.style.color = "var(--dim)";
    view.prepend(probe);
    const rail = [...document.querySelectorAll<HTMLElement>(".rail-btn:not(.on)")].find((b) => b.getBoundingClientRect().width > 0)!;
    (window as any).drawn();
    const gl = c.liquid.renderer.gl as WebGL2RenderingContext;
    const read = (el: HTMLElement) => {
      const r = el.getBoundingClientRect();
      const at = new Uint8Array(4);
      gl.readPixels(Math.round(r.left + r.width / 2), gl.drawingBufferHeight - 1 - Math.round(r.top + r.height / 2), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, at);
      const text = getComputedStyle(el).color;
      const n = (text.match(/[\d.]+/g) ?? []).map(Number);
      const srgb = text.startsWith("color(");
      const rgb = n.slice(0, 3).map((v) => (srgb ? v * 255 : v));
      const a = n[3] ?? 1;
      return { ink: rgb.map((v, i) => v * a + at[i] * (1 - a)), glass: [...at] };
    };
    return [
      { what: "rail icon", ...read(rail) },
      { what: "secondary text", ...read(probe) },
    ];
  });
}

describe("the island's text over the liquid glass", () => {
  it.each([["light"], ["claude"], ["dark"]])("the %s theme's rail icons and secondary text keep 3:1 over clear glass on a mid-blue picture", async (theme) => {
    const p = await liquidIsland({ color: [58, 111, 154] }, { theme });
    await openUp(p);
    // Drawn over the picture, not in fallback.
    expect(await p.page.evaluate(() => [document.documentElement.dataset.liquidPicture, document.getElementById("island")!.dataset.liquidFallback])).toEqual(["on", undefined]);
    const got = (await overGlass(p)).map(({ what, ink, glass }) => ({ what, ink, glass, contrast: contrast(ink, glass) }));
    // The icons' minimum; over clear glass on this picture even the ink reaches only about 3.5 to 5.
    for (const { what, contrast: ratio } of got) expect([what, ratio >= 3]).toEqual([what, true]);
  });
});
