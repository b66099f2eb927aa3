// The program's own scroll bars: a thin thumb on a rail beside each scrolling
// element that wakes while in use, stretches behind fast moves and squashes
// against the ends.
import { ensurePositioned, reducedMotion } from "./motion";
import { PeriodSpring, clamp } from "./spring";

const HOST_TAGS = new Set(["DIV", "UL", "OL", "SECTION", "MAIN", "ASIDE", "NAV", "ARTICLE", "PRE", "TEXTAREA", "FORM"]);
const RAIL_WIDTH = 16;
const MIN_THUMB = 28;
const WIDTH_ASLEEP = 3;
const WIDTH_AWAKE = 7;
const WIDTH_HOT = 9;
const SLEEP_AFTER_MS = 1200;
const NEAR_PX = 20;
const KICK_GAP_MS = 350;
const SQUASH_MAX = 0.14;

export function thumbLength(track: number, height: number, contentHeight: number): number {
  const lo = Math.min(MIN_THUMB, track);
  return clamp((track * height) / Math.max(1, contentHeight), lo, track);
}

export function thumbOffset(track: number, thumb: number, scrollTop: number, maxScroll: number): number {
  return maxScroll > 0 ? ((track - thumb) * scrollTop) / maxScroll : 0;
}

const px = (v: string) => parseFloat(v) || 0;

function hasOwnBackground(style: CSSStyleDeclaration): boolean {
  if (style.backgroundImage && style.backgroundImage !== "none") return true;
  const c = style.backgroundColor;
  return !!c && c !== "transparent" && !/rgba\([^)]*,\s*0\)$/.test(c);
}

export function isScrollHost(el: Element): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.classList.contains("sb-host")) return false;
  if (!HOST_TAGS.has(el.tagName) && !el.isContentEditable) return false;
  if (el.classList.contains("sb-rail") || el.closest(".sb-rail")) return false;
  const style = getComputedStyle(el);
  if (style.overflowY !== "auto" && style.overflowY !== "scroll") return false;
  return style.scrollbarWidth !== "none";
}

class Bar {
  readonly rail: HTMLDivElement;
  readonly thumb: HTMLDivElement;
  readonly hit: HTMLDivElement;
  readonly width = new PeriodSpring(WIDTH_ASLEEP, 0.3, 0.55);
  readonly trail = new PeriodSpring(0, 0.22, 0.62);
  readonly squash = new PeriodSpring(0, 0.26, 0.8);
  readonly glide = new PeriodSpring(0, 0.42, 0.9);
  awake = false;
  near = false;
  hot = false;
  dragging = false;
  gliding = false;
  room = false;
  track = 0;
  top = 0;
  lastTop: number;
  lastTime = performance.now();
  speed = 0;
  lastKick = -Infinity;
  squashEnd: "top" | "bottom" = "top";
  sleepTimer = 0;
  backdrop: HTMLDivElement | null = null;

  constructor(
    readonly el: HTMLElement,
    private readonly manager: ScrollBars,
  ) {
    const doc = el.ownerDocument;
    this.rail = doc.createElement("div");
    this.rail.className = "sb-rail";
    this.rail.setAttribute("aria-hidden", "true");
    this.thumb = doc.createElement("div");
    this.thumb.className = "sb-thumb";
    this.hit = doc.createElement("div");
    this.hit.className = "sb-hit";
    this.rail.append(this.thumb, this.hit);
    this.lastTop = el.scrollTop;
    el.classList.add("sb-host");
    const style = getComputedStyle(el);
    el.style.setProperty("--sb-pad", style.paddingRight);
    const scrollsX = (style.overflowX === "auto" || style.overflowX === "scroll") && el.scrollWidth - el.clientWidth > 1;
    if (scrollsX) el.classList.add("sb-host-x");
    else el.style.scrollbarWidth = "none";
    el.parentElement!.insertBefore(this.rail, el.nextSibling);
    this.hit.addEventListener("pointerenter", () => this.setHot(true));
    this.hit.addEventListener("pointerleave", () => this.setHot(false));
    this.hit.addEventListener("pointerdown", (e) => this.press(e));
  }

  get maxScroll(): number {
    return this.el.scrollHeight - this.el.clientHeight;
  }

  get thumbLength(): number {
    return thumbLength(this.track, this.el.clientHeight, this.el.scrollHeight);
  }

  get thumbY(): number {
    return thumbOffset(this.track, this.thumbLength, this.el.scrollTop, this.maxScroll);
  }

  destroy(): void {
    clearTimeout(this.sleepTimer);
    this.rail.remove();
    this.backdrop?.remove();
    this.el.classList.remove("sb-host", "sb-host-x", "sb-room");
  }

  // Places the rail at the element's inner right edge and measures the track.
  place(): void {
    const { el, rail } = this;
    this.room = this.maxScroll > 1;
    el.classList.toggle("sb-room", this.room);
    rail.hidden = !this.room;
    if (!this.room) {
      this.sleep();
      this.fade();
      return;
    }
    const style = getComputedStyle(el);
    const padded = style.getPropertyValue("--sb-track-inset").trim() === "padding";
    const insetTop = Math.max(6, 0.6 * px(style.borderTopRightRadius)) + (padded ? px(style.paddingTop) : 0);
    const insetBottom = Math.max(6, 0.6 * px(style.borderBottomRightRadius)) + (padded ? px(style.paddingBottom) : 0);
    this.track = Math.max(0, el.clientHeight - insetTop - insetBottom);
    const r = el.getBoundingClientRect();
    const origin = this.origin();
    rail.style.left = `${r.left + el.clientLeft + el.clientWidth - RAIL_WIDTH - origin.x}px`;
    rail.style.top = `${r.top + el.clientTop + insetTop - origin.y}px`;
    rail.style.height = `${this.track}px`;
    this.fade();
    this.draw();
  }

  // The rail's containing block in viewport coordinates.
  private origin(): { x: number; y: number } {
    const cb = this.rail.offsetParent as HTMLElement | null;
    const win = this.el.ownerDocument.defaultView!;
    if (!cb || (cb === cb.ownerDocument.body && getComputedStyle(cb).position === "static")) return { x: -win.scrollX, y: -win.scrollY };
    const r = cb.getBoundingClientRect();
    return { x: r.left + cb.clientLeft - cb.scrollLeft, y: r.top + cb.clientTop - cb.scrollTop };
  }

  // Edge fades, and a backdrop that carries the card's own background under them.
  fade(): void {
    const { el } = this;
    const top = this.room && el.scrollTop > 0.5;
    const bottom = this.room && el.scrollTop < this.maxScroll - 0.5;
    const marks = [top && "top", bottom && "bottom"].filter(Boolean).join(" ");
    const style = getComputedStyle(el);
    const placed = style.position === "absolute" || style.position === "fixed";
    if (!marks || (placed && hasOwnBackground(style))) {
      delete el.dataset.sbFade;
      return;
    }
    el.dataset.sbFade = marks;
    if (!this.backdrop && hasOwnBackground(style)) {
      this.backdrop = el.ownerDocument.createElement("div");
      this.backdrop.className = "sb-backdrop";
      this.backdrop.setAttribute("aria-hidden", "true");
      // Both placed and the backdrop first, so the card paints over it.
      ensurePositioned(el);
      el.parentElement!.insertBefore(this.backdrop, el);
      this.restyleBackdrop();
    }
    this.placeBackdrop();
  }

  restyleBackdrop(): void {
    const { el, backdrop } = this;
    if (!backdrop) return;
    // Read the card's own look without the override that moved it to the backdrop.
    el.style.removeProperty("background");
    el.style.removeProperty("box-shadow");
    const style = getComputedStyle(el);
    backdrop.style.background = style.background;
    backdrop.style.borderRadius = style.borderRadius;
    backdrop.style.boxShadow = style.boxShadow;
    el.style.setProperty("background", "transparent");
    el.style.setProperty("box-shadow", "none");
  }

  private placeBackdrop(): void {
    const { el, backdrop } = this;
    if (!backdrop) return;
    const r = el.getBoundingClientRect();
    const cb = backdrop.offsetParent as HTMLElement | null;
    const o = cb ? cb.getBoundingClientRect() : { left: 0, top: 0 };
    const ox = cb ? o.left + cb.clientLeft - cb.scrollLeft : 0;
    const oy = cb ? o.top + cb.clientTop - cb.scrollTop : 0;
    Object.assign(backdrop.style, { left: `${r.left - ox}px`, top: `${r.top - oy}px`, width: `${r.width}px`, height: `${r.height}px` });
  }

  private setHot(on: boolean): void {
    this.hot = on;
    if (on) this.wake();
    else this.scheduleSleep();
    this.manager.animate();
  }

  setNear(on: boolean): void {
    if (on === this.near) return;
    this.near = on;
    if (on) this.wake();
    else this.scheduleSleep();
  }

  wake(): void {
    if (!this.room) return;
    this.awake = true;
    this.scheduleSleep();
    this.manager.animate();
  }

  private scheduleSleep(): void {
    clearTimeout(this.sleepTimer);
    this.sleepTimer = this.el.ownerDocument.defaultView!.setTimeout(() => {
      if (this.near || this.hot || this.dragging) return this.scheduleSleep();
      this.sleep();
    }, SLEEP_AFTER_MS);
  }

  sleep(): void {
    clearTimeout(this.sleepTimer);
    this.awake = false;
    this.manager.animate();
  }

  kick(strength: number, end: "top" | "bottom"): void {
    const now = performance.now();
    if (this.manager.reduced || strength <= 0.02 || now - this.lastKick < KICK_GAP_MS) return;
    this.lastKick = now;
    this.squashEnd = end;
    this.squash.velocity = Math.min(1, strength) * SQUASH_MAX * 56;
    this.manager.animate();
  }

  onScroll(): void {
    const now = performance.now();
    const top = this.el.scrollTop;
    const dt = Math.max(1, now - this.lastTime);
    this.speed = Math.abs(top - this.lastTop) / dt;
    const max = this.maxScroll;
    const arrived = (top <= 0 && this.lastTop > 0) || (top >= max - 0.5 && this.lastTop < max - 0.5);
    if (arrived) this.kick(this.speed / 4, top <= 0 ? "top" : "bottom");
    this.lastTop = top;
    this.lastTime = now;
    this.wake();
    this.fade();
    this.draw();
  }

  onWheel(deltaY: number): void {
    const top = this.el.scrollTop;
    const atTop = top <= 0.5 && deltaY < 0;
    const atBottom = top >= this.maxScroll - 0.5 && deltaY > 0;
    if (!atTop && !atBottom) return;
    this.wake();
    this.kick(Math.min(1, Math.abs(deltaY) / 120), atTop ? "top" : "bottom");
  }

  private press(event: PointerEvent): void {
    if (event.button !== 0 || !this.room) return;
    event.preventDefault();
    const r = this.rail.getBoundingClientRect();
    const y = event.clientY - r.top;
    const h = this.thumbLength;
    const thumbTop = this.thumbY;
    if (y < thumbTop - 3 || y > thumbTop + h + 3) {
      const span = this.track - h;
      const goal = span > 0 ? clamp((y - h / 2) / span) * this.maxScroll : 0;
      if (this.manager.reduced) {
        this.el.scrollTop = goal;
        return;
      }
      this.glide.set(this.el.scrollTop);
      this.glide.target = goal;
      this.gliding = true;
      this.wake();
      return;
    }
    this.dragging = true;
    this.wake();
    const startY = event.clientY;
    const startTop = this.el.scrollTop;
    const span = Math.max(1, this.track - h);
    this.hit.setPointerCapture?.(event.pointerId);
    const move = (e: PointerEvent) => {
      this.el.scrollTop = startTop + ((e.clientY - startY) * this.maxScroll) / span;
    };
    const end = () => {
      this.dragging = false;
      this.hit.removeEventListener("pointermove", move);
      this.hit.removeEventListener("pointerup", end);
      this.hit.removeEventListener("pointercancel", end);
      this.scheduleSleep();
      this.manager.animate();
    };
    this.hit.addEventListener("pointermove", move);
    this.hit.addEventListener("pointerup", end);
    this.hit.addEventListener("pointercancel", end);
  }

  // Advances the springs; true while anything still moves.
  step(dt: number): boolean {
    const widthGoal = !this.room ? WIDTH_ASLEEP : this.hot || this.dragging ? WIDTH_HOT : this.awake ? WIDTH_AWAKE : WIDTH_ASLEEP;
    if (widthGoal > this.width.value) this.width.configure(0.3, 0.55);
    else this.width.configure(0.6, 1);
    this.width.target = widthGoal;
    const y = this.thumbY;
    this.trail.target = y;
    if (!this.awake) this.trail.set(y);
    this.squash.target = 0;
    if (this.gliding) {
      this.glide.step(dt);
      this.el.scrollTop = this.glide.value;
      if (this.glide.settled) {
        this.el.scrollTop = this.glide.target;
        this.gliding = false;
      }
    }
    if (this.manager.reduced) {
      this.width.set(widthGoal);
      this.trail.set(y);
      this.squash.set(0);
    } else {
      this.width.step(dt);
      this.trail.step(dt);
      this.squash.step(dt);
    }
    this.draw();
    return this.gliding || !this.width.settled || !this.trail.settled || !this.squash.settled;
  }

  draw(): void {
    if (!this.room) return;
    const track = this.track;
    const h = this.thumbLength;
    const y = this.thumbY;
    const width = this.width.value;
    let top = y;
    let length = h;
    const i = clamp(y - this.trail.value, -0.45 * h, 0.45 * h);
    if (i > 0) top -= i;
    length += Math.abs(i);
    const s = this.squash.value;
    let drawnWidth = width;
    if (s > 0) {
      const loss = Math.min(s, SQUASH_MAX) * length;
      if (this.squashEnd === "bottom") top += loss;
      length -= loss;
      drawnWidth = width * (1 + 0.5 * s);
    }
    top = clamp(top, 0, Math.max(0, track - 4));
    length = clamp(length, 4, Math.max(4, track - top));
    this.thumb.style.height = `${length}px`;
    this.thumb.style.width = `${drawnWidth}px`;
    this.thumb.style.transform = `translate(${RAIL_WIDTH - 4 - drawnWidth}px, ${top}px)`;
    this.rail.style.setProperty("--sb-wake", String(clamp((width - WIDTH_ASLEEP) / 4)));
  }
}

class ScrollBars {
  readonly bars = new Map<HTMLElement, Bar>();
  readonly reduced: boolean;
  private frame = 0;
  private lastFrame = 0;
  private pending: Element[] = [];
  private batch = 0;

  constructor(readonly doc: Document) {
    const win = doc.defaultView!;
    this.reduced = reducedMotion(win);
    this.scan(doc.body);
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n instanceof Element) this.pending.push(n);
      if (!this.batch) this.batch = win.requestAnimationFrame(() => this.flush());
    }).observe(doc.body, { childList: true, subtree: true });
    new MutationObserver(() => {
      for (const bar of this.bars.values()) bar.restyleBackdrop();
    }).observe(doc.documentElement, { attributes: true });
    doc.addEventListener("scroll", (e) => this.barFor(e.target, true)?.onScroll(), { capture: true, passive: true });
    doc.addEventListener(
      "wheel",
      (e) => {
        // Runs after the page's own wheel handling, at the document's bubble stage.
        this.barFor(e.target, true)?.onWheel(e.deltaY);
      },
      { passive: true },
    );
    doc.addEventListener("input", (e) => this.barFor(e.target, false)?.place(), true);
    doc.addEventListener("pointermove", (e) => this.pointer(e), { passive: true });
    win.addEventListener("resize", () => this.placeAll());
  }

  private flush(): void {
    this.batch = 0;
    const roots = this.pending;
    this.pending = [];
    for (const [el, bar] of this.bars) {
      if (!el.isConnected) {
        bar.destroy();
        this.bars.delete(el);
      }
    }
    for (const root of roots) if (root.isConnected) this.scan(root);
    this.placeAll();
  }

  private scan(root: Element): void {
    this.consider(root);
    for (const el of root.querySelectorAll("*")) this.consider(el);
  }

  private consider(el: Element): Bar | null {
    const known = this.bars.get(el as HTMLElement);
    if (known) return known;
    if (!isScrollHost(el) || !el.parentElement) return null;
    const bar = new Bar(el as HTMLElement, this);
    this.bars.set(el as HTMLElement, bar);
    bar.place();
    return bar;
  }

  // The bar of the target or its nearest ancestor that has or gets one.
  barFor(target: EventTarget | null, attach: boolean): Bar | null {
    for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
      const bar = attach ? this.consider(el) : (this.bars.get(el as HTMLElement) ?? null);
      if (bar) return bar;
    }
    return null;
  }

  private pointer(e: PointerEvent): void {
    for (const bar of this.bars.values()) {
      if (!bar.room) continue;
      const r = bar.el.getBoundingClientRect();
      bar.setNear(e.clientY >= r.top && e.clientY <= r.bottom && Math.abs(e.clientX - r.right) <= NEAR_PX);
    }
  }

  placeAll(): void {
    for (const bar of this.bars.values()) bar.place();
  }

  animate(): void {
    if (this.frame) return;
    const win = this.doc.defaultView!;
    this.lastFrame = performance.now();
    const tick = (now: number) => {
      const dt = Math.min(0.05, Math.max(0, now - this.lastFrame) / 1000);
      this.lastFrame = now;
      let moving = false;
      for (const bar of this.bars.values()) if (bar.step(dt)) moving = true;
      this.frame = moving ? win.requestAnimationFrame(tick) : 0;
    };
    this.frame = win.requestAnimationFrame(tick);
  }
}

const managers = new WeakMap<Document, ScrollBars>();

export function install_scroll_bars(doc: Document = document): void {
  if (!managers.has(doc)) managers.set(doc, new ScrollBars(doc));
}
