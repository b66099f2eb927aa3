// The registry of icons drawn by the shared icon factory, so that a change of
// the icon style redraws every icon that is still alive.

export type IconStyle = "outline" | "filled";

type Redraw = (style: IconStyle) => void;

const PRUNE_ABOVE = 4000;
let style: IconStyle = "outline";
let tracked: WeakRef<Element>[] = [];
// Keyed by the icon, so a redraw that refers to its own icon does not keep a
// dropped icon alive.
const redraws = new WeakMap<Element, Redraw>();

// Animated rigs of icons (the island's tab icons), played while hovered.
export interface IconRig {
  start(): void;
  stop(): void;
}
const rigs = new WeakMap<Element, IconRig>();

export function icon_style(): IconStyle {
  return style;
}

// Called by the icon factory for each icon it draws. The icon carries its
// kind in data-icon so that hover effects can pick its motion.
export function track_icon(icon: Element, redraw: Redraw): void {
  if (!redraws.has(icon)) tracked.push(new WeakRef(icon));
  redraws.set(icon, redraw);
  if (tracked.length > PRUNE_ABOVE) tracked = tracked.filter((t) => t.deref() !== undefined);
}

export function tracked_icon_count(): number {
  return tracked.length;
}

export function set_icon_rig(icon: Element, rig: IconRig): void {
  rigs.set(icon, rig);
}

export function icon_rig(icon: Element): IconRig | undefined {
  return rigs.get(icon);
}

// "filled", or "outline" for anything else; redraws only on a change.
export function apply_icon_style(next: unknown): boolean {
  const chosen: IconStyle = next === "filled" ? "filled" : "outline";
  if (chosen === style) return false;
  style = chosen;
  const alive: WeakRef<Element>[] = [];
  for (const t of tracked) {
    const icon = t.deref();
    if (!icon) continue;
    alive.push(t);
    try {
      redraws.get(icon)?.(chosen);
    } catch {
      // one icon failing to redraw leaves the others
    }
  }
  tracked = alive;
  return true;
}
