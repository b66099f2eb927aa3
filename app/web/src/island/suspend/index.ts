// The suspend handle: the small bar that stays at the screen edge while the
// island is paused. Pulled 40 px into the screen it brings the island back;
// a shorter pull lets the island peek out and go back.
import { getCatalogLanguage, translate } from "../../engine/i18n";
import { viewport } from "../../engine/viewport";
import type { Rect } from "../geometry_types";
import "./suspend.css";

export interface HandleHooks {
  handleHover(): void;
  pullStart(): void;
  pullTo(depth: number): void;
  pullEnd(done: boolean): void;
}

export const PULL_DONE_PX = 40;
const LONG = 120;
const SHORT = 18;
const PRESS_DEPTH_MAX = 6;
const REACH = 320;
const SPAN = 640;

const side = (edge: string) => edge === "left" || edge === "right";

// Beyond the compact island's depth the pull gives way ever more.
export function rubberBand(depth: number, edge: string): number {
  const compact = side(edge) ? 64 : 52;
  if (depth <= compact) return depth;
  const e = depth - compact;
  return compact + e / (1 + e / 40);
}

// The bar's rectangle: centred along the edge of the place, touching the edge.
export function handleRect(place: Rect, edge: string): Rect {
  if (side(edge)) {
    const y = place.y + place.h / 2 - LONG / 2;
    return { x: edge === "left" ? place.x : place.x + place.w - SHORT, y, w: SHORT, h: LONG };
  }
  const x = place.x + place.w / 2 - LONG / 2;
  return { x, y: edge === "top" ? place.y : place.y + place.h - SHORT, w: LONG, h: SHORT };
}

// While pulled, the area that keeps the pointer reaches 320 px into the screen.
export function pullArea(r: Rect, edge: string): Rect {
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  switch (edge) {
    case "bottom":
      return { x: cx - SPAN / 2, y: r.y + r.h - REACH, w: SPAN, h: REACH };
    case "left":
      return { x: r.x, y: cy - SPAN / 2, w: REACH, h: SPAN };
    case "right":
      return { x: r.x + r.w - REACH, y: cy - SPAN / 2, w: REACH, h: SPAN };
    default:
      return { x: cx - SPAN / 2, y: r.y, w: SPAN, h: REACH };
  }
}

export function mountSuspendHandle(doc: Document, hooks: HandleHooks, screen: () => { width: number; height: number } = () => ({ width: doc.defaultView!.innerWidth, height: doc.defaultView!.innerHeight })) {
  const el = doc.createElement("div");
  el.id = "suspend-handle";
  el.hidden = true;
  const bar = doc.createElement("div");
  bar.className = "suspend-bar";
  el.append(bar);

  let rect: Rect | null = null;
  let edge = "top";
  let shown = false;
  let placedKey = "";
  let pull: { pointer: number; press: number; reached: boolean } | null = null;

  const depthOf = (x: number, y: number) => {
    const s = screen();
    return edge === "bottom" ? s.height - y : edge === "left" ? x : edge === "right" ? s.width - x : y;
  };

  // While pulled the pointer is followed over the whole page: capture is not granted everywhere.
  const moved = (e: PointerEvent) => {
    if (!pull || e.pointerId !== pull.pointer) return;
    const depth = Math.max(0, depthOf(e.clientX + viewport.x, e.clientY + viewport.y) - pull.press);
    hooks.pullTo(rubberBand(depth, edge));
    if (depth >= PULL_DONE_PX) {
      pull.reached = true;
      end(true);
    }
  };
  const released = (e: PointerEvent) => {
    if (pull && e.pointerId === pull.pointer) end(pull.reached);
  };
  const win = doc.defaultView!;
  const follow = (on: boolean) => {
    for (const [type, fn] of [
      ["pointermove", moved],
      ["pointerup", released],
      ["pointercancel", released],
    ] as const) {
      if (on) win.addEventListener(type, fn, true);
      else win.removeEventListener(type, fn, true);
    }
  };

  const end = (done: boolean) => {
    if (!pull) return;
    const id = pull.pointer;
    pull = null;
    follow(false);
    handle.pulling = false;
    el.classList.remove("pulling");
    try {
      if (el.hasPointerCapture(id)) el.releasePointerCapture(id);
    } catch {
      // the pointer may be gone already
    }
    hooks.pullEnd(done);
  };

  el.addEventListener("pointerenter", () => hooks.handleHover());
  el.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || pull) return;
    e.preventDefault();
    try {
      el.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety: the page-wide listeners follow the pull without it
    }
    pull = { pointer: e.pointerId, press: Math.min(PRESS_DEPTH_MAX, Math.max(0, depthOf(e.clientX + viewport.x, e.clientY + viewport.y))), reached: false };
    handle.pulling = true;
    el.classList.add("pulling");
    follow(true);
    hooks.pullStart();
  });

  const handle = {
    el,
    pulling: false,
    place(show: boolean, place: Rect, dockEdge: string, hint: boolean, strip: boolean): void {
      if (!show && pull) end(false);
      // Placed again each frame the island draws: nothing is written while nothing changed.
      const s = screen();
      const key = [show, place.x, place.y, place.w, place.h, dockEdge, hint, strip, viewport.fitted, win.innerWidth, win.innerHeight, s.width, s.height, hint && getCatalogLanguage()].join(" ");
      if (key === placedKey) return;
      placedKey = key;
      shown = show;
      el.hidden = !show;
      edge = dockEdge;
      el.dataset.edge = dockEdge;
      el.classList.toggle("strip", strip);
      if (hint) el.title = translate("Pull to bring Tovel back");
      else el.removeAttribute("title");
      if (!show) {
        rect = null;
        return;
      }
      // A window that follows the island shows the bar where the page draws it.
      const area = strip && !viewport.fitted ? { x: 0, y: 0, w: win.innerWidth, h: win.innerHeight } : place;
      rect = handleRect(area, dockEdge);
      // Kept on the screen whole, where the pointer can find all of it.
      if (s.width > 0 && s.height > 0) {
        rect = { ...rect, x: Math.min(Math.max(0, rect.x), s.width - rect.w), y: Math.min(Math.max(0, rect.y), s.height - rect.h) };
      }
      el.style.transform = `translate(${rect.x}px, ${rect.y}px)`;
      el.style.width = `${rect.w}px`;
      el.style.height = `${rect.h}px`;
    },
    hitRect(): Rect | null {
      if (!shown || !rect) return null;
      return pull ? pullArea(rect, edge) : rect;
    },
    // Where a pull from the handle may take the pointer.
    reachRect(): Rect | null {
      return shown && rect ? pullArea(rect, edge) : null;
    },
  };
  return handle;
}
export type SuspendHandle = ReturnType<typeof mountSuspendHandle>;
