// Small helpers shared by the pages' pointer and scroll behaviours.

export function reducedMotion(win: Window = window): boolean {
  return !!win.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

// The first number of a computed `scale` value ("none" counts as 1).
export function currentScale(el: Element): number {
  const value = getComputedStyle(el).scale;
  const first = parseFloat(value);
  return Number.isFinite(first) ? first : 1;
}

// The computed `scale` value as keyframe text ("none" counts as "1").
export function currentScaleText(el: Element): string {
  const value = getComputedStyle(el).scale;
  return !value || value === "none" ? "1" : value;
}

// Gives a statically placed element relative placement so that marks placed
// inside it land where they should.
export function ensurePositioned(el: HTMLElement): void {
  if (getComputedStyle(el).position === "static") el.style.position = "relative";
}

export function isDisabled(el: Element): boolean {
  return (el as HTMLButtonElement).disabled === true || el.getAttribute("aria-disabled") === "true";
}

// The pointer's position inside the element's own box, in pixels, also while
// the element is scaled.
export function localPoint(el: HTMLElement, clientX: number, clientY: number): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  const sx = r.width > 0 ? el.offsetWidth / r.width : 1;
  const sy = r.height > 0 ? el.offsetHeight / r.height : 1;
  return { x: (clientX - r.left) * sx, y: (clientY - r.top) * sy };
}

// Sets --hx and --hy to the pointer's position inside the element.
export function setLightAt(el: HTMLElement, clientX: number, clientY: number): void {
  const p = localPoint(el, clientX, clientY);
  el.style.setProperty("--hx", `${p.x}px`);
  el.style.setProperty("--hy", `${p.y}px`);
}

const installed = new WeakMap<Document, Set<string>>();

// True the first time a behaviour is installed on a document, false after.
export function firstInstall(doc: Document, behaviour: string): boolean {
  const done = installed.get(doc) ?? new Set<string>();
  installed.set(doc, done);
  if (done.has(behaviour)) return false;
  done.add(behaviour);
  return true;
}
