// What the settings frame hands to a liquid-glass renderer while the liquid
// style is on: the frame's own shape, the tooltip's and each sliding
// highlight's. Without a renderer the hooks stay idle.
import { LiquidGlass } from "../engine/liquid";
import { NativeApi } from "../engine/native";

export interface LiquidShape {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number | [number, number, number, number];
  mat?: number;
  kind?: "control";
}

export interface LiquidRenderer {
  setOn(on: boolean): void;
  setPaused(paused: boolean): void;
  readonly ready: Promise<void>;
  isFallback(element: Element): boolean;
  frame(shapes: { element: Element; shape: LiquidShape }[], cursor: { x: number; y: number } | null, island: null): void;
}

export interface RendererOptions {
  element: HTMLElement;
  pressable: false;
  anchored: "screen";
  settings: () => Record<string, unknown>;
  // Told whether the renderer had to fall back to the blur backdrop.
  onFallback(fallback: boolean): void;
}

export type RendererFactory = (options: RendererOptions) => LiquidRenderer;

// The settings window is dragged by the user: its picture is placed by the
// screen position it was taken at, and its glass does not press.
export const glassRenderer: RendererFactory = (options) => {
  const glass = new LiquidGlass(options.onFallback, { pressable: false, screenAnchored: true, prefs: options.settings });
  return {
    setOn: (on) => glass.setOn(on),
    setPaused: (paused) => glass.setPaused(paused),
    get ready() {
      return glass.ready();
    },
    isFallback: (el) => glass.isFallback(el),
    frame: (shapes, cursor, island) => glass.frame(shapes.map((s) => ({ element: s.element, shape: s.shape, kind: s.shape.kind })), cursor, island),
  };
};

let factory: RendererFactory | null = glassRenderer;

// Tests hand in their own renderer here.
export function provideLiquidRenderer(f: RendererFactory | null): void {
  factory = f;
}

const MIN_SIDE = 4;
const MIN_OPACITY = 0.02;
const NAV_FOLLOW_MS = 260;
// After a change the shapes are followed until they have stood still this many
// frames (a highlight slides on to a chosen item), for this many at most: a
// highlight's slide is a count of frames, however long a slow machine takes
// to paint them.
const STILL_FRAMES = 3;
const FOLLOW_MAX_FRAMES = 120;

function radii(el: Element): [number, number, number, number] {
  const cs = getComputedStyle(el);
  return [cs.borderTopLeftRadius, cs.borderTopRightRadius, cs.borderBottomRightRadius, cs.borderBottomLeftRadius].map((v) => parseFloat(v) || 0) as [
    number,
    number,
    number,
    number,
  ];
}

function opacity(el: Element): number {
  let o = 1;
  for (let e: Element | null = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity) || 0;
  return o;
}

// The shapes of one frame: the frame when larger than 4 × 4, the tooltip,
// and the highlights (unless the frame draws with the fallback).
export function liquidShapes(frame: HTMLElement, fallback: boolean): { element: Element; shape: LiquidShape }[] {
  const out: { element: Element; shape: LiquidShape }[] = [];
  const r = frame.getBoundingClientRect();
  if (r.width > MIN_SIDE && r.height > MIN_SIDE) out.push({ element: frame, shape: { x: r.left, y: r.top, w: r.width, h: r.height, r: radii(frame) } });
  const tip = frame.ownerDocument.querySelector<HTMLElement>(".tooltip.shown");
  if (tip) {
    const t = tip.getBoundingClientRect();
    if (t.width >= MIN_SIDE && t.height >= MIN_SIDE) {
      const tl = radii(tip)[0] || 9;
      out.push({ element: tip, shape: { x: t.left, y: t.top, w: t.width, h: t.height, r: tl, mat: opacity(tip) } });
    }
  }
  if (!fallback) {
    for (const pill of frame.querySelectorAll<HTMLElement>(".slide-pill")) {
      const o = opacity(pill);
      if (o <= MIN_OPACITY) continue;
      const p = pill.getBoundingClientRect();
      out.push({ element: pill, shape: { x: p.left, y: p.top, w: p.width, h: p.height, r: radii(pill)[0], mat: o, kind: "control" } });
    }
  }
  return out;
}

export class LiquidHooks {
  private renderer: LiquidRenderer | null = null;
  // The window is made hidden: no picture is asked for until it is shown.
  private paused = true;
  private followUntil = 0;
  private followFrames = 0;
  private stillFrames = 0;
  private lastKey = "";
  private frameReq = 0;

  constructor(
    private readonly frame: HTMLElement,
    private readonly settings: () => Record<string, unknown>,
    private readonly win: Window = window,
  ) {
    win.addEventListener("resize", () => this.changed());
  }

  private get on(): boolean {
    return this.frame.ownerDocument.documentElement.dataset.liquid === "on";
  }

  // Follows the style: a renderer while liquid is on, none otherwise.
  sync(): void {
    if (this.on && !this.renderer && factory) {
      this.renderer = factory({
        element: this.frame,
        pressable: false,
        anchored: "screen",
        settings: this.settings,
        onFallback: (fallback) => void NativeApi.liquidSettingsFallback(fallback),
      });
      this.renderer.setPaused(this.paused);
    }
    this.renderer?.setOn(this.on);
    this.changed();
  }

  ready(): Promise<void> {
    return this.on && this.renderer ? this.renderer.ready : Promise.resolve();
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
    this.renderer?.setPaused(paused);
  }

  // The layout moved; what moves with it (a highlight sliding to the chosen
  // item) is followed until it stands still.
  changed(navigation = false): void {
    if (!this.renderer || !this.on) return;
    const now = this.win.performance.now();
    if (navigation) this.followUntil = now + NAV_FOLLOW_MS;
    this.followFrames = FOLLOW_MAX_FRAMES;
    this.stillFrames = 0;
    if (this.frameReq) return;
    const step = () => {
      this.frameReq = 0;
      const r = this.renderer;
      if (!r || !this.on) return;
      const shapes = liquidShapes(this.frame, r.isFallback(this.frame));
      const key = JSON.stringify(shapes.map((s) => s.shape));
      this.stillFrames = key === this.lastKey ? this.stillFrames + 1 : 0;
      this.lastKey = key;
      r.frame(shapes, null, null);
      const t = this.win.performance.now();
      if (t < this.followUntil || (this.stillFrames < STILL_FRAMES && --this.followFrames > 0)) this.frameReq = this.win.requestAnimationFrame(step);
    };
    this.frameReq = this.win.requestAnimationFrame(step);
  }
}
