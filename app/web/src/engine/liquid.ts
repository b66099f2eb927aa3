// The pages' liquid-glass controller, as far as it goes without a renderer:
// it cannot draw, so every surface it is given falls back to the native glass
// backdrop and carries data-liquid-fallback "on".
import { NativeApi } from "./native";

export interface LiquidShape {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number | number[];
  m?: number[];
  mat: number;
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

export class LiquidGlass {
  private isOn = false;
  private paused = false;
  private readonly fallback = new Set<Element>();
  surfaces: LiquidSurface[] = [];
  mouse: { x: number; y: number } | null = null;
  ahead: LiquidRect | null = null;

  constructor(private readonly onFallback: (inFallback: boolean) => void = () => {}) {}

  get on(): boolean {
    return this.isOn;
  }

  setOn(on: boolean): void {
    if (on === this.isOn) return;
    this.isOn = on;
    void NativeApi.liquidSetActive(on);
    if (!on) {
      this.surfaces = [];
      this.mouse = null;
      this.ahead = null;
      this.setFallback(new Set());
    }
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
  }

  // Nothing is ever drawn, so there is no picture to wait for.
  ready(_timeoutMs = 400): Promise<void> {
    return Promise.resolve();
  }

  isFallback(el: Element): boolean {
    return this.fallback.has(el);
  }

  frame(surfaces: LiquidSurface[], mouse: { x: number; y: number } | null, ahead: LiquidRect | null): void {
    if (!this.isOn) return;
    this.surfaces = surfaces;
    this.mouse = mouse;
    this.ahead = ahead;
    if (this.paused) return;
    // Without a renderer every surface is drawn with the native backdrop instead.
    this.setFallback(new Set(surfaces.map((s) => s.element)));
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
