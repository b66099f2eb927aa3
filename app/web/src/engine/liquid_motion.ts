// The liquid glass's motion in numbers: the press spring and the curves of a
// droplet leaving or entering the island. Pure, so the page's clock drives it.

export interface PressSpring {
  x: number;
  v: number;
}

const STIFFNESS = 560;
const DAMPING = 14;
const STEP_S = 1 / 240;
const MAX_TICK_S = 0.1;

// The scale a pressed surface springs to: a little more for small ones, at most 7 %.
export function press_peak(w: number, h: number): number {
  return 1 + Math.min(0.07, 7 / Math.max(w, h, 1));
}

// Semi-implicit Euler toward target for dt seconds (at most 0.1 s a tick); true once settled there.
export function step_press_spring(s: PressSpring, target: number, dt: number): boolean {
  let left = Math.min(Math.max(0, dt), MAX_TICK_S);
  // A bounded loop: at most 24 steps of 1/240 s.
  for (let i = 0; i < 25 && left > 1e-9; i++) {
    const h = Math.min(STEP_S, left);
    s.v += (-STIFFNESS * (s.x - target) - DAMPING * s.v) * h;
    s.x += s.v * h;
    left -= h;
  }
  return press_settled(s, target);
}

export function press_settled(s: PressSpring, target: number): boolean {
  return Math.abs(s.x - target) < 0.0005 && Math.abs(s.v) < 0.005;
}

export function smoothstep(e0: number, e1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

export type DropWay = "out" | "in";

export const DROP_MS: Record<DropWay, number> = { out: 680, in: 480 };

// travel 1 is the droplet at its own place, 0 at the island; size scales its box; melt is the smooth-union width in px.
export function drop_curve(way: DropWay, a: number): { travel: number; size: number; melt: number } {
  a = Math.min(1, Math.max(0, a));
  if (way === "out")
    return {
      travel: 1 + 2.4 * (a - 1) ** 3 + 1.4 * (a - 1) ** 2,
      size: 0.4 + 0.6 * (1 - (1 - Math.min(1, 1.3 * a)) ** 3),
      melt: 30 * (1 - smoothstep(0.35, 0.8, a)),
    };
  return { travel: 1 - a ** 3, size: 1 - 0.6 * a ** 3, melt: 30 * smoothstep(0.1, 0.5, a) };
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Where a droplet's centre is: from its own centre toward that centre clamped into the island's box
// inset by min(8, half a side), by (1 − travel).
export function drop_centre(own: Box, island: Box, travel: number): { x: number; y: number } {
  const cx = own.x + own.w / 2;
  const cy = own.y + own.h / 2;
  const kx = Math.min(8, island.w / 2);
  const ky = Math.min(8, island.h / 2);
  const tx = Math.min(island.x + island.w - kx, Math.max(island.x + kx, cx));
  const ty = Math.min(island.y + island.h - ky, Math.max(island.y + ky, cy));
  return { x: cx + (tx - cx) * (1 - travel), y: cy + (ty - cy) * (1 - travel) };
}
