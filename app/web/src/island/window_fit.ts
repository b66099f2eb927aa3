// The island window follows what the island draws: the page keeps laying
// itself out over the whole work area, and the window shows the part of it
// that holds the island, its mascot, isles, notices and handle, with room for
// their shadows. A window as large as the screen would have the compositor
// redraw the screen for every frame of a small animation.
import type { DockEdge } from "../engine";
import { setViewport, viewport } from "../engine/viewport";
import { contains, unite, type Rect } from "./geometry_types";

// Shadows and glows reach this far beyond the boxes.
export const FIT_MARGIN = 40;
// A window that grows takes this much more, so a spring's overshoot fits in it.
export const FIT_SLACK = 24;
// A window much larger than its content shrinks once the content has kept still this long.
export const SHRINK_AFTER_MS = 400;
// The hidden island's bar at its edge, as the window has it before the page says otherwise.
const BAR_LONG = 120;
const BAR_SHORT = 6;

export interface FitHost {
  screen(): { width: number; height: number };
  edge(): DockEdge;
  dockPos(): number;
  // Dragged: the island may go anywhere on the screen.
  dragged(): boolean;
  // Hidden with its window collapsed: only the bar (and a paused island's handle) stays.
  collapsed(): boolean;
  // Something animates: the window may grow but does not shrink meanwhile.
  moving(): boolean;
  // What is drawn, in page coordinates.
  drawn(): (Rect | null)[];
  // What stays while collapsed: the paused island's handle, or its pull area.
  handle(): Rect | null;
  // The window moved: what was sent relative to it is out of date.
  moved(): void;
}

export type SendWindow = (x: number, y: number, w: number, h: number) => Promise<unknown>;

export function barRect(edge: DockEdge, pos: number, screen: { width: number; height: number }): Rect {
  const across = edge === "top" || edge === "bottom";
  const length = across ? screen.width : screen.height;
  const p = Math.min(1, Math.max(0, Number.isFinite(pos) ? pos : 1));
  const offset = Math.min(Math.max(0, length - BAR_LONG), Math.max(0, Math.round(length * p) - BAR_LONG / 2));
  if (edge === "top") return { x: offset, y: 0, w: BAR_LONG, h: BAR_SHORT };
  if (edge === "bottom") return { x: offset, y: screen.height - BAR_SHORT, w: BAR_LONG, h: BAR_SHORT };
  if (edge === "left") return { x: 0, y: offset, w: BAR_SHORT, h: BAR_LONG };
  return { x: screen.width - BAR_SHORT, y: offset, w: BAR_SHORT, h: BAR_LONG };
}

// Whole pixels covering the rectangle, inside the screen.
export function clampToScreen(r: Rect, screen: { width: number; height: number }): Rect {
  const x = Math.max(0, Math.floor(r.x));
  const y = Math.max(0, Math.floor(r.y));
  const right = Math.min(screen.width, Math.ceil(r.x + r.w));
  const bottom = Math.min(screen.height, Math.ceil(r.y + r.h));
  return { x: Math.min(x, Math.max(0, screen.width - 1)), y: Math.min(y, Math.max(0, screen.height - 1)), w: Math.max(1, right - x), h: Math.max(1, bottom - y) };
}

const within = (outer: Rect, inner: Rect) =>
  contains(outer, inner.x, inner.y) && contains(outer, inner.x + inner.w, inner.y + inner.h);

const much = (a: number, b: number) => a - b > 2 * FIT_SLACK + 8;

export class WindowFit {
  // The part of the page the window shows, once the native side has said.
  shown: Rect | null = null;
  // Settles once the window first shows its part of the page (or is found not to follow it).
  readonly firstShown: Promise<void>;
  private settleFirstShown: () => void = () => {};
  // Answers that moved or resized the window, so far.
  placements = 0;
  private asked: Rect | null = null;
  private inFlight = false;
  // A place asked for and not answered yet: the window's origin may be about to move.
  get pending(): boolean {
    return this.inFlight;
  }
  private again = false;
  private stillSince = 0;
  private shrinkTimer: ReturnType<typeof setTimeout> | null = null;
  private unsupported = false;

  constructor(
    private readonly h: FitHost,
    private readonly send: SendWindow,
    private readonly root: HTMLElement | null = null,
    private readonly wake: HTMLElement | null = null,
  ) {
    this.firstShown = new Promise((resolve) => (this.settleFirstShown = resolve));
  }

  // What the window must show now.
  need(): Rect {
    const screen = this.h.screen();
    const all = { x: 0, y: 0, w: screen.width, h: screen.height };
    if (this.h.dragged()) return all;
    const bar = barRect(this.h.edge(), this.h.dockPos(), screen);
    if (this.h.collapsed()) return clampToScreen(unite(bar, this.h.handle()), screen);
    let r: Rect | null = null;
    for (const box of [...this.h.drawn(), this.h.handle()]) {
      if (!box || !(box.w > 0 || box.h > 0)) continue;
      r = r ? unite(r, { ...box, w: Math.max(box.w, 1), h: Math.max(box.h, 1) }) : box;
    }
    const grown = r ? { x: r.x - FIT_MARGIN, y: r.y - FIT_MARGIN, w: r.w + 2 * FIT_MARGIN, h: r.h + 2 * FIT_MARGIN } : bar;
    return clampToScreen(unite(grown, bar), screen);
  }

  // Once per frame, and when the window may shrink.
  update(now = performance.now()): void {
    if (this.unsupported) return;
    const need = this.need();
    const current = this.asked ?? this.shown;
    const screen = this.h.screen();
    if (!current || !within(current, need)) {
      this.stillSince = 0;
      const slack = this.h.collapsed() || this.h.dragged() ? 0 : FIT_SLACK;
      this.ask(clampToScreen({ x: need.x - slack, y: need.y - slack, w: need.w + 2 * slack, h: need.h + 2 * slack }, screen));
      return;
    }
    const larger = much(current.w, need.w) || much(current.h, need.h);
    if (this.h.collapsed()) {
      // Nothing may lie over the desktop beside the bar: no click-through watch runs now.
      if (current.w !== need.w || current.h !== need.h || current.x !== need.x || current.y !== need.y) this.ask(need);
      return;
    }
    if (!larger || this.h.moving()) {
      this.stillSince = 0;
      return;
    }
    if (this.stillSince === 0) this.stillSince = now;
    if (now - this.stillSince >= SHRINK_AFTER_MS) {
      this.stillSince = 0;
      this.ask(need);
    } else if (this.shrinkTimer === null) {
      this.shrinkTimer = setTimeout(() => {
        this.shrinkTimer = null;
        this.update();
      }, SHRINK_AFTER_MS - (now - this.stillSince) + 5);
    }
  }

  private ask(r: Rect): void {
    this.asked = r;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    this.inFlight = true;
    void this.send(r.x, r.y, r.w, r.h)
      .then((answer) => this.answered(answer))
      .catch(() => undefined)
      .finally(() => {
        this.inFlight = false;
        if (this.again) {
          this.again = false;
          const next = this.asked;
          this.asked = null;
          if (next && !this.unsupported) this.ask(next);
        }
      });
  }

  private answered(answer: unknown): void {
    const a = answer as { x?: unknown; y?: unknown; width?: unknown; height?: unknown } | null;
    const x = Number(a?.x), y = Number(a?.y), w = Number(a?.width), h = Number(a?.height);
    if (!a || ![x, y, w, h].every(Number.isFinite) || !(w > 0 && h > 0)) {
      // Outside the shell, or a drag holds the window: the page stays where it is.
      if (a === null && this.shown === null) this.unsupported = !this.inShellDrag();
      // A window that does not follow the island shows the page where it is.
      if (this.unsupported) this.settleFirstShown();
      this.asked = null;
      return;
    }
    if (!this.again) this.asked = null;
    const moved = !this.shown || this.shown.x !== x || this.shown.y !== y || this.shown.w !== w || this.shown.h !== h;
    this.shown = { x, y, w, h };
    if (!moved) return;
    this.placements++;
    setViewport(x, y, w, h);
    this.place();
    this.h.moved();
    this.settleFirstShown();
  }

  // Nothing asked that the window has not taken yet.
  get settled(): boolean {
    return !this.inFlight && this.asked === null;
  }

  private inShellDrag(): boolean {
    return this.h.dragged();
  }

  // The page moves against its window, so everything stays where it is on the screen.
  place(): void {
    const screen = this.h.screen();
    if (this.root && viewport.fitted) {
      this.root.style.width = `${screen.width}px`;
      this.root.style.height = `${screen.height}px`;
      this.root.style.right = "auto";
      this.root.style.bottom = "auto";
      this.root.style.transform = `translate(${-viewport.x}px, ${-viewport.y}px)`;
    }
    if (this.wake && this.shown) {
      // The strip lies under the whole window, as it did when the window was the bar.
      const s = this.shown;
      Object.assign(this.wake.style, { inset: "auto", left: `${s.x}px`, top: `${s.y}px`, width: `${s.w}px`, height: `${s.h}px` });
    }
  }
}
