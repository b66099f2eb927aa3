// Smoothed scrolling for coarse mouse wheels. Fine (touchpad) deltas are left
// to the browser.
import { firstInstall, reducedMotion } from "./motion";

const LINE_PX = (40 * 44) / 100;
const PAGE_FRACTION = 0.85;
const PIXEL_FACTOR = 44 / 100;
const FINE_PIXEL_STEP = 50;
const TIME_CONSTANT_MS = 120;
const MAX_FRAME_MS = 64;
// A scroll position this far from the one last written means something else moved it.
const FOREIGN_MOVE = 2;

interface WheelState {
  target: number;
  pos: number;
  set: number;
  at: number;
  frame: number;
}

const SCROLLING = new Set(["auto", "scroll", "overlay"]);

function maxScroll(el: Element): number {
  return el.scrollHeight - el.clientHeight;
}

// The first element from the target upward that can still scroll in the wheel's direction.
export function wheelScroller(target: EventTarget | null, down: boolean): Element | null {
  for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
    if (maxScroll(el) <= 1) continue;
    if (!SCROLLING.has(getComputedStyle(el).overflowY)) continue;
    if (down ? el.scrollTop < maxScroll(el) - 0.5 : el.scrollTop > 0.5) return el;
  }
  return null;
}

export function wheelDistance(event: WheelEvent, scroller: Element): number {
  if (event.deltaMode === WheelEvent.DOM_DELTA_LINE) return event.deltaY * LINE_PX;
  if (event.deltaMode === WheelEvent.DOM_DELTA_PAGE) return event.deltaY * scroller.clientHeight * PAGE_FRACTION;
  return event.deltaY * PIXEL_FACTOR;
}

// Whether the wheel event is left to the browser.
export function leftToBrowser(event: WheelEvent): boolean {
  const { deltaX, deltaY } = event;
  if (event.defaultPrevented || event.ctrlKey || event.shiftKey) return true;
  if (Math.abs(deltaX) > Math.abs(deltaY) || deltaY === 0) return true;
  return event.deltaMode === WheelEvent.DOM_DELTA_PIXEL && Math.abs(deltaY) < FINE_PIXEL_STEP;
}

export function install_smooth_wheel(doc: Document = document): void {
  if (!firstInstall(doc, "wheel")) return;
  const win = doc.defaultView!;
  const reduced = reducedMotion(win);
  const states = new Map<Element, WheelState>();

  const stop = (el: Element) => {
    const s = states.get(el);
    if (s?.frame) win.cancelAnimationFrame(s.frame);
    states.delete(el);
  };

  const frame = (el: Element, now: number) => {
    const s = states.get(el);
    if (!s) return;
    s.frame = 0;
    if (Math.abs(el.scrollTop - s.set) > FOREIGN_MOVE) {
      states.delete(el);
      return;
    }
    const dt = Math.min(MAX_FRAME_MS, Math.max(0, now - s.at));
    s.at = now;
    s.pos += (s.target - s.pos) * (1 - Math.exp(-dt / TIME_CONSTANT_MS));
    if (Math.abs(s.target - s.pos) < 0.5) s.pos = s.target;
    el.scrollTop = s.pos;
    s.set = el.scrollTop;
    if (s.pos === s.target) states.delete(el);
    else s.frame = win.requestAnimationFrame((t) => frame(el, t));
  };

  doc.addEventListener(
    "wheel",
    (event) => {
      if (leftToBrowser(event)) return;
      const el = wheelScroller(event.target, event.deltaY > 0);
      if (!el) return;
      event.preventDefault();
      const distance = wheelDistance(event, el);
      let s = states.get(el);
      if (!s || Math.abs(el.scrollTop - s.set) > FOREIGN_MOVE) {
        if (s) stop(el);
        const top = el.scrollTop;
        s = { target: top, pos: top, set: top, at: performance.now(), frame: 0 };
        states.set(el, s);
      }
      // Turning against the running motion reverses from where the content is.
      if (s.target !== s.pos && Math.sign(distance) !== Math.sign(s.target - s.pos)) s.target = s.pos;
      s.target = Math.min(maxScroll(el), Math.max(0, s.target + distance));
      if (reduced) {
        el.scrollTop = s.target;
        stop(el);
        return;
      }
      if (!s.frame) {
        s.at = performance.now();
        s.frame = win.requestAnimationFrame((t) => frame(el, t));
      }
    },
    { passive: false },
  );
}
