// The glass renderer on the test page: a canvas of a given size, a test
// picture made from a named pattern, one draw, and its pixels read back.
import { build_glass_scene, GlassRenderer, type DrawShape, type GlassScene, type GlassTokenSet } from "../../src/engine/glass";
import { LiquidGlass } from "../../src/engine/liquid";
import { LiquidHooks, provideLiquidRenderer } from "../../src/settings/liquid";

export type Pattern = "solid" | "gradient" | "checker" | "stripes";

export interface LabDraw {
  width: number;
  height: number;
  picture: { w: number; h: number; pattern: Pattern; color?: [number, number, number]; bgra?: boolean };
  // The picture's page rectangle; the whole canvas by default.
  place?: { x: number; y: number; w: number; h: number };
  shapes: DrawShape[];
  // Token values laid over both token sets of the scene.
  tokens?: Partial<GlassTokenSet>;
  scene?: Partial<GlassScene>;
  prefs?: Record<string, unknown>;
}

export interface LabResult {
  width: number;
  height: number;
  // RGBA, rows from the top.
  pixels: number[];
  dataUrl: string;
}

export function labPicture(w: number, h: number, pattern: Pattern, color: [number, number, number] = [200, 60, 20]): Uint8Array {
  const px = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      let c: number[] = color;
      if (pattern === "gradient") c = [Math.round((255 * x) / Math.max(1, w - 1)), 80, Math.round((255 * y) / Math.max(1, h - 1))];
      else if (pattern === "checker") c = ((x >> 4) + (y >> 4)) % 2 ? [240, 240, 240] : [30, 60, 120];
      else if (pattern === "stripes") c = (x >> 3) % 2 ? [250, 200, 40] : [20, 110, 90];
      px.set([c[0], c[1], c[2], 255], o);
    }
  return px;
}

let canvas: HTMLCanvasElement | null = null;
let renderer: GlassRenderer | null = null;

export function labDraw(d: LabDraw): LabResult {
  if (!canvas) {
    canvas = document.createElement("canvas");
    canvas.id = "glass-lab";
    Object.assign(canvas.style, { position: "fixed", left: "0", top: "0", zIndex: "10" });
    document.body.append(canvas);
  }
  Object.assign(canvas.style, { width: `${d.width}px`, height: `${d.height}px` });
  renderer ??= new GlassRenderer(canvas);
  const p = d.picture;
  renderer.setBackground(p.w, p.h, labPicture(p.w, p.h, p.pattern, p.color), !!p.bgra);
  const base = build_glass_scene(d.prefs ?? {}, null);
  const scene: GlassScene = {
    ...base,
    ...d.scene,
    tokens: { ...base.tokens, shell: { ...base.tokens.shell, ...d.tokens }, control: { ...base.tokens.control, ...d.tokens } },
  };
  renderer.render(d.shapes, scene, d.place ?? { x: 0, y: 0, w: d.width, h: d.height });
  const gl = renderer.gl;
  const w = canvas.width;
  const h = canvas.height;
  const raw = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, raw);
  const pixels: number[] = new Array(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w * 4; x++) pixels[y * w * 4 + x] = raw[(h - 1 - y) * w * 4 + x];
  // A copy on a 2-D canvas for the golden images.
  const copy = document.createElement("canvas");
  copy.width = w;
  copy.height = h;
  const ctx = copy.getContext("2d")!;
  const img = ctx.createImageData(w, h);
  img.data.set(pixels);
  ctx.putImageData(img, 0, 0);
  return { width: w, height: h, pixels, dataUrl: copy.toDataURL("image/png") };
}

// A pixel of a result, [r, g, b, a].
export function labPixel(r: LabResult, x: number, y: number): number[] {
  const o = (Math.floor(y) * r.width + Math.floor(x)) * 4;
  return r.pixels.slice(o, o + 4);
}

// A GlassFrame: the 20-byte header and the pattern's pixels, as a list of bytes.
export function labFrame(w: number, h: number, pattern: Pattern, color?: [number, number, number], at: [number, number] = [0, 0], flags = 0): number[] {
  const head = new DataView(new ArrayBuffer(20));
  [w, h].forEach((v, i) => head.setUint32(i * 4, v, true));
  at.forEach((v, i) => head.setInt32(8 + i * 4, v, true));
  head.setUint32(16, flags, true);
  return [...new Uint8Array(head.buffer), ...labPicture(w, h, pattern, color)];
}

// For the benchmark: the lab's renderer and a plain scene.
const labRenderer = () => renderer!;
const labScene = () => build_glass_scene({}, null);

export const glassLab = { draw: labDraw, pixel: labPixel, picture: labPicture, frame: labFrame, renderer: labRenderer, scene: labScene, LiquidGlass, LiquidHooks, provideLiquidRenderer };
