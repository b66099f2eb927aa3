// The pages' liquid-glass controller: it takes the page's glass surfaces,
// gets pictures of the screen behind the window (the frame stream first, else
// polling liquid_grab), decides which surfaces it cannot draw (they carry
// data-liquid-fallback "on" and keep the native backdrop) and hands the rest
// to the renderer.
import { build_glass_scene, fold_transform, GlassRenderer, on_event_tokens, set_event_tokens, type DrawShape, type GlassRect } from "./glass";
import { listen, NativeApi } from "./native";

export interface LiquidShape {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number | number[];
  m?: number[];
  mat?: number;
  lens?: number;
  join?: number;
  lookFrom?: number;
  melt?: number;
}

export interface LiquidSurface {
  element: Element;
  shape: LiquidShape;
  kind?: "control";
}

export interface LiquidRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface LiquidOptions {
  // Place the picture by the screen position in its header (a window the user drags).
  screenAnchored?: boolean;
  pressable?: boolean;
  prefs?: () => Record<string, unknown>;
  win?: Window;
  // The renderer for a canvas; tests hand in their own.
  renderer?: (canvas: HTMLCanvasElement) => GlassRenderer;
}

type Stream = "undecided" | "accepted" | "refused";

const MARGIN = 40;
const MAX_IN_FLIGHT = 3;
const STREAM_GAP_MS = 30;
const APPEAR_MS = 520;
const BLACK_SHARE = 0.85;
const HEADER = 20;
const MAX_RIPPLES = 4;

// The pause between grabs: the frame rate's, slower once the picture stands still.
export function poll_interval(fps: number, still: number): number {
  const f = fps === 0 ? 60 : Math.min(60, Math.max(1, fps));
  let ms = Math.round(1000 / f);
  if (still >= 10) ms = Math.max(ms, 50);
  if (still >= 30) ms = Math.max(ms, 100);
  return ms;
}

// The box to ask for: the shapes and ahead, grown by 40 px, clipped to the viewport, whole px.
export function capture_region(shapes: LiquidRect[], ahead: LiquidRect | null, vw: number, vh: number): LiquidRect | null {
  const all = ahead ? [...shapes, ahead] : shapes;
  if (!all.length) return null;
  const x0 = Math.floor(Math.max(0, Math.min(...all.map((s) => s.x)) - MARGIN));
  const y0 = Math.floor(Math.max(0, Math.min(...all.map((s) => s.y)) - MARGIN));
  const x1 = Math.ceil(Math.min(vw, Math.max(...all.map((s) => s.x + s.w)) + MARGIN));
  const y1 = Math.ceil(Math.min(vh, Math.max(...all.map((s) => s.y + s.h)) + MARGIN));
  if (x1 - x0 < 2 || y1 - y0 < 2) return null;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

export interface GlassFrameView {
  width: number;
  height: number;
  x: number;
  y: number;
  bgra: boolean;
  pixels: Uint8Array;
}

export function read_glass_frame(bytes: Uint8Array): GlassFrameView | null {
  if (bytes.length <= HEADER) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = v.getUint32(0, true);
  const height = v.getUint32(4, true);
  const n = width * height * 4;
  if (!width || !height || bytes.length < HEADER + n) return null;
  return { width, height, x: v.getInt32(8, true), y: v.getInt32(12, true), bgra: (v.getUint32(16, true) & 1) === 1, pixels: bytes.subarray(HEADER, HEADER + n) };
}

function asBytes(v: unknown): Uint8Array | null {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Array.isArray(v) && v.every((b) => typeof b === "number")) return Uint8Array.from(v);
  return null;
}

// Share of pure black samples on a 14 × 8 grid of the box, in picture pixels.
export function black_share(frame: GlassFrameView, captured: LiquidRect, box: LiquidRect): number {
  let black = 0;
  let taken = 0;
  const sx = frame.width / captured.w;
  const sy = frame.height / captured.h;
  for (let j = 0; j < 8; j++)
    for (let i = 0; i < 14; i++) {
      const px = Math.floor((box.x + ((i + 0.5) * box.w) / 14 - captured.x) * sx);
      const py = Math.floor((box.y + ((j + 0.5) * box.h) / 8 - captured.y) * sy);
      if (px < 0 || py < 0 || px >= frame.width || py >= frame.height) continue;
      const o = (py * frame.width + px) * 4;
      taken++;
      if (frame.pixels[o] === 0 && frame.pixels[o + 1] === 0 && frame.pixels[o + 2] === 0) black++;
    }
  return taken ? black / taken : 0;
}

// The radii that keep an inner element concentric with its container: per
// corner, the container's radius less the larger inset, at least 4.
export function concentric_radii(container: number[], insets: [number, number][], own: number[]): number[] {
  return container.map((f, k) => {
    const [d, c] = insets[k];
    if (f < 8 || d < 0 || c < 0 || d >= f || c >= f) return own[k];
    return Math.max(4, Math.round(f - Math.max(d, c)));
  });
}

let tokensHeard = false;

interface Ripple {
  element: Element;
  x: number;
  y: number;
  start: number;
  reach: number;
}

export class LiquidGlass {
  private isOn = false;
  private paused = false;
  private readonly fallback = new Set<Element>();
  surfaces: LiquidSurface[] = [];
  mouse: { x: number; y: number } | null = null;
  ahead: LiquidRect | null = null;

  private readonly win: Window;
  private readonly screenAnchored: boolean;
  private readonly prefs: () => Record<string, unknown>;
  private readonly makeRenderer: (canvas: HTMLCanvasElement) => GlassRenderer;
  canvas: HTMLCanvasElement | null = null;
  renderer: GlassRenderer | null = null;
  private broken = false;
  private pretend = false;
  fps = 0;

  stream: Stream = "undecided";
  private streamKey: string | null = "none";
  private streamSentAt = -Infinity;
  private streamTimer = 0;
  private inFlight = 0;
  private asked = 0;
  private applied = 0;
  private pollTimer = 0;
  private lastAsk = -Infinity;
  private fresh = true;
  still = 0;
  private captured: LiquidRect | null = null;
  private frameHeader: { x: number; y: number; w: number; h: number } | null = null;
  private lastFrame: GlassFrameView | null = null;
  private lastDraw = "";
  private readonly appear = new Map<Element, number>();
  private ripples: Ripple[] = [];
  private animReq = 0;
  private waiters: (() => void)[] = [];
  // Counts of what was asked, for the developer's diagnostics and tests.
  grabs = 0;
  draws = 0;

  constructor(
    private readonly onFallback: (inFallback: boolean) => void = () => {},
    options: LiquidOptions = {},
  ) {
    this.win = options.win ?? window;
    this.screenAnchored = options.screenAnchored ?? false;
    this.prefs = options.prefs ?? (() => ({}));
    this.makeRenderer = options.renderer ?? ((c) => new GlassRenderer(c));
    on_event_tokens(() => this.draw(true));
    this.hearSharedBuffers();
    if (!tokensHeard) {
      tokensHeard = true;
      void listen("liquid-tokens", (payload) => set_event_tokens(payload)).catch(() => {});
    }
  }

  get on(): boolean {
    return this.isOn;
  }

  private get drawable(): boolean {
    return !!this.renderer && !this.broken;
  }

  private now(): number {
    return this.win.performance.now();
  }

  setOn(on: boolean): void {
    if (on === this.isOn) return;
    this.isOn = on;
    void NativeApi.liquidSetActive(on);
    if (on) {
      this.ensureCanvas();
      this.fresh = true;
      return;
    }
    this.stopPolling();
    this.updateStream();
    this.renderer?.clear();
    delete this.win.document.documentElement.dataset.liquidPicture;
    this.captured = null;
    this.frameHeader = null;
    this.lastFrame = null;
    this.lastDraw = "";
    this.surfaces = [];
    this.mouse = null;
    this.ahead = null;
    this.ripples = [];
    this.appear.clear();
    this.setFallback(new Set());
  }

  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    if (paused) {
      this.stopPolling();
      this.updateStream();
      return;
    }
    this.fresh = true;
    this.ask();
  }

  ready(timeoutMs = 400): Promise<void> {
    this.fresh = true;
    if (!this.isOn || !this.drawable) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = this.win.setTimeout(done, timeoutMs);
      function done() {
        clearTimeout(timer);
        resolve();
      }
      this.waiters.push(done);
      this.ask();
    });
  }

  isFallback(el: Element): boolean {
    return this.fallback.has(el);
  }

  // ---- the canvas and the renderer

  private ensureCanvas(): void {
    if (this.canvas) return;
    const doc = this.win.document;
    const c = doc.createElement("canvas");
    c.id = "liquid-canvas";
    c.setAttribute("aria-hidden", "true");
    doc.body.prepend(c);
    this.canvas = c;
    c.addEventListener("webglcontextlost", (e) => {
      e.preventDefault();
      console.warn("Vidro Líquido: WebGL context lost");
      this.renderer = null;
      this.cannotDraw();
    });
    c.addEventListener("webglcontextrestored", () => {
      this.build();
      this.recover();
    });
    this.build();
  }

  private build(): void {
    if (!this.canvas) return;
    try {
      this.renderer = this.makeRenderer(this.canvas);
    } catch {
      console.warn("Vidro Líquido: the glass can't be drawn, Vidro instead");
      this.renderer = null;
    }
  }

  private cannotDraw(): void {
    this.setFallback(new Set(this.surfaces.map((s) => s.element)));
    this.stopPolling();
    this.updateStream();
    try {
      this.renderer?.clear();
    } catch {
      // A lost context has nothing to clear.
    }
  }

  private recover(): void {
    if (!this.isOn || !this.drawable) return;
    this.setFallback(new Set());
    this.fresh = true;
    this.lastDraw = "";
    this.ask();
  }

  // ---- developer toggles

  toggleFps(): number {
    this.fps = this.fps === 0 ? 60 : this.fps === 60 ? 30 : 0;
    this.updateStream();
    return this.fps;
  }

  togglePretend(): boolean {
    this.pretend = !this.pretend;
    this.fresh = true;
    this.ask();
    return this.pretend;
  }

  toggleBroken(): boolean {
    this.broken = !this.broken;
    if (this.broken) this.cannotDraw();
    else this.recover();
    return this.broken;
  }

  // ---- surfaces

  frame(surfaces: LiquidSurface[], mouse: { x: number; y: number } | null, ahead: LiquidRect | null): void {
    if (!this.isOn) return;
    for (const s of surfaces) if (!this.appear.has(s.element)) this.appear.set(s.element, this.now());
    for (const el of [...this.appear.keys()]) if (!surfaces.some((s) => s.element === el)) this.appear.delete(el);
    this.surfaces = surfaces;
    this.mouse = mouse;
    this.ahead = ahead;
    if (this.paused) return;
    if (!this.drawable) {
      this.cannotDraw();
      return;
    }
    if (!surfaces.length) {
      this.stopPolling();
      this.updateStream();
      this.renderer!.clear();
      this.lastDraw = "";
      return;
    }
    const region = this.region();
    if (this.stream === "refused") {
      const pic = this.placement();
      if (region && (!pic || !contains(pic, this.boxOf(this.shapes()))) && this.inFlight < MAX_IN_FLIGHT) this.grab();
      else this.schedule();
    } else this.updateStream();
    this.draw(false);
  }

  private shapes(): LiquidRect[] {
    return this.surfaces.map((s) => fold_transform({ ...s.shape, r: s.shape.r }));
  }

  private boxOf(rects: LiquidRect[]): LiquidRect {
    const x0 = Math.min(...rects.map((r) => r.x));
    const y0 = Math.min(...rects.map((r) => r.y));
    return { x: x0, y: y0, w: Math.max(...rects.map((r) => r.x + r.w)) - x0, h: Math.max(...rects.map((r) => r.y + r.h)) - y0 };
  }

  private region(): LiquidRect | null {
    return capture_region(this.shapes(), this.ahead, this.win.innerWidth, this.win.innerHeight);
  }

  private get wanted(): boolean {
    return this.isOn && this.drawable && !this.paused && this.surfaces.length > 0 && this.win.document.visibilityState !== "hidden";
  }

  // ---- the stream

  private updateStream(): void {
    if (this.stream === "refused") return;
    const region = this.wanted ? this.region() : null;
    const key = region ? `${region.x},${region.y},${region.w},${region.h}|${this.win.screenX},${this.win.screenY}|${this.fps}` : "none";
    if (key === this.streamKey && !(region && this.fresh)) return;
    const wait = this.streamSentAt + STREAM_GAP_MS - this.now();
    if (wait > 0) {
      if (!this.streamTimer) this.streamTimer = this.win.setTimeout(() => ((this.streamTimer = 0), this.updateStream()), wait);
      return;
    }
    this.streamKey = key;
    this.streamSentAt = this.now();
    const fresh = this.fresh && !!region;
    if (fresh) this.fresh = false;
    if (region) this.captured = region;
    void NativeApi.liquidStream(region, this.fps, fresh).then(
      (answer) => this.streamAnswered(answer, fresh),
      () => this.streamAnswered(null, fresh),
    );
  }

  private streamAnswered(answer: unknown, fresh: boolean): void {
    if (this.stream === "refused") return;
    if (answer === true) {
      this.stream = "accepted";
      return;
    }
    // The fresh picture that was asked for never came: the first grab asks it.
    this.stream = "refused";
    this.streamKey = null;
    if (fresh) this.fresh = true;
    this.ask();
  }

  // Frames of the stream arrive as shared buffers whose data says liquid = 1 and the region shown.
  private hearSharedBuffers(): void {
    type Received = { additionalData?: Record<string, unknown>; getBuffer(): ArrayBuffer };
    type WebView = { addEventListener(name: string, f: (e: Received) => void): void; releaseBuffer?(b: ArrayBuffer): void };
    const wv = (this.win as unknown as { chrome?: { webview?: WebView } }).chrome?.webview;
    wv?.addEventListener?.("sharedbufferreceived", (e) => {
      const d = e.additionalData;
      if (!d || d.liquid !== 1) return;
      const buffer = e.getBuffer();
      const n = (k: string) => (typeof d[k] === "number" ? (d[k] as number) : 0);
      if (this.isOn && this.stream === "accepted") this.apply(new Uint8Array(buffer), { x: n("x"), y: n("y"), w: n("w"), h: n("h") });
      wv.releaseBuffer?.(buffer);
    });
  }

  // ---- polling

  private ask(): void {
    if (this.stream !== "refused") this.updateStream();
    else if (this.inFlight < MAX_IN_FLIGHT) this.grab();
  }

  private stopPolling(): void {
    if (this.pollTimer) this.win.clearTimeout(this.pollTimer);
    this.pollTimer = 0;
  }

  private schedule(): void {
    if (this.pollTimer || this.stream !== "refused" || !this.wanted) return;
    const wait = Math.max(0, poll_interval(this.fps, this.still) - (this.now() - this.lastAsk));
    this.pollTimer = this.win.setTimeout(() => {
      this.pollTimer = 0;
      this.grab();
    }, wait);
  }

  private grab(): void {
    if (this.stream !== "refused" || !this.wanted || this.inFlight >= MAX_IN_FLIGHT) return;
    const region = this.region();
    if (!region) return;
    this.stopPolling();
    const fresh = this.fresh;
    this.fresh = false;
    const seq = ++this.asked;
    this.inFlight++;
    this.grabs++;
    this.lastAsk = this.now();
    const done = (answer: unknown) => {
      this.inFlight--;
      if (seq < this.applied) return this.schedule();
      const bytes = asBytes(answer);
      if (bytes && bytes.length > HEADER) {
        this.applied = seq;
        this.apply(bytes, region);
      } else if (!(bytes && bytes.length === 1)) this.still++;
      this.schedule();
    };
    void NativeApi.liquidGrab(region.x, region.y, region.w, region.h, fresh).then(done, () => done(null));
  }

  // ---- pictures

  private apply(bytes: Uint8Array, region: LiquidRect): void {
    this.still = 0;
    const frame = read_glass_frame(bytes);
    if (!frame || !this.renderer) return;
    this.renderer.setBackground(frame.width, frame.height, frame.pixels, frame.bgra);
    this.captured = region;
    this.frameHeader = { x: frame.x, y: frame.y, w: frame.width, h: frame.height };
    this.lastFrame = frame;
    this.win.document.documentElement.dataset.liquidPicture = "on";
    this.protectedTest();
    this.draw(true);
    const waiting = this.waiters;
    this.waiters = [];
    for (const w of waiting) w();
  }

  // The picture's page rectangle.
  placement(): GlassRect | null {
    if (!this.captured || !this.frameHeader) return null;
    if (!this.screenAnchored) return { ...this.captured };
    const dpr = this.win.devicePixelRatio || 1;
    const f = this.frameHeader;
    return { x: f.x / dpr - this.win.screenX, y: f.y / dpr - this.win.screenY, w: f.w / dpr, h: f.h / dpr };
  }

  private protectedTest(): void {
    const frame = this.lastFrame;
    if (!frame || !this.captured) return;
    const next = new Set<Element>();
    for (const s of this.surfaces) {
      const box = fold_transform({ ...s.shape });
      if (this.pretend || black_share(frame, this.captured, box) >= BLACK_SHARE) next.add(s.element);
    }
    this.setFallback(next);
  }

  // ---- motion

  ripple(element: Element, x: number, y: number, reach: number): void {
    if (this.prefs().liquidRipples === false || this.reducedMotion()) return;
    this.ripples.push({ element, x, y, start: this.now(), reach });
    while (this.ripples.length > MAX_RIPPLES) this.ripples.shift();
    this.animate();
  }

  private reducedMotion(): boolean {
    return !!this.win.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
  }

  private moving(): boolean {
    const t = this.now();
    if (this.ripples.length) return true;
    return !this.reducedMotion() && [...this.appear.values()].some((a) => t - a < 600);
  }

  private animate(): void {
    if (this.animReq) return;
    this.animReq = this.win.requestAnimationFrame(() => {
      this.animReq = 0;
      this.draw(false);
      if (this.moving()) this.animate();
    });
  }

  // ---- drawing

  private compose(): DrawShape[] {
    const t = this.now();
    const duration = build_glass_scene(this.prefs(), null, this.win.document).ripple.duration;
    this.ripples = this.ripples.filter((r) => (t - r.start) / 1000 < duration);
    const still = this.reducedMotion();
    return this.surfaces
      .filter((s) => !this.fallback.has(s.element))
      .map((s) => {
        const a = still ? 1 : Math.min(1, (t - (this.appear.get(s.element) ?? t)) / APPEAR_MS);
        const mat = s.shape.mat ?? 1;
        return {
          ...s.shape,
          kind: s.kind ?? "shell",
          mat,
          lens: (s.shape.lens ?? 1) * mat * (1 - (1 - a) ** 3),
          ripples: this.ripples.filter((r) => r.element === s.element).map((r) => [r.x, r.y, (t - r.start) / 1000, r.reach] as [number, number, number, number]),
        };
      });
  }

  private draw(force: boolean): void {
    const r = this.renderer;
    if (!this.isOn || !r || !this.drawable || this.paused) return;
    const pic = this.placement();
    if (!this.surfaces.length || !pic) return;
    const shapes = this.compose();
    const scene = build_glass_scene(this.prefs(), this.mouse, this.win.document);
    const key = JSON.stringify([shapes, scene, pic]);
    if (!force && key === this.lastDraw) return;
    this.lastDraw = key;
    try {
      r.render(shapes, scene, pic);
      this.draws++;
    } catch {
      this.cannotDraw();
    }
    if (this.moving()) this.animate();
  }

  private setFallback(next: Set<Element>): void {
    const same = next.size === this.fallback.size && [...next].every((el) => this.fallback.has(el));
    if (same) return;
    for (const el of this.fallback) if (!next.has(el)) el.removeAttribute("data-liquid-fallback");
    for (const el of next) el.setAttribute("data-liquid-fallback", "on");
    this.fallback.clear();
    for (const el of next) this.fallback.add(el);
    this.onFallback(this.fallback.size > 0);
  }
}

function contains(outer: LiquidRect, inner: LiquidRect): boolean {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}
