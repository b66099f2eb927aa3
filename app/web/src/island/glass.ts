// The island's glass: the page cannot blur what lies behind its transparent
// window, so it tells the native side where to put a blurred backdrop under
// the island and its mini isles, and marks an element as glass only once the
// native side has confirmed it. It also feeds the liquid glass its surfaces
// and draws the two lighter effects that ride on the same frame loop.
import { NativeApi, pageBox, pillLensesMoving, pillLensShapes, viewport } from "../engine";
import type { LiquidGlass, LiquidSurface } from "../engine/liquid";
import type { Rect } from "./geometry_types";
import "./glass.css";

export interface GlassShape {
  x: number;
  y: number;
  w: number;
  h: number;
  m: number[];
  origin: number[];
  radii: number[];
}

// What the glass needs of the island page; the controller gives it.
export interface GlassHost {
  readonly doc: Document;
  readonly island: HTMLElement;
  mode(): string;
  settingsOpen(): boolean;
  filePicking(): boolean;
  // The island's rectangle in page coordinates, its drag transform and its target while it animates.
  islandRect(): Rect;
  dragMatrix(): number[];
  ahead(): Rect | null;
  // The windows' collapsed state: no liquid surface then.
  collapsed(): boolean;
  isles(): readonly GlassIsle[];
  // Cards of the open view and rail buttons, for concentric corners.
  cornerElements(): Element[];
  openView(): string;
  animating(): boolean;
  liquid: LiquidGlass;
  send(shapes: GlassShape[]): Promise<unknown>;
  markDirty(): void;
}

export interface GlassIsle {
  readonly el: HTMLElement;
  hitRect(): Rect | null;
  box?(): Rect | null;
}

interface Pane {
  shape: GlassShape | null;
  since: number;
  on: boolean;
  sent: GlassShape | null;
  offAt: number;
  fadeAt: number;
}

interface Entry {
  shapes: GlassShape[];
  sent: [Element, number][];
  key: string;
}

interface Look {
  transform: "none";
  origin: number[];
  radii: number[];
}

const CHANGE_PX = 3;
const CHANGE_M = 0.01;
export const STEADY_MS = 30;
export const TAIL_MS = 80;
export const FADE_MS = 600;
export const MINI_WAIT_MS = 460;
const QUEUE_LENGTH = 3;
const INSIDE_PX = 0.5;
const MIN_SIDE = 4;
const MIN_MATERIAL = 0.02;
const CORNERS_EVERY_MS = 500;
// A tooltip without a corner radius of its own.
const TIP_RADIUS = 9;
const IDENTITY = [1, 0, 0, 1, 0, 0];

const round3 = (v: number) => Math.round(v * 1000) / 1000;

// Four corner radii from a border-radius text, completed as CSS does; the
// horizontal radii only (an elliptic corner counts by its first length).
export function cornerRadii(text: string, fallback: number): number[] {
  const first = text.split("/")[0];
  const values = (first.match(/-?\d+(\.\d+)?/g) ?? []).map(Number).slice(0, 4);
  if (values.length === 0) return [fallback, fallback, fallback, fallback];
  const [a, b = a, c = a, d = b] = values;
  return [a, b, c, d];
}

function sameMatrix(a: GlassShape, b: GlassShape): boolean {
  return a.m.every((v, i) => Math.abs(v - b.m[i]) <= CHANGE_M);
}

export function shapeChanged(a: GlassShape | null, b: GlassShape | null): boolean {
  if (!a || !b) return a !== b;
  const px = (p: number, q: number) => Math.abs(p - q) > CHANGE_PX;
  return px(a.x, b.x) || px(a.y, b.y) || px(a.w, b.w) || px(a.h, b.h) || a.radii.some((r, i) => px(r, b.radii[i])) || !sameMatrix(a, b);
}

// The new shape lies inside the old one, under the same transform.
export function liesInside(shape: GlassShape, old: GlassShape): boolean {
  return (
    sameMatrix(shape, old) &&
    shape.x >= old.x - INSIDE_PX &&
    shape.y >= old.y - INSIDE_PX &&
    shape.x + shape.w <= old.x + old.w + INSIDE_PX &&
    shape.y + shape.h <= old.y + old.h + INSIDE_PX
  );
}

function boxShape(r: Rect, m: number[], radii: number[]): GlassShape | null {
  const w = Math.round(r.w);
  const h = Math.round(r.h);
  if (!(w >= MIN_SIDE && h >= MIN_SIDE)) return null;
  return { x: Math.round(r.x), y: Math.round(r.y), w, h, m: m.map(round3), origin: [w / 2, h / 2], radii: radii.map(Math.round) };
}

export class IslandGlass {
  glassPanes = new Map<Element, Pane>();
  glassQueue: Entry[] = [];
  // The native side starts without a backdrop, as if the empty list had been sent.
  glassSent = "[]";
  glassUnavailable = false;
  glassLooks = new Map<Element, Look>();
  miniFlips = new Map<Element, { shown: boolean; at: number }>();
  // The last answer was true for what glassSent holds.
  private sentConfirmed = false;
  // A shown mini isle still waits for its look.
  private looksPending = false;
  private liquidWas = false;
  private cursor: { x: number; y: number } | null = null;
  private specular = false;
  private cornersAt = -Infinity;
  private cornersKey = "";
  private readonly transparency: MediaQueryList | null;

  constructor(private readonly h: GlassHost) {
    const win = h.doc.defaultView;
    this.transparency = win?.matchMedia ? win.matchMedia("(prefers-reduced-transparency: reduce)") : null;
  }

  get wanted(): boolean {
    return this.h.doc.documentElement.dataset.style === "glass" && !this.transparency?.matches && !this.h.filePicking();
  }

  glassOn(): boolean {
    return this.wanted && !this.glassUnavailable;
  }

  // The island's glass shape now: what the settings window takes over.
  islandShape(): GlassShape | null {
    const radii = cornerRadii(this.h.island.style.borderRadius, 0);
    return boxShape(this.h.islandRect(), this.h.dragMatrix(), radii);
  }

  islandBlurOn(): boolean {
    return this.glassPanes.get(this.h.island)?.on === true;
  }

  // ---- per frame

  frame(now: number): void {
    this.syncLiquid();
    if (this.h.doc.documentElement.dataset.style === "glass") this.readGlassLooks(now);
    this.syncGlass(now);
    this.corners(now);
  }

  private readGlassLooks(now: number): void {
    const seen = new Set<Element>();
    this.looksPending = false;
    for (const isle of this.h.isles()) {
      seen.add(isle.el);
      const shown = isle.hitRect() !== null;
      const flip = this.miniFlips.get(isle.el);
      if (!flip || flip.shown !== shown) this.miniFlips.set(isle.el, { shown, at: now });
      const at = this.miniFlips.get(isle.el)!.at;
      if (!shown || now - at < MINI_WAIT_MS) {
        if (shown) this.looksPending = true;
        this.glassLooks.delete(isle.el);
        continue;
      }
      const radii = cornerRadii(isle.el.style.borderRadius, 999);
      const box = isle.box?.() ?? isle.hitRect();
      this.glassLooks.set(isle.el, { transform: "none", origin: box ? [box.w / 2, box.h / 2] : [0, 0], radii });
    }
    for (const el of [...this.miniFlips.keys()]) if (!seen.has(el)) this.miniFlips.delete(el);
    for (const el of [...this.glassLooks.keys()]) if (!seen.has(el)) this.glassLooks.delete(el);
  }

  // The elements that may carry glass this frame, with their shapes.
  private listed(): Map<Element, GlassShape | null> {
    const out = new Map<Element, GlassShape | null>();
    out.set(this.h.island, this.islandShape());
    for (const isle of this.h.isles()) {
      const look = this.glassLooks.get(isle.el);
      const box = look ? (isle.box?.() ?? isle.hitRect()) : null;
      out.set(isle.el, look && box ? boxShape(box, IDENTITY, look.radii) : null);
    }
    if (this.h.liquid.on) for (const el of [...out.keys()]) if (!this.h.liquid.isFallback(el)) out.delete(el);
    return out;
  }

  private syncGlass(now: number): void {
    if (this.h.settingsOpen()) return;
    // A switch between the glass and liquid styles takes the marks away: the panes start over.
    const liquid = this.h.liquid.on;
    if (liquid !== this.liquidWas) {
      this.liquidWas = liquid;
      this.reset();
      this.glassSent = "";
    }
    if (!this.wanted) {
      this.reset();
      void this.send({ shapes: [], sent: [], key: "[]" });
      return;
    }
    const listed = this.listed();
    for (const [el, pane] of this.glassPanes) {
      if (listed.has(el)) continue;
      el.removeAttribute("data-blur");
      this.glassPanes.delete(el);
    }
    const open = this.h.mode() === "expanded";
    const shapes: GlassShape[] = [];
    const sent: [Element, number][] = [];
    for (const [el, shape] of listed) {
      let pane = this.glassPanes.get(el);
      if (!pane) {
        pane = { shape: null, since: now, on: false, sent: null, offAt: -Infinity, fadeAt: 0 };
        this.glassPanes.set(el, pane);
      }
      const out = open ? this.openPane(el, pane, shape, now, sent) : this.closedPane(el, pane, shape, now);
      if (out) shapes.push(out);
    }
    this.queue({ shapes, sent, key: JSON.stringify(shapes) });
  }

  // The island open: a shape follows at once or waits until it is steady.
  private openPane(el: Element, pane: Pane, shape: GlassShape | null, now: number, sent: [Element, number][]): GlassShape | null {
    const old = pane.shape;
    if (pane.fadeAt !== 0) this.endFade(el, pane, now);
    const follows =
      pane.on && shape !== null && old !== null && ((el === this.h.island && sameMatrix(shape, old)) || liesInside(shape, old));
    pane.shape = shape;
    if (follows) {
      pane.sent = shape;
      return shape;
    }
    if (shapeChanged(shape, old)) {
      pane.since = now;
      if (pane.on) this.off(el, pane, now);
    }
    if (shape && now - pane.since >= STEADY_MS) {
      pane.sent = shape;
      sent.push([el, pane.since]);
      return shape;
    }
    return this.tail(pane, now);
  }

  // The island compact or hidden: a pane that was on fades, and none turns on.
  private closedPane(el: Element, pane: Pane, shape: GlassShape | null, now: number): GlassShape | null {
    const old = pane.shape;
    const changed = shapeChanged(shape, old);
    pane.shape = shape;
    if (changed) pane.since = now;
    if (pane.on) {
      pane.on = false;
      pane.fadeAt = now;
      el.setAttribute("data-blur", "fading");
    }
    if (pane.fadeAt !== 0) {
      const early = el === this.h.island ? changed && !(shape && old && liesInside(shape, old)) : shape === null;
      if (!early && now - pane.fadeAt < FADE_MS && shape) {
        pane.sent = shape;
        return shape;
      }
      this.endFade(el, pane, now);
    }
    return this.tail(pane, now);
  }

  private endFade(el: Element, pane: Pane, now: number): void {
    pane.fadeAt = 0;
    pane.offAt = now;
    el.removeAttribute("data-blur");
  }

  private off(el: Element, pane: Pane, now: number): void {
    pane.on = false;
    pane.offAt = now;
    el.removeAttribute("data-blur");
  }

  // A pane that went off keeps its last shape for a little while, so the backdrop does not blink.
  private tail(pane: Pane, now: number): GlassShape | null {
    if (pane.sent && now - pane.offAt < TAIL_MS) return pane.sent;
    pane.sent = null;
    return null;
  }

  // Two frames behind: the oldest of the three newest lists is the one sent.
  private queue(entry: Entry): void {
    this.glassQueue.push(entry);
    if (this.glassQueue.length > QUEUE_LENGTH) this.glassQueue.shift();
    void this.send(this.glassQueue[0]);
  }

  private async send(entry: Entry): Promise<void> {
    if (entry.key === this.glassSent) {
      // Already in place: what waited for it is confirmed by the answer given then.
      if (this.sentConfirmed) this.confirm(entry);
      return;
    }
    this.glassSent = entry.key;
    this.sentConfirmed = false;
    const answer = await this.h.send(entry.shapes);
    if (entry.key !== this.glassSent) return;
    this.glassUnavailable = answer !== true;
    if (answer !== true && answer !== false) {
      // The call itself failed: every pane starts over from off. Their shapes
      // are kept, so an unchanged list is not sent again at once.
      this.glassQueue = [];
      for (const [el, pane] of this.glassPanes) {
        el.removeAttribute("data-blur");
        Object.assign(pane, { on: false, sent: null, offAt: -Infinity, fadeAt: 0 });
      }
      return;
    }
    this.sentConfirmed = answer === true;
    if (answer === true) this.confirm(entry);
    this.h.markDirty();
  }

  private confirm(entry: Entry): void {
    if (this.h.settingsOpen() || this.h.mode() !== "expanded") return;
    for (const [el, since] of entry.sent) {
      const pane = this.glassPanes.get(el);
      if (!pane || pane.since !== since || pane.on) continue;
      pane.on = true;
      el.setAttribute("data-blur", "on");
    }
  }

  // Keeps the frame loop running while shapes wait to be sent or confirmed.
  get waiting(): boolean {
    if (this.glassUnavailable || this.h.settingsOpen()) return false;
    if (new Set(this.glassQueue.map((e) => e.key)).size > 1) return true;
    if (this.looksPending && this.wanted) return true;
    // No pane turns on while the island is not open, so none waits for it then.
    const open = this.h.mode() === "expanded";
    for (const pane of this.glassPanes.values()) {
      if (pane.fadeAt !== 0) return true;
      if (open && !pane.on && (pane.sent || pane.shape)) return true;
      if (!open && pane.sent) return true;
    }
    return false;
  }

  // The liquid glass draws the open island's pills: the frames go on while one slides.
  get followsPills(): boolean {
    return this.h.liquid.on && this.h.mode() === "expanded" && pillLensesMoving(this.h.doc);
  }

  // The frame loop stopped: what the last frame wanted is sent now, without the queue's delay.
  flush(): void {
    const newest = this.glassQueue.at(-1);
    if (!newest || this.h.settingsOpen()) return;
    this.glassQueue = [newest];
    void this.send(newest);
  }

  reset(): void {
    for (const el of this.glassPanes.keys()) el.removeAttribute("data-blur");
    this.glassPanes.clear();
    this.glassQueue = [];
  }

  // ---- the settings window

  // The settings window took the island's backdrop (when it was handed over).
  settingsOpened(handed: boolean): void {
    this.reset();
    if (!handed || !this.glassOn()) return;
    this.h.island.classList.add("glass-instant");
    this.h.island.setAttribute("data-blur", "on");
  }

  // The settings window closed; with putBack the island's backdrop is where it was.
  settingsClosed(putBack: boolean, handed: boolean): void {
    this.glassSent = "";
    this.sentConfirmed = false;
    this.reset();
    this.h.island.classList.remove("glass-instant");
    this.h.island.removeAttribute("data-blur");
    if (!(putBack && handed && this.glassOn())) return;
    const shape = this.islandShape();
    if (!shape) return;
    this.glassPanes.set(this.h.island, { shape, since: -Infinity, on: true, sent: shape, offAt: -Infinity, fadeAt: 0 });
    this.h.island.setAttribute("data-blur", "on");
  }

  // ---- the cursor

  // The cursor in page coordinates: the specular highlight and the liquid feed follow it.
  pointer(x: number, y: number): void {
    const r = this.h.islandRect();
    const inside = x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
    this.cursor = inside ? { x, y } : null;
    const island = this.h.island;
    if (inside && this.h.doc.documentElement.dataset.style === "glass") {
      island.style.setProperty("--spec-x", `${Math.round(x - r.x)}px`);
      island.style.setProperty("--spec-y", `${Math.round(y - r.y)}px`);
      island.classList.add("specular");
      this.specular = true;
    } else if (this.specular) {
      island.classList.remove("specular");
      this.specular = false;
    }
  }

  // ---- liquid glass

  private syncLiquid(): void {
    const { liquid } = this.h;
    liquid.setOn(this.h.doc.documentElement.dataset.liquid === "on");
    if (!liquid.on) return;
    const surfaces: LiquidSurface[] = [];
    const win = this.h.doc.defaultView;
    const opacity = (el: Element) => Number(win?.getComputedStyle(el).opacity ?? 1);
    const island = this.h.island;
    // The glass draws in the window, which shows only part of the page once fitted.
    const ox = viewport.fitted ? viewport.x : 0;
    const oy = viewport.fitted ? viewport.y : 0;
    if (this.h.mode() !== "hidden" && !this.h.collapsed()) {
      const shape = this.islandShape();
      const mat = opacity(island);
      if (shape && mat > MIN_MATERIAL)
        surfaces.push({ element: island, shape: { x: shape.x - ox, y: shape.y - oy, w: shape.w, h: shape.h, r: shape.radii, m: shape.m, mat } });
    }
    for (const isle of this.h.isles()) {
      const box = isle.box?.() ?? isle.hitRect();
      if (!box || !(box.w >= MIN_SIDE && box.h >= MIN_SIDE)) continue;
      const mat = opacity(isle.el);
      if (!(mat > MIN_MATERIAL)) continue;
      const half = Math.min(box.w, box.h) / 2;
      const r = isle.el.style.borderRadius ? cornerRadii(isle.el.style.borderRadius, half) : half;
      surfaces.push({ element: isle.el, shape: { x: box.x - ox, y: box.y - oy, w: box.w, h: box.h, r, mat } });
    }
    // The open island's sliding pills are small lenses of their own, unless the island falls back.
    if (this.h.mode() === "expanded" && surfaces[0]?.element === island && !liquid.isFallback(island)) {
      for (const pill of pillLensShapes(this.h.doc)) {
        if (!island.contains(pill.element)) continue;
        const { x, y, w, h, r } = pill.shape;
        const mat = shownOpacity(pill.element);
        if (w >= MIN_SIDE && h >= MIN_SIDE && mat > MIN_MATERIAL)
          surfaces.push({ element: pill.element, kind: "control", shape: { x: x - ox, y: y - oy, w, h, r, mat } });
      }
    }
    const tip = this.h.doc.querySelector<HTMLElement>(".tooltip.shown");
    if (tip) {
      const t = pageBox(tip);
      const r = parseFloat(win?.getComputedStyle(tip).borderTopLeftRadius ?? "") || TIP_RADIUS;
      if (t.w >= MIN_SIDE && t.h >= MIN_SIDE) surfaces.push({ element: tip, shape: { x: t.x - ox, y: t.y - oy, w: t.w, h: t.h, r, mat: shownOpacity(tip) } });
    }
    const cursor = this.cursor && { x: this.cursor.x - ox, y: this.cursor.y - oy };
    const ahead = this.h.ahead();
    liquid.frame(surfaces, cursor, ahead && { ...ahead, x: ahead.x - ox, y: ahead.y - oy });
  }

  // ---- concentric corners

  // Cards and rail buttons follow the island's corners with the inset taken off, when the liquid style is on.
  private corners(now: number): void {
    if (this.h.doc.documentElement.dataset.liquid !== "on" || this.h.mode() !== "expanded" || this.h.animating()) return;
    if (now - this.cornersAt < CORNERS_EVERY_MS) return;
    const r = this.h.islandRect();
    const R = cornerRadii(this.h.island.style.borderRadius, 0);
    const els = this.h.cornerElements();
    const key = `${this.h.openView()}|${Math.round(r.w)}x${Math.round(r.h)}|${R.join(",")}|${els.length}`;
    if (key === this.cornersKey) return;
    this.cornersKey = key;
    this.cornersAt = now;
    const ir = this.h.island.getBoundingClientRect();
    for (const el of els) {
      const b = el.getBoundingClientRect();
      if (!(b.width >= MIN_SIDE && b.height >= MIN_SIDE)) continue;
      const host = el as HTMLElement;
      const own = ownRadii(host);
      const left = b.left - ir.left;
      const top = b.top - ir.top;
      const right = ir.right - b.right;
      const bottom = ir.bottom - b.bottom;
      // Top-left, top-right, bottom-right, bottom-left: the two insets at each corner.
      const insets = [
        [left, top],
        [right, top],
        [right, bottom],
        [left, bottom],
      ];
      const radii = insets.map(([a, b2], i) => {
        const Ri = R[i];
        if (Ri >= 8 && a >= 0 && a < Ri && b2 >= 0 && b2 < Ri) return Math.max(4, Math.round(Ri - Math.max(a, b2)));
        return own[i];
      });
      if (radii.every((v, i) => v === own[i])) {
        delete host.dataset.cr;
        host.style.removeProperty("--cr");
      } else {
        host.dataset.cr = "on";
        host.style.setProperty("--cr", radii.map((v) => `${v}px`).join(" "));
      }
    }
  }
}

// The opacity an element is drawn with: its own times its ancestors'.
function shownOpacity(el: Element): number {
  const win = el.ownerDocument.defaultView;
  let o = 1;
  for (let e: Element | null = el; e && win; e = e.parentElement) o *= Number(win.getComputedStyle(e).opacity);
  return Number.isFinite(o) ? o : 0;
}

// The element's own radii, read once and kept in data-cr-own.
function ownRadii(el: HTMLElement): number[] {
  if (el.dataset.crOwn === undefined) {
    const cs = el.ownerDocument.defaultView?.getComputedStyle(el);
    const radii = cs
      ? [cs.borderTopLeftRadius, cs.borderTopRightRadius, cs.borderBottomRightRadius, cs.borderBottomLeftRadius].map((v) => Math.round(parseFloat(v) || 0))
      : [0, 0, 0, 0];
    el.dataset.crOwn = radii.join(" ");
  }
  return el.dataset.crOwn.split(" ").map(Number);
}

// The backdrops are placed from the window's corner.
export const sendGlass = (shapes: GlassShape[]): Promise<unknown> =>
  NativeApi.setGlassUnder(viewport.fitted ? shapes.map((s) => ({ ...s, x: s.x - viewport.x, y: s.y - viewport.y })) : shapes);
