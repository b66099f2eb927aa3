// Draws glass shapes over a picture of the screen in WebGL2: the picture
// with three blur levels and a brightness grid, then one pass of the lens.
import { BLUR, GLASS, GLASS_MELT, MAX_RIPPLES, MAX_SHAPES, VERTEX } from "./shaders";
import type { GlassScene, GlassTokenSet } from "./tokens";

export interface GlassRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// One surface's shape as the renderer draws it, in page px.
export interface DrawShape {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number | number[];
  m?: number[];
  mat?: number;
  lens?: number;
  kind?: "shell" | "control";
  join?: number;
  lookFrom?: number;
  melt?: number;
  press?: [number, number, number, number];
  ripples?: [number, number, number, number][];
}

const SIGMAS = [2, 2.5, 2.75];
const GRID = 16;

// One radius, or [tl, tr, br, bl] where missing values repeat as in CSS.
export function four_radii(r: number | number[] | undefined): [number, number, number, number] {
  if (typeof r === "number") return [r, r, r, r];
  const a = Array.isArray(r) ? r.map((v) => (Number.isFinite(v) ? v : 0)) : [];
  const tl = a[0] ?? 0;
  const tr = a[1] ?? tl;
  return [tl, tr, a[2] ?? tl, a[3] ?? tr];
}

// The transform folded in: sides scaled by the lengths of its columns about
// the centre, which moves by (e, f); the radii by the smaller scale.
export function fold_transform<T extends DrawShape>(s: T): T & { r: [number, number, number, number] } {
  const r = four_radii(s.r);
  if (!s.m || s.m.length < 6) return { ...s, r };
  const [a, b, c, d, e, f] = s.m;
  const sx = Math.hypot(a, b);
  const sy = Math.hypot(c, d);
  const w = s.w * sx;
  const h = s.h * sy;
  const k = Math.min(sx, sy);
  return { ...s, m: undefined, x: s.x + (s.w - w) / 2 + e, y: s.y + (s.h - h) / 2 + f, w, h, r: r.map((v) => v * k) as [number, number, number, number] };
}

export function blur_weights(sigma: number): number[] {
  const w = Array.from({ length: 7 }, (_, i) => Math.exp(-(i * i) / (2 * sigma * sigma)));
  const sum = w[0] + 2 * w.slice(1).reduce((x, y) => x + y, 0);
  return w.map((v) => v / sum);
}

// busy and bright of a grid of luminances under a rectangle.
export function grid_busyness(grid: Float32Array, cols: number, rows: number, cells: { i0: number; i1: number; j0: number; j1: number }): { busy: number; bright: number } {
  const i0 = Math.max(0, cells.i0);
  const j0 = Math.max(0, cells.j0);
  const i1 = Math.min(cols - 1, cells.i1);
  const j1 = Math.min(rows - 1, cells.j1);
  if (i1 < i0 || j1 < j0) return { busy: 0, bright: 0.5 };
  let sum = 0;
  let sq = 0;
  let n = 0;
  let diff = 0;
  let pairs = 0;
  for (let j = j0; j <= j1; j++)
    for (let i = i0; i <= i1; i++) {
      const v = grid[j * cols + i];
      sum += v;
      sq += v * v;
      n++;
      if (i > i0) {
        diff += Math.abs(v - grid[j * cols + i - 1]);
        pairs++;
      }
    }
  const p = sum / n;
  const b = Math.sqrt(Math.max(0, sq / n - p * p));
  const h = pairs ? diff / pairs : 0;
  return { busy: Math.min(1, 3 * b + 6 * h), bright: p };
}

interface Level {
  w: number;
  h: number;
  out: WebGLTexture;
  scratch: WebGLTexture;
  outFb: WebGLFramebuffer;
  scratchFb: WebGLFramebuffer;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export class GlassRenderer {
  readonly gl: WebGL2RenderingContext;
  width = 0;
  height = 0;
  bgra = false;
  hasBackground = false;
  grid = new Float32Array(0);
  gridCols = 0;
  gridRows = 0;
  private levels: Level[] = [];
  private base: WebGLTexture | null = null;
  private readonly vao: WebGLVertexArrayObject;
  private readonly blur: WebGLProgram;
  private readonly glass: WebGLProgram;
  // Built on the first draw with melted shapes.
  private melting: WebGLProgram | null = null;
  private readonly locations = new Map<WebGLProgram, Map<string, WebGLUniformLocation | null>>();

  constructor(private readonly canvas: HTMLCanvasElement) {
    const gl = canvas.getContext("webgl2", { premultipliedAlpha: true, antialias: false, alpha: true });
    if (!gl) throw new Error("WebGL2 not available");
    this.gl = gl;
    const buffer = gl.createBuffer();
    const vao = gl.createVertexArray();
    if (!buffer || !vao) throw new Error("WebGL2: no buffers");
    this.vao = vao;
    this.blur = this.program(BLUR);
    this.glass = this.program(GLASS);
    gl.bindVertexArray(vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    for (const p of [this.blur, this.glass]) {
      const at = gl.getAttribLocation(p, "aPos");
      if (at >= 0) {
        gl.enableVertexAttribArray(at);
        gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
      }
    }
    gl.bindVertexArray(null);
  }

  private shader(type: number, source: string): WebGLShader {
    const gl = this.gl;
    const s = gl.createShader(type);
    if (!s) throw new Error("WebGL2: no shader");
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS) && !gl.isContextLost()) throw new Error(gl.getShaderInfoLog(s) || "shader");
    return s;
  }

  private program(fragment: string): WebGLProgram {
    const gl = this.gl;
    const p = gl.createProgram();
    if (!p) throw new Error("WebGL2: no program");
    gl.attachShader(p, this.shader(gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(p, this.shader(gl.FRAGMENT_SHADER, fragment));
    // Every program reads the one triangle's buffer at the same place.
    gl.bindAttribLocation(p, 0, "aPos");
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost()) throw new Error(gl.getProgramInfoLog(p) || "link");
    return p;
  }

  private loc(p: WebGLProgram, name: string): WebGLUniformLocation | null {
    let m = this.locations.get(p);
    if (!m) this.locations.set(p, (m = new Map()));
    if (!m.has(name)) m.set(name, this.gl.getUniformLocation(p, name));
    return m.get(name)!;
  }

  private texture(w: number, h: number): WebGLTexture {
    const gl = this.gl;
    const t = gl.createTexture();
    if (!t) throw new Error("WebGL2: no texture");
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    return t;
  }

  private framebuffer(t: WebGLTexture): WebGLFramebuffer {
    const gl = this.gl;
    const fb = gl.createFramebuffer();
    if (!fb) throw new Error("WebGL2: no framebuffer");
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, 0);
    return fb;
  }

  private dropLevels(): void {
    const gl = this.gl;
    for (const l of this.levels) {
      gl.deleteTexture(l.out);
      gl.deleteTexture(l.scratch);
      gl.deleteFramebuffer(l.outFb);
      gl.deleteFramebuffer(l.scratchFb);
    }
    this.levels = [];
  }

  setBackground(w: number, h: number, pixels: Uint8Array, bgra: boolean): void {
    const gl = this.gl;
    if (!(w > 0 && h > 0) || pixels.length < w * h * 4) return;
    const sized = w !== this.width || h !== this.height || !this.base;
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    const data = pixels.length === w * h * 4 ? pixels : pixels.subarray(0, w * h * 4);
    if (sized) {
      if (this.base) gl.deleteTexture(this.base);
      this.base = this.texture(w, h);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, data);
      this.dropLevels();
      for (let i = 1; i <= 3; i++) {
        const lw = Math.max(1, Math.round(w / 2 ** i));
        const lh = Math.max(1, Math.round(h / 2 ** i));
        const out = this.texture(lw, lh);
        const scratch = this.texture(lw, lh);
        this.levels.push({ w: lw, h: lh, out, scratch, outFb: this.framebuffer(out), scratchFb: this.framebuffer(scratch) });
      }
    } else {
      gl.bindTexture(gl.TEXTURE_2D, this.base);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, data);
    }
    this.width = w;
    this.height = h;
    this.bgra = bgra;
    this.blurLevels();
    this.buildGrid(w, h, data, bgra);
    this.hasBackground = true;
  }

  private pass(src: WebGLTexture, fb: WebGLFramebuffer, w: number, h: number, dir: [number, number], weights: number[]): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.viewport(0, 0, w, h);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, src);
    gl.uniform1i(this.loc(this.blur, "uSrc"), 0);
    gl.uniform2f(this.loc(this.blur, "uSize"), w, h);
    gl.uniform2f(this.loc(this.blur, "uDir"), dir[0], dir[1]);
    gl.uniform1fv(this.loc(this.blur, "uW"), weights);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  private blurLevels(): void {
    const gl = this.gl;
    gl.useProgram(this.blur);
    gl.bindVertexArray(this.vao);
    gl.disable(gl.BLEND);
    const copy = [1, 0, 0, 0, 0, 0, 0];
    let prev = this.base!;
    this.levels.forEach((l, i) => {
      const weights = blur_weights(SIGMAS[i]);
      this.pass(prev, l.scratchFb, l.w, l.h, [0, 0], copy);
      this.pass(l.scratch, l.outFb, l.w, l.h, [1 / l.w, 0], weights);
      this.pass(l.out, l.scratchFb, l.w, l.h, [0, 1 / l.h], weights);
      this.pass(l.scratch, l.outFb, l.w, l.h, [0, 0], copy);
      prev = l.out;
    });
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.bindVertexArray(null);
  }

  private buildGrid(w: number, h: number, px: Uint8Array, bgra: boolean): void {
    const cols = Math.max(1, Math.floor(w / GRID));
    const rows = Math.max(1, Math.floor(h / GRID));
    const grid = new Float32Array(cols * rows);
    for (let j = 0; j < rows; j++)
      for (let i = 0; i < cols; i++) {
        const o = (Math.min(h - 1, GRID * j + 8) * w + Math.min(w - 1, GRID * i + 8)) * 4;
        const r = px[o + (bgra ? 2 : 0)];
        const b = px[o + (bgra ? 0 : 2)];
        grid[j * cols + i] = (0.2126 * r + 0.7152 * px[o + 1] + 0.0722 * b) / 255;
      }
    this.grid = grid;
    this.gridCols = cols;
    this.gridRows = rows;
  }

  // How busy and how bright the picture is under a page rectangle.
  busyness(rect: GlassRect, pic: GlassRect): { busy: number; bright: number } {
    if (!this.hasBackground || !(pic.w > 0 && pic.h > 0)) return { busy: 0, bright: 0.5 };
    const sx = this.width / pic.w;
    const sy = this.height / pic.h;
    const cell = (v: number) => Math.floor(v / GRID);
    return grid_busyness(this.grid, this.gridCols, this.gridRows, {
      i0: cell((rect.x - pic.x) * sx),
      i1: cell((rect.x + rect.w - pic.x) * sx - 1e-6),
      j0: cell((rect.y - pic.y) * sy),
      j1: cell((rect.y + rect.h - pic.y) * sy - 1e-6),
    });
  }

  private size(): number {
    const dpr = this.canvas.ownerDocument.defaultView?.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(this.canvas.clientHeight * dpr));
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;
    return dpr;
  }

  clear(): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }

  render(input: DrawShape[], scene: GlassScene, pic: GlassRect): void {
    const dpr = this.size();
    if (!this.hasBackground) return this.clear();
    const gl = this.gl;
    const vw = this.canvas.clientWidth;
    const vh = this.canvas.clientHeight;
    // Shells first, then controls, at most 24; joins and borrowed looks follow the new order.
    const order = [...input.keys()].sort((a, b) => Number(input[a].kind === "control") - Number(input[b].kind === "control")).slice(0, MAX_SHAPES);
    const where = new Map(order.map((o, i) => [o, i]));
    const reindex = (v: number | undefined) => (v === undefined ? -1 : (where.get(v) ?? -1));
    const shapes = order.map((o) => fold_transform(input[o]));
    const n = shapes.length;
    const f = (k: number) => new Float32Array(k * 4);
    const box = f(MAX_SHAPES),
      own = f(MAX_SHAPES),
      rad = f(MAX_SHAPES),
      bounds = f(MAX_SHAPES),
      geo = f(MAX_SHAPES),
      look = f(MAX_SHAPES),
      opt = f(MAX_SHAPES),
      lit = f(MAX_SHAPES),
      glint = f(MAX_SHAPES),
      press = f(MAX_SHAPES);
    const looks: [number, number, number][] = [];
    const sets: GlassTokenSet[] = [];
    shapes.forEach((s) => {
      const t = s.kind === "control" ? scene.tokens.control : scene.tokens.shell;
      sets.push(t);
      const { busy, bright } = this.busyness(s, pic);
      const g = clamp(Math.min(s.w, s.h) / 240, 1, 2.5);
      const e = scene.lightText ? bright : 1 - bright;
      looks.push([
        (t.frost + t.adaptiveFrost * busy) * g,
        Math.min(0.8, t.tint + t.adaptiveTint * (Math.max(0, e - 0.35) * 1.5 + busy * 0.5) + 0.08 * (g - 1)),
        t.vibrancy,
      ]);
    });
    shapes.forEach((s, i) => {
      const t = sets[i];
      const from = reindex(s.lookFrom);
      const [frost, tint, vib] = from >= 0 ? looks[from] : looks[i];
      const side = Math.min(s.w, s.h);
      const grow = clamp((side - 88) / 136, 0, 1);
      const rawBezel = t.bezel + (t.bezelBig - t.bezel) * grow;
      const lens = s.lens ?? 1;
      const bezel = Math.min(rawBezel, side * (s.kind === "control" ? 0.32 : 0.5)) * lens;
      const depth = t.depth * (t.bezel ? rawBezel / t.bezel : 1) * lens;
      // Docking: a square side on the viewport's edge reaches past it, so it shows no rim.
      const ext = (bezel + 8) * 4;
      let [x0, y0, x1, y1] = [s.x, s.y, s.x + s.w, s.y + s.h];
      const [tl, tr, br, bl] = s.r;
      if (x0 <= 1 && tl < 0.5 && bl < 0.5) x0 -= ext;
      if (y0 <= 1 && tl < 0.5 && tr < 0.5) y0 -= ext;
      if (x1 >= vw - 1 && tr < 0.5 && br < 0.5) x1 += ext;
      if (y1 >= vh - 1 && bl < 0.5 && br < 0.5) y1 += ext;
      const b = [x0 * dpr, y0 * dpr, (x1 - x0) * dpr, (y1 - y0) * dpr];
      box.set(b, i * 4);
      own.set(b, i * 4);
      rad.set(s.r.map((v) => Math.max(0, v) * dpr), i * 4);
      const join = reindex(s.join);
      geo.set([clamp(s.mat ?? 1, 0, 1), bezel, depth, join === i ? -1 : join], i * 4);
      look.set([frost, Math.max(tint, scene.solid), vib, Math.max(0, s.melt ?? 0) * dpr], i * 4);
      opt.set([t.ior, t.dispersion, t.shadow, t.shadowSize], i * 4);
      lit.set([t.rim, t.rimWidth, t.rimBack, t.sheen], i * 4);
      glint.set([t.glint, 0, 0, 0], i * 4);
      if (s.press) press.set([s.press[0] * dpr, s.press[1] * dpr, s.press[2] * dpr, s.press[3]], i * 4);
    });
    // Bounds: the shape with what melts into it, grown for its shadow and melt.
    shapes.forEach((s, i) => {
      let [x0, y0, x1, y1] = [box[i * 4], box[i * 4 + 1], box[i * 4] + box[i * 4 + 2], box[i * 4 + 1] + box[i * 4 + 3]];
      let melt = 0;
      shapes.forEach((_, j) => {
        if (j === i || geo[j * 4 + 3] !== i) return;
        x0 = Math.min(x0, box[j * 4]);
        y0 = Math.min(y0, box[j * 4 + 1]);
        x1 = Math.max(x1, box[j * 4] + box[j * 4 + 2]);
        y1 = Math.max(y1, box[j * 4 + 1] + box[j * 4 + 3]);
        melt = Math.max(melt, look[j * 4 + 3]);
        // The melted shape's own rim box joins the shape's.
      });
      glint[i * 4 + 1] = shapes.filter((_, j) => j !== i && geo[j * 4 + 3] === i).length;
      const grow = sets[i].shadowSize * dpr * 1.4 + 3 * melt + 2;
      bounds.set([x0 - grow, y0 - grow, x1 + grow, y1 + grow], i * 4);
    });
    // Ripples, youngest first, at most 4.
    const ripples: { shape: number; r: [number, number, number, number] }[] = [];
    shapes.forEach((s, i) => (s.ripples ?? []).forEach((r) => ripples.push({ shape: i, r })));
    ripples.sort((a, b) => a.r[2] - b.r[2]);
    const rip = f(MAX_RIPPLES);
    const ripShape = new Int32Array(MAX_RIPPLES).fill(-1);
    ripples.slice(0, MAX_RIPPLES).forEach((r, k) => {
      rip.set([r.r[0] * dpr, r.r[1] * dpr, r.r[2], r.r[3] * dpr], k * 4);
      ripShape[k] = r.shape;
    });

    const melted = shapes.some((_, i) => geo[i * 4 + 3] >= 0);
    const p = melted ? (this.melting ??= this.program(GLASS_MELT)) : this.glass;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.disable(gl.BLEND);
    gl.useProgram(p);
    gl.bindVertexArray(this.vao);
    const textures = [this.base!, ...this.levels.map((l) => l.out)];
    ["uBase", "uL1", "uL2", "uL3"].forEach((name, i) => {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, textures[i]);
      gl.uniform1i(this.loc(p, name), i);
    });
    const u = (name: string) => this.loc(p, name);
    gl.uniform2f(u("uCanvas"), this.canvas.width, this.canvas.height);
    gl.uniform4f(u("uPic"), pic.x * dpr, pic.y * dpr, Math.max(pic.w, 1e-3) * dpr, Math.max(pic.h, 1e-3) * dpr);
    gl.uniform1f(u("uBgra"), this.bgra ? 1 : 0);
    gl.uniform1f(u("uDpr"), dpr);
    gl.uniform1i(u("uCount"), n);
    gl.uniform4fv(u("uBox"), box);
    gl.uniform4fv(u("uOwn"), own);
    gl.uniform4fv(u("uRad"), rad);
    gl.uniform4fv(u("uBounds"), bounds);
    gl.uniform4fv(u("uGeo"), geo);
    gl.uniform4fv(u("uLook"), look);
    gl.uniform4fv(u("uOpt"), opt);
    gl.uniform4fv(u("uLit"), lit);
    gl.uniform4fv(u("uGlint"), glint);
    gl.uniform4fv(u("uPress"), press);
    gl.uniform1i(u("uRippleCount"), Math.min(ripples.length, MAX_RIPPLES));
    gl.uniform4fv(u("uRip"), rip);
    gl.uniform1iv(u("uRipShape"), ripShape);
    const rt = scene.ripple;
    gl.uniform4f(u("uRipA"), rt.strength, rt.size, rt.speed, rt.duration);
    gl.uniform4f(u("uRipB"), rt.light, rt.shade, rt.count, 0);
    gl.uniform3f(u("uTint"), ...scene.tint);
    gl.uniform1f(u("uSolid"), scene.solid);
    gl.uniform1f(u("uContrast"), scene.contrast ? 1 : 0);
    gl.uniform1f(u("uBackdrop"), scene.backdrop ? 1 : 0);
    const a = (scene.tokens.lightAngle * Math.PI) / 180;
    gl.uniform2f(u("uLightDir"), Math.cos(a), -Math.sin(a));
    gl.uniform3f(u("uMouse"), (scene.mouse?.x ?? 0) * dpr, (scene.mouse?.y ?? 0) * dpr, scene.mouse ? 1 : 0);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindVertexArray(null);
  }
}
