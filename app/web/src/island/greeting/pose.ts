// The greeting's choreography: for a time since its start, where the mascot
// is, how it leans, looks and waves, and how far the card has grown.
import { clamp, curveEase, easings, lerp } from "../../engine/spring";

export const T = {
  peek0: 0.65,
  peek1: 0.95,
  squint0: 1.4,
  squint1: 1.62,
  walk0: 1.75,
  pop0: 1.8,
  pop1: 1.96,
  walk1: 2.95,
  dip0: 2.95,
  dip1: 3.12,
  content0: 3.45,
  content1: 3.58,
  tuck0: 3.58,
  tuck1: 3.8,
  down0: 3.85,
  down1: 4.2,
  wink0: 4.5,
  wink1: 4.98,
  end: 5.25,
  autoLeave: 5.9,
} as const;
export const FOLD_S = 0.56;
export const WALK_END = { x: 320, y: 78 } as const;
export const CARD = { x: 10, y: 10, w: 620, h: 130, r: 20 } as const;
export const BODY_H = 58;
export const HALF_W = (BODY_H / 2) * (1.14 / 0.88);
const COMPACT = { iw: 64, ih: 52, hb: 25.5, x: 320, y: 26 } as const;

export type Eye = "dot" | "happy" | "content";

export interface Pose {
  iw: number;
  ih: number;
  hb: number;
  x: number;
  y: number;
  sx: number;
  sy: number;
  tilt: number;
  eye: Eye;
  open: number;
  lookX: number;
  lookY: number;
  handL: number;
  handR: number;
  // Seconds since the wave began, or null.
  wave: number | null;
  wink: number;
  halo: number;
  header: number;
  card: number;
  minis: number;
}

export const r = (t: number, a: number, b: number) => clamp((t - a) / (b - a));
const within = (t: number, a: number, b: number) => t >= a && t < b;

function gaze(t: number, s: number): [number, number] {
  if (t < T.squint0) return [-0.75 * s, 0.1];
  if (within(t, T.squint1, T.walk0)) return [-0.45 * s, -0.25];
  if (within(t, T.walk0, T.pop1)) return [-0.6 * s, 0];
  if (within(t, T.pop1, T.content0)) return [0.55, -0.45];
  if (within(t, T.content0, T.down1)) return [-0.3, 0.6];
  if (t >= T.down1) {
    const k = 1 - easings.inOut(r(t, T.down1, T.down1 + 0.35));
    return [-0.3 * k, 0.6 * k];
  }
  return [0, 0];
}

const blink = (t: number, at: number) => (within(t, at, at + 0.12) ? 1 - 0.94 * Math.sin(Math.PI * r(t, at, at + 0.12)) : 1);

// The pose of the greeting running on its own, side s (−1 from the left, 1 from the right).
export function runningPose(t: number, s: number): Pose {
  const g = r(t, 0, 0.5);
  const k = Math.sin((Math.PI * g) / 2) + 0.04 * Math.sin(Math.PI * g) * g;
  const edge = s > 0 ? CARD.x + CARD.w : CARD.x;
  const startX = edge + s * (HALF_W + 4);
  const peekX = edge + s * 0.3 * HALF_W;
  const peek = easings.out(r(t, T.peek0, T.peek1));
  let x = t < T.walk0 ? lerp(startX, peekX, peek) : lerp(peekX, WALK_END.x, easings.inOut(r(t, T.walk0, T.walk1)));
  let y: number = WALK_END.y;
  let tilt = -s * 0.16 * peek * (1 - easings.inOut(r(t, T.walk0, T.walk0 + 0.3)));
  let sx = 1;
  let sy = 1;
  if (within(t, T.peek1, T.walk0)) y += 0.8 * Math.sin(2 * Math.PI * 1.2 * (t - T.peek1));

  const walk = r(t, T.walk0, T.walk1);
  if (walk > 0 && walk < 1) {
    const u = 4 * walk;
    const fade = 1 - r(t, T.walk1 - 0.12, T.walk1);
    const lift = Math.abs(Math.sin(Math.PI * u));
    const c = 1 - lift;
    y -= 0.1 * BODY_H * lift * fade;
    sy *= 1 - 0.05 * c * fade;
    sx *= 1 + 0.035 * c * fade;
    tilt += 0.06 * Math.sin(Math.PI * u) * fade;
  }
  const dip = Math.sin(Math.PI * r(t, T.dip0, T.dip1));
  y += 0.08 * BODY_H * dip;
  sy *= 1 - 0.06 * dip;
  sx *= 1 + 0.04 * dip;
  if (t >= T.walk1) {
    const w = r(t, T.walk1, T.walk1 + 0.25) * (1 - r(t, T.tuck0, T.tuck1));
    const phase = 2 * Math.PI * 0.9 * (t - T.walk1);
    x += 0.05 * 2 * HALF_W * Math.sin(phase) * w;
    tilt += 0.05 * Math.sin(phase + 0.6) * w;
    y += 0.8 * Math.sin(2 * Math.PI * 1.8 * (t - T.walk1)) * w;
  }
  y += 0.12 * BODY_H * Math.sin(Math.PI * r(t, T.tuck0, T.down1));

  let eye: Eye = "dot";
  if (within(t, T.squint0, T.squint1)) eye = "happy";
  if (within(t, T.content0, T.content1) || within(t, T.down0, T.down1)) eye = "content";
  const open = Math.min(blink(t, 1.15), blink(t, 3.25));

  let wink = 0;
  if (within(t, T.wink0, T.wink1)) {
    wink = t < T.wink0 + 0.09 ? r(t, T.wink0, T.wink0 + 0.09) : t > T.wink1 - 0.12 ? 1 - r(t, T.wink1 - 0.12, T.wink1) : 1;
    const f = Math.sin(Math.PI * r(t, T.wink0, T.wink1));
    tilt += 0.08 * f;
    sy -= 0.03 * f;
    sx += 0.02 * f;
  }
  const [lookX, lookY] = gaze(t, s);
  const handL = easings.back(r(t, T.pop0, T.pop0 + 0.14)) * (1 - easings.easeIn(r(t, T.tuck0, T.tuck1 - 0.03)));
  const handR = easings.back(r(t, T.pop0 + 0.04, T.pop0 + 0.18)) * (1 - easings.easeIn(r(t, T.tuck0 + 0.03, T.tuck1)));
  return {
    iw: lerp(64, 640, k),
    ih: lerp(52, 150, k),
    hb: BODY_H,
    x,
    y,
    sx,
    sy,
    tilt,
    eye,
    open,
    lookX,
    lookY,
    handL,
    handR,
    wave: within(t, T.pop1, T.tuck0) ? t - T.pop1 : null,
    wink,
    halo: easings.out(r(t, T.walk1 - 0.3, T.walk1 + 0.3)),
    header: r(t, 0.35, 0.6),
    card: r(t, 0.18, 0.45),
    minis: 0,
  };
}

// The pose at time t of a greeting interrupted at tc (infinite: not interrupted).
export function pose(t: number, s: number, tc = Infinity): Pose {
  if (t < tc) return runningPose(t, s);
  const p = runningPose(tc, s);
  const f = curveEase(r(t, tc, tc + FOLD_S));
  const keep = 1 - f;
  return {
    iw: lerp(p.iw, COMPACT.iw, f),
    ih: lerp(p.ih, COMPACT.ih, f),
    hb: lerp(p.hb, COMPACT.hb, f),
    x: lerp(p.x, COMPACT.x, f),
    y: lerp(p.y, COMPACT.y, f),
    sx: 1 + (p.sx - 1) * keep,
    sy: 1 + (p.sy - 1) * keep,
    tilt: p.tilt * keep,
    eye: "dot",
    open: blink(t, tc + 0.14),
    lookX: p.lookX * keep,
    lookY: p.lookY * keep,
    handL: p.handL * (1 - r(t, tc, tc + 0.15)),
    handR: p.handR * (1 - r(t, tc, tc + 0.15)),
    wave: p.wave,
    wink: p.wink * keep,
    halo: lerp(p.halo, 0, f),
    header: p.header * (1 - r(t, tc, tc + 0.1)),
    card: p.card * (1 - r(t, tc, tc + 0.18)),
    minis: easings.back(r(t, tc + 0.24, tc + 0.42)),
  };
}
