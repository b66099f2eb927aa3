// Press feedback: a pressed button sinks a few pixels; inside the liquid
// island it glows and bounces back instead.
import { currentScaleText, ensurePositioned, firstInstall, isDisabled, reducedMotion, setLightAt } from "./motion";

export const PRESSABLE = 'button, [role="button"], .rail-btn, label.color-dot';
export const GLOW_AREAS = "#island, #media-isle, #notify-isle, #pomodoro-pill, #voice-pill";
export const PRESS_EASE = "cubic-bezier(0.23, 1, 0.32, 1)";
export const GLOW_EASE = "cubic-bezier(0.34, 1.56, 0.64, 1)";

export function pressScale(width: number, height: number): number {
  return Math.max(0.94, 1 - 6 / Math.max(width, height, 1));
}

export function glowScale(width: number, height: number): number {
  return 1 + Math.min(0.16, 10 / Math.max(width, height, 1));
}

export function hoverScaleOf(el: HTMLElement): number {
  const s = parseFloat(el.dataset.hoverScale ?? "1");
  return Number.isFinite(s) ? s : 1;
}

export function pressableFrom(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const el = target.closest<HTMLElement>(PRESSABLE);
  if (!el || el.closest(".switch") || isDisabled(el)) return null;
  return el;
}

interface Pressed {
  el: HTMLElement;
  animation: Animation | null;
  scale: number;
  glow: boolean;
  at: number;
}

export function install_press_feedback(doc: Document = document): void {
  if (!firstInstall(doc, "press")) return;
  const win = doc.defaultView!;
  const reduced = reducedMotion(win);
  let pressed: Pressed | null = null;
  // The pending turn-off of each released glow, so that a new press of the
  // same element is not switched off by the earlier release.
  const glowOff = new WeakMap<HTMLElement, number>();

  const release = () => {
    const p = pressed;
    pressed = null;
    if (!p) return;
    const { el, animation } = p;
    const hover = hoverScaleOf(el);
    if (p.glow) {
      const held = performance.now() - p.at;
      win.clearTimeout(glowOff.get(el));
      glowOff.set(
        el,
        win.setTimeout(() => {
          glowOff.delete(el);
          if (el.dataset.glow === "press") el.dataset.glow = "off";
        }, Math.max(140, 380 - held)),
      );
      if (!animation) return;
      const from = currentScaleText(el);
      animation.cancel();
      const keyframes =
        held < 200
          ? [
              { scale: from, offset: 0 },
              { scale: String(p.scale), offset: 0.25 },
              { scale: String(hover - 0.05), offset: 0.55 },
              { scale: String(hover + 0.02), offset: 0.8 },
              { scale: String(hover), offset: 1 },
            ]
          : [
              { scale: from, offset: 0 },
              { scale: String(hover - 0.05), offset: 0.45 },
              { scale: String(hover + 0.02), offset: 0.75 },
              { scale: String(hover), offset: 1 },
            ];
      el.animate(keyframes, { duration: 560, easing: "ease-out" });
      return;
    }
    if (!animation) return;
    const from = currentScaleText(el);
    animation.cancel();
    el.animate([{ scale: from }, { scale: String(hover) }], { duration: 160, easing: PRESS_EASE });
  };

  doc.addEventListener(
    "pointerdown",
    (event) => {
      if (event.button !== 0) return;
      release();
      const el = pressableFrom(event.target);
      if (!el) return;
      // The element's own size: a hover scale running at the moment must not change the press.
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      const glow = doc.documentElement.dataset.liquid === "on" && !!el.closest(GLOW_AREAS);
      let animation: Animation | null = null;
      let scale: number;
      if (glow) {
        scale = glowScale(w, h);
        ensurePositioned(el);
        setLightAt(el, event.clientX, event.clientY);
        win.clearTimeout(glowOff.get(el));
        glowOff.delete(el);
        el.dataset.glow = "press";
        if (!reduced) {
          animation = el.animate([{ scale: currentScaleText(el) }, { scale: String(scale) }], {
            duration: 300,
            easing: GLOW_EASE,
            fill: "forwards",
          });
        }
      } else {
        scale = pressScale(w, h);
        if (!reduced) {
          animation = el.animate([{ scale: "1" }, { scale: String(scale) }], { duration: 100, easing: PRESS_EASE, fill: "forwards" });
        }
      }
      pressed = { el, animation, scale, glow, at: performance.now() };
    },
    true,
  );
  for (const type of ["pointerup", "pointercancel", "dragstart"]) doc.addEventListener(type, release, true);
  win.addEventListener("blur", release);
}
