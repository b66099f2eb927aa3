// The pages' liquid-glass controller: it takes the page's glass surfaces,
// gets pictures of the screen behind the window (the frame stream first, else
// polling liquid_grab), decides which surfaces it cannot draw (they carry
// data-liquid-fallback "on" and keep the native backdrop) and hands the rest
// to the renderer.
import { build_glass_scene, fold_transform, GlassRenderer, on_event_tokens, set_event_tokens, type DrawShape, type GlassRect } from "./glass";
import { drop_centre, drop_curve, DROP_MS, press_peak, press_settled, step_press_spring, type DropWay, type PressSpring } from "./liquid_motion";
import { listen, NativeApi } from "./native";
import { pressableFrom } from "./press";
import { viewport } from "./viewport";
import { install_webview } from "./webview";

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
  // The island among the surfaces, and whether it is expanded: presses, droplets and the wide ripple follow it.
  island?: Element | null;
  expanded?: () => boolean;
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
const NEW_MOVES_MS = 600;
const RIPPLE_REACH = 220;
const ISLAND_REACH = 4000;
// A button's ripple this recent stands in for the release's own.
const BUTTON_RIPPLE_MS = 120;
// The island's ripple waits for the island to open: at least 90 ms, at most 1.5 s once open, and is
// forgotten when the island has not opened within 3 s.
const ISLAND_RIPPLE_MIN_MS = 90;
const ISLAND_RIPPLE_MAX_MS = 1500;
const ISLAND_RIPPLE_DROP_MS = 3000;
const GROWN = 0.9;
// The press light: a ring of this spread (px) and strength at the full press.
const PRESS_SPREAD = 36;
const PRESS_LIGHT = 0.12;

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

// The developer toggles by name, thrown through the event "liquid-dev". No part
// of the program sends it; a test build's door into the program does
// ({"emit": "liquid-dev", "payload": "fps"}). It reaches every controller of the page.
const glasses = new Set<LiquidGlass>();
let developerHeard = false;

interface Ripple {
  element: Element;
  x: number;
  y: number;
  start: number;
  reach: number;
}

interface Drop {
  way: DropWay;
  start: number;
  // The last shape the page gave; a ghost is drawn from it.
  base: LiquidShape;
}

interface Press {
  element: Element;
  x: number;
  y: number;
  island: boolean;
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
  // Where the page's top-left lies from window.screenX/Y, which count a window manager's frame
  // and title bar: learnt from pictures whose header gives the asked rectangle on the screen,
  // taken while the window stood where it stood when they were asked for.
  private inset = { x: 0, y: 0 };
  // The window's screenX/Y when the last stream request was sent.
  private streamAt = { x: 0, y: 0 };
  private lastFrame: GlassFrameView | null = null;
  private lastDraw = "";
  private readonly appear = new Map<Element, number>();
  private ripples: Ripple[] = [];
  private readonly pressable: boolean;
  private readonly island: Element | null;
  private readonly expanded: () => boolean;
  private readonly springs = new Map<Element, PressSpring & { target: number }>();
  private readonly pressPoint = new Map<Element, { x: number; y: number }>();
  private pressed: Press | null = null;
  private lastButtonRipple = -Infinity;
  private islandRipple: { x: number; y: number; at: number } | null = null;
  private readonly drops = new Map<Element, Drop>();
  // Mini surfaces gone from the page while entering the island, drawn until the entry ends.
  private readonly ghosts = new Set<Element>();
  private readonly classOn = new Map<Element, boolean>();
  private lastTick = -1;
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
    this.pressable = options.pressable ?? true;
    this.island = options.island ?? null;
    this.expanded = options.expanded ?? (() => false);
    if (this.pressable) this.hearPresses();
    // A resized canvas shows its last picture stretched until it is drawn again, and the
    // page need not hand new surfaces (a window that shrinks on its far sides).
    this.win.addEventListener("resize", () => this.draw(false));
    on_event_tokens(() => this.draw(true));
    this.hearSharedBuffers();
    if (!tokensHeard) {
      tokensHeard = true;
      void listen("liquid-tokens", (payload) => set_event_tokens(payload)).catch(() => {});
    }
    glasses.add(this);
    if (!developerHeard) {
      developerHeard = true;
      void listen("liquid-dev", (payload) => {
        for (const g of glasses) g.developer(payload);
      }).catch(() => {});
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
    this.dropMotion();
    this.setFallback(new Set());
  }

  private dropMotion(): void {
    this.springs.clear();
    this.pressPoint.clear();
    this.pressed = null;
    this.islandRipple = null;
    this.drops.clear();
    this.ghosts.clear();
    this.classOn.clear();
    this.lastTick = -1;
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

  // One toggle by its name, its new state logged for the developer who threw it.
  developer(name: unknown): void {
    const toggles: Record<string, () => unknown> = {
      fps: () => this.toggleFps(),
      pretend: () => this.togglePretend(),
      broken: () => this.toggleBroken(),
      ripple: () => this.testRipple(),
      form: () => this.replayForm(),
      drops: () => this.replayDrops(),
    };
    if (typeof name !== "string" || !Object.hasOwn(toggles, name)) return;
    const state = toggles[name]();
    console.info(`Vidro Líquido: ${name}${state === undefined ? "" : ` ${state}`}`);
  }

  // A ripple from the middle of the island (else the first surface).
  testRipple(): void {
    const s = this.surfaces.find((x) => x.element === this.island) ?? this.surfaces[0];
    if (!s) return;
    const b = fold_transform({ ...s.shape });
    this.ripple(s.element, b.x + b.w / 2, b.y + b.h / 2, s.element === this.island ? ISLAND_REACH : RIPPLE_REACH);
  }

  // Every surface grows its lens in again, as when it was new.
  replayForm(): void {
    const t = this.now();
    for (const s of this.surfaces) this.appear.set(s.element, t);
    this.animate();
  }

  // Every mini surface leaves the island again as a droplet.
  replayDrops(): void {
    if (!this.islandShown(this.surfaces) || this.reducedMotion()) return;
    const t = this.now();
    for (const s of this.surfaces) if (this.isMini(s) && !this.fallback.has(s.element)) this.drops.set(s.element, { way: "out", start: t, base: { ...s.shape } });
    this.animate();
  }

  // ---- surfaces

  frame(surfaces: LiquidSurface[], mouse: { x: number; y: number } | null, ahead: LiquidRect | null): void {
    if (!this.isOn) return;
    for (const s of surfaces) if (!this.appear.has(s.element)) this.appear.set(s.element, this.now());
    for (const el of [...this.appear.keys()]) if (!surfaces.some((s) => s.element === el)) this.appear.delete(el);
    this.followDrops(surfaces);
    for (const el of [...this.springs.keys()]) if (!surfaces.some((s) => s.element === el)) this.springs.delete(el);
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

  // Clipped to the window: once the island's window follows the island, the size it was given,
  // which the web view takes only once the window manager has resized the window.
  private region(): LiquidRect | null {
    const fitted = viewport.fitted && this.island !== null;
    return capture_region(this.shapes(), this.ahead, fitted ? viewport.w : this.win.innerWidth, fitted ? viewport.h : this.win.innerHeight);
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
    this.streamAt = { x: this.win.screenX, y: this.win.screenY };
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
    install_webview(this.win);
    const wv = (this.win as unknown as { chrome?: { webview?: WebView } }).chrome?.webview;
    wv?.addEventListener?.("sharedbufferreceived", (e) => {
      const d = e.additionalData;
      if (!d || d.liquid !== 1) return;
      const buffer = e.getBuffer();
      const n = (k: string) => (typeof d[k] === "number" ? (d[k] as number) : 0);
      if (this.isOn && this.stream === "accepted") this.apply(new Uint8Array(buffer), { x: n("x"), y: n("y"), w: n("w"), h: n("h") }, this.streamAt);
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
    const at = { x: this.win.screenX, y: this.win.screenY };
    const done = (answer: unknown) => {
      this.inFlight--;
      if (seq < this.applied) return this.schedule();
      const bytes = asBytes(answer);
      if (bytes && bytes.length > HEADER) {
        this.applied = seq;
        this.apply(bytes, region, at);
      } else if (!(bytes && bytes.length === 1)) this.still++;
      this.schedule();
    };
    void NativeApi.liquidGrab(region.x, region.y, region.w, region.h, fresh).then(done, () => done(null));
  }

  // ---- pictures

  // `at`: the window's screenX/Y when the picture was asked for.
  private apply(bytes: Uint8Array, region: LiquidRect, at?: { x: number; y: number }): void {
    this.still = 0;
    const frame = read_glass_frame(bytes);
    if (!frame || !this.renderer) return;
    this.renderer.setBackground(frame.width, frame.height, frame.pixels, frame.bgra);
    this.captured = region;
    this.frameHeader = { x: frame.x, y: frame.y, w: frame.width, h: frame.height };
    const dpr = this.win.devicePixelRatio || 1;
    if (at && at.x === this.win.screenX && at.y === this.win.screenY) this.inset = { x: frame.x / dpr - region.x - at.x, y: frame.y / dpr - region.y - at.y };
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
    return { x: f.x / dpr - this.win.screenX - this.inset.x, y: f.y / dpr - this.win.screenY - this.inset.y, w: f.w / dpr, h: f.h / dpr };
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

  // True when a ripple started.
  ripple(element: Element, x: number, y: number, reach: number): boolean {
    if (this.prefs().liquidRipples === false || this.reducedMotion()) return false;
    this.ripples.push({ element, x, y, start: this.now(), reach });
    while (this.ripples.length > MAX_RIPPLES) this.ripples.shift();
    this.animate();
    return true;
  }

  private reducedMotion(): boolean {
    return !!this.win.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
  }

  private moving(): boolean {
    const t = this.now();
    if (this.ripples.length || this.ghosts.size || this.islandRipple) return true;
    if ([...this.springs.values()].some((s) => !press_settled(s, s.target))) return true;
    if ([...this.drops.values()].some((d) => t - d.start < DROP_MS[d.way])) return true;
    return !this.reducedMotion() && [...this.appear.values()].some((a) => t - a < NEW_MOVES_MS);
  }

  private islandShown(surfaces: LiquidSurface[]): boolean {
    return !!this.island && surfaces.some((s) => s.element === this.island);
  }

  // Mini surfaces: not the island, not controls, not inside the island, not the tooltip.
  private isMini(s: LiquidSurface): boolean {
    const island = this.island;
    if (!island || s.element === island || s.kind === "control" || island.contains(s.element)) return false;
    return !s.element.closest?.(".tooltip");
  }

  // Mini surfaces that show up leave the island as droplets, those that lose the class "on" (or
  // go at once, as this page's isles do) enter it; one gone while entering is drawn as a ghost.
  private followDrops(next: LiquidSurface[]): void {
    const t = this.now();
    const shown = this.islandShown(next) && !this.reducedMotion();
    const before = new Map(this.surfaces.map((s) => [s.element, s] as const));
    const present = new Set(next.map((s) => s.element));
    for (const [el, s] of before) {
      if (present.has(el) || !this.isMini(s)) continue;
      this.classOn.delete(el);
      const d = this.drops.get(el);
      if (shown && !this.fallback.has(el) && !(d?.way === "in" && t - d.start >= DROP_MS.in)) {
        if (d?.way === "in") d.base = { ...s.shape };
        else this.drops.set(el, { way: "in", start: t, base: { ...s.shape } });
        this.ghosts.add(el);
      } else this.drops.delete(el);
    }
    for (const s of next) {
      if (!this.isMini(s)) continue;
      const el = s.element;
      const on = el.classList.contains("on");
      const was = this.classOn.get(el);
      this.classOn.set(el, on);
      const back = this.ghosts.delete(el);
      if (!shown) {
        this.drops.delete(el);
        continue;
      }
      const d = this.drops.get(el);
      if (back || !before.has(el) || (on && was === false && d?.way === "in")) this.drops.set(el, { way: "out", start: t, base: { ...s.shape } });
      else if (was === true && !on) this.drops.set(el, { way: "in", start: t, base: { ...s.shape } });
      else if (d) d.base = { ...s.shape };
    }
  }

  // ---- presses

  private hearPresses(): void {
    const w = this.win;
    w.addEventListener("pointerdown", (e) => this.pressDown(e), true);
    w.addEventListener("pointerup", () => this.pressUp(true), true);
    w.addEventListener("pointercancel", () => this.pressUp(false), true);
    w.addEventListener("click", (e) => this.clicked(e), true);
  }

  // The innermost drawn surface holding a node.
  private surfaceOf(node: EventTarget | null): LiquidSurface | null {
    if (!(node instanceof Node)) return null;
    const holding = this.surfaces.filter((s) => !this.fallback.has(s.element) && s.element.contains(node));
    return holding.find((s) => !holding.some((o) => o !== s && s.element.contains(o.element))) ?? null;
  }

  private pressDown(e: PointerEvent): void {
    if (!this.isOn || this.paused || e.button !== 0 || this.reducedMotion()) return;
    let s = this.surfaceOf(e.target);
    // A control inside the island presses the island.
    if (s && s.element !== this.island && !this.isMini(s)) s = this.island && this.island.contains(s.element) ? (this.surfaces.find((x) => x.element === this.island) ?? null) : null;
    if (!s) return;
    const island = s.element === this.island;
    if (island && this.expanded()) return;
    if (!this.springs.size) this.lastTick = this.now();
    if (!this.springs.has(s.element)) this.springs.set(s.element, { x: 1, v: 0, target: 1 });
    this.pressed = { element: s.element, x: e.clientX, y: e.clientY, island };
    this.pressPoint.set(s.element, { x: e.clientX, y: e.clientY });
    this.animate();
  }

  private pressUp(up: boolean): void {
    const p = this.pressed;
    if (!p) return;
    this.pressed = null;
    this.animate();
    if (!up) return;
    if (p.island) {
      this.islandRipple = { x: p.x, y: p.y, at: this.now() };
      return;
    }
    // The click that may follow comes first: its button ripple stands in for this one.
    this.win.setTimeout(() => {
      if (this.isOn && this.now() - this.lastButtonRipple > BUTTON_RIPPLE_MS) this.ripple(p.element, p.x, p.y, RIPPLE_REACH);
    }, 0);
  }

  private clicked(e: MouseEvent): void {
    if (!this.isOn || this.paused) return;
    const button = pressableFrom(e.target);
    const s = button && this.surfaceOf(button);
    if (!button || !s || (s.element === this.island && !this.expanded())) return;
    const r = button.getBoundingClientRect();
    if (this.ripple(s.element, r.left + r.width / 2, r.top + r.height / 2, RIPPLE_REACH)) this.lastButtonRipple = this.now();
  }

  // One tick of the motion: the springs, droplets that ended, the island's ripple once it has opened.
  private advance(t: number): void {
    const dt = this.lastTick < 0 ? 0 : (t - this.lastTick) / 1000;
    this.lastTick = t;
    for (const [el, s] of this.springs) {
      const surface = this.surfaces.find((x) => x.element === el);
      const box = surface && fold_transform({ ...surface.shape });
      s.target = this.pressed?.element === el && box ? press_peak(box.w, box.h) : 1;
      if (step_press_spring(s, s.target, dt) && s.target === 1) {
        this.springs.delete(el);
        this.pressPoint.delete(el);
      }
    }
    for (const [el, d] of this.drops)
      if (t - d.start >= DROP_MS[d.way] && (d.way === "out" || this.ghosts.has(el))) {
        this.drops.delete(el);
        this.ghosts.delete(el);
      }
    const p = this.islandRipple;
    if (!p) return;
    const since = t - p.at;
    const open = this.expanded();
    if (!open && since > ISLAND_RIPPLE_DROP_MS) this.islandRipple = null;
    const island = this.surfaces.find((x) => x.element === this.island);
    if (!open || !island || since < ISLAND_RIPPLE_MIN_MS) return;
    const box = fold_transform({ ...island.shape });
    const a = this.ahead;
    if (!a || (box.w >= GROWN * a.w && box.h >= GROWN * a.h) || since >= ISLAND_RIPPLE_MAX_MS) {
      this.islandRipple = null;
      this.ripple(island.element, p.x, p.y, ISLAND_REACH);
    }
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
    const live = this.surfaces.filter((s) => !this.fallback.has(s.element));
    const ghosts: LiquidSurface[] = [...this.ghosts].flatMap((el) => {
      const d = this.drops.get(el);
      return d ? [{ element: el, shape: d.base }] : [];
    });
    const islandAt = this.island ? live.findIndex((s) => s.element === this.island) : -1;
    const one = (s: LiquidSurface): DrawShape => {
      const since = this.appear.get(s.element);
      const a = still || since === undefined ? 1 : Math.min(1, (t - since) / APPEAR_MS);
      const mat = s.shape.mat ?? 1;
      return {
        ...this.pressedShape(s),
        kind: s.kind ?? "shell",
        mat,
        lens: (s.shape.lens ?? 1) * mat * (1 - (1 - a) ** 3),
        ripples: this.ripples.filter((r) => r.element === s.element).map((r) => [r.x, r.y, (t - r.start) / 1000, r.reach] as [number, number, number, number]),
      };
    };
    const islandShape = islandAt >= 0 ? one(live[islandAt]) : null;
    return [...live, ...ghosts].map((s, i) => {
      if (i === islandAt) return islandShape!;
      const out = one(s);
      if (!islandShape || !this.isMini(s)) return out;
      out.lookFrom = islandAt;
      const d = this.drops.get(s.element);
      if (!d) return out;
      const a = (t - d.start) / DROP_MS[d.way];
      if (a >= 1) return d.way === "in" ? { ...out, mat: 0 } : out;
      const c = drop_curve(d.way, a);
      const box = out as DrawShape & { r: number[] };
      const at = drop_centre(box, islandShape, c.travel);
      const w = box.w * c.size;
      const h = box.h * c.size;
      return { ...out, x: at.x - w / 2, y: at.y - h / 2, w, h, r: box.r.map((v) => v * c.size), join: islandAt, melt: c.melt };
    });
  }

  // A surface with its transform folded in, scaled by its press spring (away from a viewport edge it
  // touches alone) and lit at the press point.
  private pressedShape(s: LiquidSurface): DrawShape & { r: [number, number, number, number] } {
    const box = fold_transform({ ...s.shape });
    const spring = this.springs.get(s.element);
    if (!spring) return box;
    const k = spring.x;
    const w = box.w * k;
    const h = box.h * k;
    let x = box.x + (box.w - w) / 2;
    let y = box.y + (box.h - h) / 2;
    const vw = this.win.innerWidth;
    const vh = this.win.innerHeight;
    const [left, right, top, bottom] = [box.x <= 1, box.x + box.w >= vw - 1, box.y <= 1, box.y + box.h >= vh - 1];
    if (left && !right) x = box.x;
    else if (right && !left) x = box.x + box.w - w;
    if (top && !bottom) y = box.y;
    else if (bottom && !top) y = box.y + box.h - h;
    const peak = press_peak(box.w, box.h);
    const amount = Math.min(1, Math.max(0, (k - 1) / (peak - 1)));
    const at = this.pressPoint.get(s.element);
    const out = { ...box, x, y, w, h, r: box.r.map((v) => v * k) as [number, number, number, number] };
    return at && amount > 0 ? { ...out, press: [at.x, at.y, PRESS_SPREAD * amount, PRESS_LIGHT * amount] } : out;
  }

  private draw(force: boolean): void {
    const r = this.renderer;
    if (!this.isOn || !r || !this.drawable || this.paused) return;
    const pic = this.placement();
    if (!this.surfaces.length || !pic) return;
    this.advance(this.now());
    const shapes = this.compose();
    const scene = build_glass_scene(this.prefs(), this.mouse, this.win.document);
    const c = this.canvas;
    const key = JSON.stringify([shapes, scene, pic, c && [c.clientWidth, c.clientHeight, this.win.devicePixelRatio]]);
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
