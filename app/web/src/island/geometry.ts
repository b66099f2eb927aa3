// The island's size and place on the screen: the animated dimensions, the
// rectangles the native side needs (where the island takes input, whether the
// window may shrink to its bar), the drag to another edge and the display checks.
import { AnimatedValue, dockPosition, islandSize, NativeApi, PeriodSpring, SIZES, viewport, type DockEdge } from "../engine";
import { outward } from "../mascot";
import { contains, grow, NO_RECT, unite, type Rect } from "./geometry_types";
import type { IslandController } from "./controller";

export const PUSH_MIN_MS = 30;
export const PUSH_EPSILON = 0.5;
export const COLLAPSE_AFTER_MS = 420;
export const HOVER_MARGIN = 14;
export const DRAG_START_PX = 6;
export const OFFSCREEN: Rect = { x: -10000, y: -10000, w: 0, h: 0 };
const SIZE_CHECK_MS = 2000;
const SIZE_STEP_PX = 2;
const RELEASE_FIRST_MS = 1200;
const RELEASE_AGAIN_MS = 400;
const FLING_S = 0.12;
const SETTLE_OFFSET = 30;
const LAND_PX = 4;
const SHAKE_STROKE = 36;
const SHAKE_COUNT = 5;
const SHAKE_WINDOW_MS = 1100;
const ANGRY_MS = 2200;

export const EDGES: readonly DockEdge[] = ["top", "bottom", "left", "right"];
export const isEdge = (v: unknown): v is DockEdge => (EDGES as readonly unknown[]).includes(v);
const isSide = (edge: DockEdge) => edge === "left" || edge === "right";

export interface Target {
  w: number;
  h: number;
  r: number;
}

// The nearest edge of a point; ties go to the first of top, bottom, left, right.
export function nearestEdge(x: number, y: number, width: number, height: number): DockEdge {
  const distances: [DockEdge, number][] = [
    ["top", y],
    ["bottom", height - y],
    ["left", x],
    ["right", width - x],
  ];
  let best = distances[0];
  for (const d of distances) if (d[1] < best[1]) best = d;
  return best[0];
}

interface AxisShake {
  dir: number;
  stroke: number;
  last: number;
}

// The island's body while it is dragged: it chases the pointer and stretches
// along its motion, then settles beside its new edge.
export class DragBody {
  phase: "idle" | "drag" | "settle" = "idle";
  readonly x = new PeriodSpring(0, 0.19, 0.66);
  readonly y = new PeriodSpring(0, 0.19, 0.66);
  readonly stretch = new PeriodSpring(0, 0.34, 0.26);
  angle = 0;
  grab = { x: 0, y: 0 };
  pointer = { x: 0, y: 0 };
  settleTo = { x: 0, y: 0 };
  private shake: AxisShake[] = [
    { dir: 0, stroke: 0, last: 0 },
    { dir: 0, stroke: 0, last: 0 },
  ];
  private reversals: number[] = [];

  constructor(private readonly reduced: boolean) {}

  begin(cx: number, cy: number, px: number, py: number): void {
    this.phase = "drag";
    this.x.configure(0.19, this.reduced ? 1 : 0.66);
    this.y.configure(0.19, this.reduced ? 1 : 0.66);
    this.x.set(cx);
    this.y.set(cy);
    this.grab = { x: cx - px, y: cy - py };
    this.pointer = { x: px, y: py };
    this.angle = 0;
    this.stretch.set(0);
    this.shake = [
      { dir: 0, stroke: 0, last: px },
      { dir: 0, stroke: 0, last: py },
    ];
    this.reversals = [];
  }

  // The pointer moved; true when this move completed a shake.
  move(px: number, py: number, nowMs: number): boolean {
    this.pointer = { x: px, y: py };
    let shaken = false;
    [px, py].forEach((v, i) => {
      const axis = this.shake[i];
      const delta = v - axis.last;
      axis.last = v;
      if (delta === 0) return;
      const dir = Math.sign(delta);
      if (axis.dir !== 0 && dir !== axis.dir) {
        if (axis.stroke >= SHAKE_STROKE) {
          this.reversals = this.reversals.filter((t) => nowMs - t < SHAKE_WINDOW_MS);
          this.reversals.push(nowMs);
          if (this.reversals.length >= SHAKE_COUNT) {
            this.reversals = [];
            shaken = true;
          }
        }
        axis.stroke = 0;
      }
      axis.dir = dir;
      axis.stroke += Math.abs(delta);
    });
    return shaken;
  }

  get speed(): number {
    return Math.hypot(this.x.velocity, this.y.velocity);
  }

  step(dt: number): void {
    if (this.phase === "idle") return;
    if (this.phase === "drag") {
      const decay = Math.exp(-6 * dt);
      this.grab.x *= decay;
      this.grab.y *= decay;
      this.x.target = this.pointer.x + this.grab.x;
      this.y.target = this.pointer.y + this.grab.y;
    } else {
      this.x.target = this.settleTo.x;
      this.y.target = this.settleTo.y;
    }
    this.x.step(dt);
    this.y.step(dt);
    const speed = this.speed;
    if (speed > 60) {
      const heading = Math.atan2(this.y.velocity, this.x.velocity);
      // Stretching is symmetric, so the angle only matters modulo a half turn.
      let diff = heading - this.angle;
      diff = ((((diff + Math.PI / 2) % Math.PI) + Math.PI) % Math.PI) - Math.PI / 2;
      this.angle += diff * Math.min(1, 14 * dt);
    }
    this.stretch.target = this.reduced || this.phase !== "drag" ? 0 : Math.min(0.4, (0.4 * speed) / 2000);
    this.stretch.step(dt);
  }

  get landed(): boolean {
    return this.phase === "settle" && Math.hypot(this.x.value - this.settleTo.x, this.y.value - this.settleTo.y) < LAND_PX;
  }

  get moving(): boolean {
    return this.phase !== "idle" || !this.stretch.settled;
  }

  transform(): string {
    const s = this.stretch.value;
    if (Math.abs(s) < 0.001) return "";
    const a = this.angle;
    return `rotate(${a}rad) scale(${1 + s}, ${1 / (1 + s)}) rotate(${-a}rad)`;
  }
}

export class Geometry {
  readonly w = new AnimatedValue(SIZES.compact.w);
  readonly h = new AnimatedValue(0);
  readonly r = new AnimatedValue(SIZES.radiusSmall);
  readonly blob = new PeriodSpring(0, 0.3, 1);
  readonly drag: DragBody;
  pushedRect: Rect = { ...NO_RECT };
  pushedAt = -Infinity;
  collapsed = false;
  peek = 0;
  private collapseTimer: ReturnType<typeof setTimeout> | null = null;
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;
  private heldViews = false;
  private swallowUntil = 0;
  private sizeTimer: ReturnType<typeof setInterval> | null = null;
  private readonly sizeLogged = new Set<string>();
  private angryTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly c: IslandController) {
    this.drag = new DragBody(c.reduced);
  }

  get edge(): DockEdge {
    const e = this.c.store.settings.dockEdge;
    return isEdge(e) ? e : "top";
  }

  get dockPos(): number {
    const p = Number(this.c.store.settings.dockPos);
    return Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 1;
  }

  get dragged(): boolean {
    return this.drag.phase !== "idle";
  }

  get sizeAnimating(): boolean {
    return this.w.animating || this.h.animating || this.r.animating;
  }

  // The size the island is heading for, first match wins.
  target(): Target {
    const { store } = this.c;
    if (this.dragged) return { w: SIZES.floating.w, h: SIZES.floating.h, r: SIZES.floating.radius };
    if (store.suspended && store.mode === "hidden" && this.peek > 0) {
      return isSide(this.edge) ? { w: this.peek, h: SIZES.compact.h, r: 16 } : { w: SIZES.compact.w, h: this.peek, r: 16 };
    }
    if (this.c.morphTo) return { ...this.c.morphTo, r: 14 };
    const mode = store.mode as "hidden" | "compact" | "expanded";
    const size = islandSize(mode, store.view, this.edge, store.activeOtherTasks.length > 0, this.c.stage);
    return { ...size, r: mode === "expanded" ? SIZES.radiusExpanded : SIZES.radiusSmall };
  }

  // `start` is the time on the clock the frame loop steps the size with.
  animateGeometry(shrink: boolean, duration = 340, holdViews = false, start = performance.now()): void {
    const t = this.target();
    const now = start;
    const dims: [AnimatedValue, number][] = [
      [this.w, t.w],
      [this.h, t.h],
      [this.r, t.r],
    ];
    for (const [v, goal] of dims) {
      if (shrink) v.curveTowards(goal, duration, now);
      else v.springTo(goal);
    }
    if (holdViews) this.holdViews(t);
    this.c.ensureRunning();
  }

  jumpGeometry(): void {
    const t = this.target();
    this.w.jump(t.w);
    this.h.jump(t.h);
    this.r.jump(t.r);
    this.c.jumpMascot();
    this.pushedRect = { ...NO_RECT };
    this.c.ensureRunning();
  }

  // Ends the size's animation at its goal at once: a spring cut short, or
  // past its goal, would hand on a size that is neither.
  settle(): void {
    const t = this.target();
    this.w.jump(t.w);
    this.h.jump(t.h);
    this.r.jump(t.r);
  }

  // The views keep their pixel size while the island animates around them.
  private holdViews(t: Target): void {
    const current = this.c.currentView();
    for (const view of this.c.viewList()) {
      if (!view.el.classList.contains("on") && view !== current) continue;
      const w = view.el.offsetWidth;
      const h = view.el.offsetHeight;
      if (!(w > 0 && h > 0)) continue;
      const grow = view === current ? { w: t.w - this.w.value, h: t.h - this.h.value } : { w: 0, h: 0 };
      view.el.style.width = `${w + grow.w}px`;
      view.el.style.height = `${h + grow.h}px`;
    }
    this.heldViews = true;
    this.scheduleRelease(RELEASE_FIRST_MS);
  }

  private scheduleRelease(ms: number): void {
    if (this.releaseTimer !== null) clearTimeout(this.releaseTimer);
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = null;
      if (this.sizeAnimating) this.scheduleRelease(RELEASE_AGAIN_MS);
      else this.releaseViews();
    }, ms);
  }

  releaseViews(): void {
    if (!this.heldViews) return;
    this.heldViews = false;
    if (this.releaseTimer !== null) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
    for (const view of this.c.viewList()) {
      view.el.style.width = "";
      view.el.style.height = "";
      view.resize?.();
    }
  }

  // Where the island is drawn, in page coordinates.
  islandRect(): Rect {
    const w = this.w.value;
    const h = this.h.value;
    if (this.dragged) return { x: this.drag.x.value - w / 2, y: this.drag.y.value - h / 2, w, h };
    const { screen } = this.c.store;
    const p = dockPosition(this.edge, this.dockPos, w, h, screen.width, screen.height);
    const out = this.c.drivers.away.island;
    const o = out > 0 ? outward(this.edge) : { x: 0, y: 0 };
    return { x: p.x + o.x * out, y: p.y + o.y * out, w, h };
  }

  // Where the island rests for a size (no drag, no away motion).
  dockRect(w: number, h: number, edge: DockEdge = this.edge, pos = this.dockPos): Rect {
    const { screen } = this.c.store;
    const p = dockPosition(edge, pos, w, h, screen.width, screen.height);
    return { x: p.x, y: p.y, w, h };
  }

  // The island with everything beside it that takes input.
  hitRect(): Rect {
    let rect = this.islandRect();
    for (const isle of this.c.isles.all) rect = unite(rect, isle.hitRect());
    rect = unite(rect, this.c.handle.hitRect());
    return rect;
  }

  // Sends the input rectangle when it changed by more than half a pixel, at
  // most every 30 ms while the island resizes.
  push(): void {
    const rect = this.c.store.pcScreen ? OFFSCREEN : this.hitRect();
    const p = this.pushedRect;
    const changed =
      Math.abs(rect.x - p.x) > PUSH_EPSILON ||
      Math.abs(rect.y - p.y) > PUSH_EPSILON ||
      Math.abs(rect.w - p.w) > PUSH_EPSILON ||
      Math.abs(rect.h - p.h) > PUSH_EPSILON;
    if (!changed) return;
    const resizing = (this.w.animating || this.h.animating) && !this.dragged;
    // The time of the call itself, not of the frame: work earlier in a frame varies.
    const now = performance.now();
    if (resizing && now - this.pushedAt < PUSH_MIN_MS) return;
    this.pushedRect = { ...rect };
    this.pushedAt = now;
    // The native side measures from the window's corner.
    const o = rect === OFFSCREEN ? { x: 0, y: 0 } : viewport;
    void NativeApi.setIslandRect(rect.x - o.x, rect.y - o.y, rect.w, rect.h);
  }

  get collapsePending(): boolean {
    return this.collapseTimer !== null;
  }

  // The window shrinks to its bar only 420 ms after the island became hidden.
  updateWindowCollapsed(): void {
    if (this.collapseTimer !== null) clearTimeout(this.collapseTimer);
    this.collapseTimer = null;
    if (this.c.store.mode === "hidden") {
      this.collapseTimer = setTimeout(() => {
        this.collapseTimer = null;
        if (this.c.store.mode !== "hidden") return;
        this.collapsed = true;
        this.c.ensureRunning();
        void NativeApi.setCollapsed(true).then(() => {
          this.c.placeHandle();
          setTimeout(() => this.c.placeHandle(), 120);
        });
      }, COLLAPSE_AFTER_MS);
    } else if (this.collapsed) {
      this.uncollapse();
    }
  }

  uncollapse(): void {
    if (!this.collapsed) return;
    this.collapsed = false;
    void NativeApi.setCollapsed(false);
    this.c.ensureRunning();
  }

  cancelCollapse(): void {
    if (this.collapseTimer !== null) clearTimeout(this.collapseTimer);
    this.collapseTimer = null;
  }

  // While paused with the window opened up, a cursor well away from the handle lets it collapse again.
  collapseCheck(x: number, y: number): void {
    const { store } = this.c;
    if (!store.suspended || store.mode !== "hidden" || this.collapsed) return;
    if (this.c.handle.pulling || this.collapsePending) return;
    const handle = this.c.handle.hitRect();
    if (handle && contains(grow(handle, 12), x, y)) return;
    this.updateWindowCollapsed();
  }

  // ---- dragging

  get swallowing(): boolean {
    return this.dragged || performance.now() < this.swallowUntil;
  }

  startDrag(px: number, py: number): boolean {
    const { c } = this;
    if (c.isOpen || c.store.isPinned || c.mail.sending || this.dragged) return false;
    c.drivers.idle.abort();
    const rect = this.islandRect();
    this.drag.begin(rect.x + rect.w / 2, rect.y + rect.h / 2, px, py);
    this.blob.target = 1;
    c.mascot.setDragged(true);
    this.animateGeometry(false);
    c.markDirty();
    void NativeApi.dragIsland();
    return true;
  }

  dragMove(px: number, py: number): void {
    if (this.drag.phase !== "drag" || !Number.isFinite(px) || !Number.isFinite(py)) return;
    if (this.drag.move(px, py, performance.now())) this.angry();
    this.c.ensureRunning();
  }

  private angry(): void {
    const island = this.c.els.island;
    island.classList.add("angry");
    this.c.mascot.enrage();
    if (this.angryTimer !== null) clearTimeout(this.angryTimer);
    this.angryTimer = setTimeout(() => {
      this.angryTimer = null;
      island.classList.remove("angry");
      this.c.mascot.calm();
    }, ANGRY_MS);
  }

  dragEnd(px?: unknown, py?: unknown): void {
    if (this.drag.phase !== "drag") return;
    const { store } = this.c;
    if (typeof px === "number" && typeof py === "number" && Number.isFinite(px) && Number.isFinite(py)) this.drag.move(px, py, performance.now());
    const { width, height } = store.screen;
    const lx = Math.min(width, Math.max(0, this.drag.x.value + this.drag.x.velocity * FLING_S));
    const ly = Math.min(height, Math.max(0, this.drag.y.value + this.drag.y.velocity * FLING_S));
    const edge = nearestEdge(lx, ly, width, height);
    const pos = isSide(edge) ? (height > 0 ? ly / height : 0.5) : width > 0 ? lx / width : 0.5;
    store.settings.dockEdge = edge;
    store.settings.dockPos = pos;
    const mode = store.mode === "hidden" ? "compact" : (store.mode as "compact" | "expanded");
    const rest = islandSize(mode, store.view, edge, store.activeOtherTasks.length > 0, this.c.stage);
    const place = this.dockRect(rest.w, rest.h, edge, pos);
    const along = { x: place.x + place.w / 2, y: place.y + place.h / 2 };
    this.drag.settleTo =
      edge === "top"
        ? { x: along.x, y: SETTLE_OFFSET }
        : edge === "bottom"
          ? { x: along.x, y: height - SETTLE_OFFSET }
          : edge === "left"
            ? { x: SETTLE_OFFSET, y: along.y }
            : { x: width - SETTLE_OFFSET, y: along.y };
    this.drag.phase = "settle";
    this.drag.x.configure(0.34, 1);
    this.drag.y.configure(0.34, 1);
    this.swallowUntil = performance.now() + 60;
    this.c.markDirty();
  }

  // Per frame.
  step(dt: number, now: number): void {
    this.w.step(dt, now);
    this.h.step(dt, now);
    this.r.step(dt, now);
    this.blob.step(dt);
    if (this.blob.settled) this.blob.set(this.blob.target);
    if (this.drag.phase !== "idle") {
      this.drag.step(dt);
      if (this.drag.landed) this.land();
    } else if (!this.drag.stretch.settled) {
      this.drag.stretch.step(dt);
    }
    if (this.heldViews && !this.sizeAnimating) this.releaseViews();
  }

  private land(): void {
    const { c } = this;
    this.drag.phase = "idle";
    this.blob.target = 0;
    this.swallowUntil = performance.now() + 60;
    c.mascot.setDragged(false);
    this.animateGeometry(false);
    c.markDirty();
    void NativeApi.saveSettings(c.store.settings);
  }

  get moving(): boolean {
    return this.sizeAnimating || this.drag.moving || !this.blob.settled || Math.abs(this.blob.value - this.blob.target) > 0.001;
  }

  // ---- display

  async reposition(): Promise<void> {
    const answer = await NativeApi.reposition<{ width?: unknown; height?: unknown }>();
    const w = Number(answer?.width);
    const h = Number(answer?.height);
    if (!answer || !(w > 0) || !(h > 0)) return;
    const { screen } = this.c.store;
    if (screen.width === w && screen.height === h) return;
    this.c.store.screen = { width: w, height: h };
    this.c.fit.place();
    this.pushedRect = { ...NO_RECT };
    this.animateGeometry(false);
    this.c.markDirty();
  }

  startSizeCheck(win: Window): void {
    if (this.sizeTimer !== null) return;
    this.sizeTimer = setInterval(() => this.sizeCheck(win), SIZE_CHECK_MS);
  }

  sizeCheck(win: Window): void {
    // A window that follows the island is smaller than its screen on purpose,
    // and keeps following it: the check would wake the page for nothing.
    if (viewport.fitted) {
      if (this.sizeTimer !== null) clearInterval(this.sizeTimer);
      this.sizeTimer = null;
      return;
    }
    const w = win.innerWidth;
    const h = win.innerHeight;
    if (w < 400 || h < 300) return;
    const { screen } = this.c.store;
    if (Math.abs(w - screen.width) <= SIZE_STEP_PX && Math.abs(h - screen.height) <= SIZE_STEP_PX) return;
    const key = `${screen.width}x${screen.height}|${w}x${h}`;
    if (!this.sizeLogged.has(key)) {
      this.sizeLogged.add(key);
      void NativeApi.log(`screen out of step (page ${screen.width}x${screen.height}, window ${w}x${h}) — repositioning`);
    }
    void this.reposition();
  }
}
