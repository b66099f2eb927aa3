// Pointer input on the page: the wake strip, presses on the compact island
// (a click opens it, a move of 6 px drags it), the mascot's pokes and slaps,
// and the page's own pointer when the native side does not report the cursor.
import type { IslandController } from "./controller";
import { viewport } from "../engine/viewport";
import { MouseAct } from "../mascot";
import { DRAG_START_PX, HOVER_MARGIN } from "./geometry";
import { contains, grow } from "./geometry_types";

// The window shows part of the page: an event's point on the page.
const px = (e: MouseEvent) => e.clientX + viewport.x;
const py = (e: MouseEvent) => e.clientY + viewport.y;

interface Press {
  id: number;
  x: number;
  y: number;
  dragging: boolean;
}

const FIELD = "input, select, textarea";

// A cursor report, from the native watch or the page's own pointer.
export function cursorAt(c: IslandController, x: number, y: number): void {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return;
  const { store } = c;
  const away = x <= -10000 && y <= -10000;
  c.mascotPlace.cursorAway = away;
  store.mouse = { x, y };
  const rect = c.geo.islandRect();
  MouseAct.aim = { x: (x - (rect.x + rect.w / 2)) / 700, y: (y - (rect.y + rect.h / 2)) / 500 };
  c.geo.collapseCheck(x, y);
  store.mouseInIsland = { x: x - rect.x, y: y - rect.y };
  c.glass.pointer(x, y);
  if (c.upload.active) c.upload.pointer(x, y);
  const inside = !away && contains(grow(c.geo.hitRect(), HOVER_MARGIN), x, y);
  if (inside) c.drivers.idle.touch();
  if (inside && !c.wasInIsland) {
    c.wasInIsland = true;
    if (c.fsm.state === "tovel") c.greeting.hover();
    if (!(c.fsm.state === "hidden" && (store.fullscreenQuiet || store.suspended))) c.fsm.mouseEntered();
  } else if (!inside && c.wasInIsland) {
    c.wasInIsland = false;
    c.fsm.mouseLeft();
  }
  c.wasInIsland = inside;
  c.mascotPlace.pointer(x, y);
  c.ensureRunning();
}

export function installPointer(c: IslandController, win: Window): void {
  const { island, wake } = c.els;
  let press: Press | null = null;
  // The click that follows a press which opened the island.
  let swallowClick = false;

  wake.addEventListener("pointerenter", () => {
    const { store } = c;
    if (store.mode === "hidden" && !store.fullscreenQuiet && !store.suspended) c.fsm.mouseEntered();
    c.sounds.resume();
  });

  island.addEventListener("contextmenu", (e) => {
    if (c.pressMascot(px(e), py(e), 2) || !c.isOpen) e.preventDefault();
  });

  // Opened by a click, the island takes the keyboard, so Escape and the views' keys reach it;
  // it gives the keyboard back when it folds.
  const openByClick = () => {
    c.fsm.click();
    if (c.isOpen) c.takeKeyboard();
  };

  island.addEventListener("pointerdown", (e) => {
    c.store.lastActivity = performance.now();
    c.drivers.idle.touch();
    swallowClick = false;
    if (c.isOpen) {
      c.pressMascot(px(e), py(e), e.button);
      return;
    }
    if (c.store.mode === "expanded") return;
    if (e.target instanceof Element && e.target.closest(FIELD)) return;
    if (e.button !== 0) {
      openByClick();
      e.preventDefault();
      return;
    }
    press = { id: e.pointerId, x: px(e), y: py(e), dragging: false };
  });

  win.addEventListener("pointermove", (e) => {
    if (press && !press.dragging && e.pointerId === press.id) {
      if (Math.hypot(px(e) - press.x, py(e) - press.y) >= DRAG_START_PX) {
        press.dragging = c.geo.startDrag(px(e), py(e));
        if (!press.dragging) press = null;
      }
    }
    if (press?.dragging) c.geo.dragMove(px(e), py(e));
  });

  const release = (e: PointerEvent) => {
    if (!press || e.pointerId !== press.id) return;
    const was = press;
    press = null;
    if (was.dragging) c.geo.dragEnd(px(e), py(e));
    else if (e.type === "pointerup") {
      swallowClick = true;
      openByClick();
    }
  };
  win.addEventListener("pointerup", release);
  win.addEventListener("pointercancel", release);

  // The click that ends a press or a drag is not passed on.
  island.addEventListener(
    "click",
    (e) => {
      if (!c.isOpen || c.geo.swallowing || swallowClick) {
        swallowClick = false;
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );

  // A native drag may end outside the web view; a pointer release then never reaches the page.
  win.addEventListener("blur", () => {
    if (press && !press.dragging) press = null;
  });
}

// The page follows its own pointer: each move reports it, leaving the window reports it away.
export function followOwnPointer(c: IslandController, doc: Document): void {
  if (c.followPointer) return;
  c.followPointer = true;
  doc.addEventListener("mousemove", (e) => c.onCursor(px(e), py(e)));
  doc.addEventListener("mouseout", (e) => {
    if (e.relatedTarget === null) c.onCursor(-10000, -10000);
  });
}
