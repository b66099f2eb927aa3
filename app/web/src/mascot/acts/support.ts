// What every act shares: hand springs, key paths, the motion of held props,
// easings, a repeatable pseudo-random value and a few drawing pieces.
import { clamp, easings, PeriodSpring } from "../../engine/spring";
import { activePalette } from "../../engine/theme";
import { drawHandBall, hexToRgba, roundedRect, sparklePath } from "../shapes";

export { hexToRgba };

export interface Point {
  x: number;
  y: number;
}

// ---- easing and smoothing

// Exponential approach of a towards b over dt.
export function approach(a: number, b: number, dt: number, rate = 8): number {
  return a + (b - a) * (1 - Math.exp(-rate * dt));
}

export function cosEase(t: number): number {
  return 0.5 - 0.5 * Math.cos(Math.PI * clamp(t));
}

export function smoothstep(t: number): number {
  const x = clamp(t);
  return x * x * (3 - 2 * x);
}

// Smoothstep of x over [a, b].
export function smoothRange(x: number, a: number, b: number): number {
  return b > a ? smoothstep((x - a) / (b - a)) : x >= b ? 1 : 0;
}

// The engine's back ease, 0 before and 1 after its interval.
export function backEase(t: number): number {
  return t <= 0 ? 0 : t >= 1 ? 1 : easings.back(t);
}

// In over the first 0.28 s after `start`, out over the last 0.28 s before `end`.
export function windowed(t: number, start: number, end: number): number {
  return Math.min(smoothstep((t - start) / 0.28), 1 - smoothstep((t - (end - 0.28)) / 0.28));
}

// Scale of a prop that appears at `from` (back-eased over `inS`) and leaves
// by `to` (smoothstep over `outS`).
export function appear(t: number, from: number, to: number, inS = 0.35, outS = 0.3): number {
  return Math.min(backEase((t - from) / inS), 1 - smoothstep((t - (to - outS)) / outS));
}

// A repeatable value in [0, 1) for an integer.
export function prand(i: number): number {
  const v = 43758.5453 * Math.sin(12.9898 * i + 4.1414);
  return v - Math.floor(v);
}

// Smooth noise for the idle life of pose and hands.
export function noise(u: number, phase: number): number {
  return 0.55 * Math.sin(0.71 * u + phase) + 0.3 * Math.sin(1.33 * u + 2.3 * phase) + 0.15 * Math.sin(2.17 * u + 3.7 * phase);
}

// ---- hand spring

export class HandSpring {
  readonly x: PeriodSpring;
  readonly y: PeriodSpring;
  constructor(x = 0, y = 0) {
    this.x = new PeriodSpring(x, 0.22, 0.62);
    this.y = new PeriodSpring(y, 0.22, 0.62);
  }
  to(target: Point, period: number, dt: number): void {
    this.x.configure(period, 0.62);
    this.y.configure(period, 0.62);
    this.x.target = target.x;
    this.y.target = target.y;
    this.x.step(dt);
    this.y.step(dt);
  }
  jump(p: Point): void {
    this.x.set(p.x);
    this.y.set(p.y);
  }
  get p(): Point {
    return { x: this.x.value, y: this.y.value };
  }
  get v(): Point {
    return { x: this.x.velocity, y: this.y.velocity };
  }
}

// ---- key paths

// [time, x, y, hold?]
export type Key = readonly [number, number, number, boolean?];

// The tangent at key k for one coordinate (1 = x, 2 = y): monotone, so the
// curve never overshoots between keys.
function tangent(keys: readonly Key[], k: number, c: 1 | 2): number {
  if (k <= 0 || k >= keys.length - 1 || keys[k][3]) return 0;
  const h0 = keys[k][0] - keys[k - 1][0];
  const h1 = keys[k + 1][0] - keys[k][0];
  if (h0 <= 0 || h1 <= 0) return 0;
  const d0 = (keys[k][c] - keys[k - 1][c]) / h0;
  const d1 = (keys[k + 1][c] - keys[k][c]) / h1;
  if (d0 * d1 <= 0) return 0;
  return (3 * (h0 + h1)) / ((2 * h1 + h0) / d0 + (h1 + 2 * h0) / d1);
}

// The point of a key path at time t.
export function keyPath(t: number, keys: readonly Key[], out: Point = { x: 0, y: 0 }): Point {
  const n = keys.length;
  if (n === 0) {
    out.x = 0;
    out.y = 0;
    return out;
  }
  if (t <= keys[0][0]) {
    out.x = keys[0][1];
    out.y = keys[0][2];
    return out;
  }
  if (t >= keys[n - 1][0]) {
    out.x = keys[n - 1][1];
    out.y = keys[n - 1][2];
    return out;
  }
  let k = 0;
  while (k < n - 2 && t >= keys[k + 1][0]) k++;
  const a = keys[k];
  const b = keys[k + 1];
  const h = b[0] - a[0];
  if (h <= 0) {
    out.x = b[1];
    out.y = b[2];
    return out;
  }
  const s = (t - a[0]) / h;
  const s2 = s * s;
  const s3 = s2 * s;
  const h00 = 2 * s3 - 3 * s2 + 1;
  const h10 = s3 - 2 * s2 + s;
  const h01 = -2 * s3 + 3 * s2;
  const h11 = s3 - s2;
  out.x = h00 * a[1] + h10 * h * tangent(keys, k, 1) + h01 * b[1] + h11 * h * tangent(keys, k + 1, 1);
  out.y = h00 * a[2] + h10 * h * tangent(keys, k, 2) + h01 * b[2] + h11 * h * tangent(keys, k + 1, 2);
  return out;
}

// ---- prop motion

// Follows a held or flying prop: its velocity, a jelly wobble when it stops
// short, and the stretch and speed lines it is drawn with.
export class PropMotion {
  vx = 0;
  vy = 0;
  readonly jelly = new PeriodSpring(0, 0.3, 0.3);
  private x = 0;
  private y = 0;
  private last = -Infinity;

  // Position in body units at time `now` (s).
  track(x: number, y: number, now: number): void {
    const dt = now - this.last;
    this.last = now;
    const px = this.x;
    const py = this.y;
    this.x = x;
    this.y = y;
    if (!(dt <= 0.25)) {
      this.vx = 0;
      this.vy = 0;
      this.jelly.set(0);
      return;
    }
    if (dt <= 0) return;
    const before = this.speed;
    const k = 1 - Math.exp(-20 * dt);
    this.vx += ((x - px) / dt - this.vx) * k;
    this.vy += ((y - py) / dt - this.vy) * k;
    const decel = (before - this.speed) / dt;
    if (decel > 4) this.jelly.velocity += Math.min(40, decel - 4) * dt * 1.5;
    this.jelly.step(dt);
  }

  get speed(): number {
    return Math.hypot(this.vx, this.vy);
  }

  // Stretch along the motion.
  get stretch(): number {
    return clamp((this.speed - 1.2) * 0.035, 0, 0.18);
  }

  get wobble(): number {
    return clamp(this.jelly.value, -0.12, 0.12);
  }

  // Applies the stretch and wobble about the current origin.
  shape(ctx: CanvasRenderingContext2D): void {
    const s = this.stretch;
    if (s > 0) {
      const a = Math.atan2(this.vy, this.vx);
      ctx.rotate(a);
      ctx.scale(1 + s, 1 / (1 + s));
      ctx.rotate(-a);
    }
    const j = this.wobble;
    if (j !== 0) ctx.scale(1 + j, 1 - 0.8 * j);
  }

  // Speed lines trailing a prop of half-size `size` at (x, y), in body units.
  lines(ctx: CanvasRenderingContext2D, R: number, x: number, y: number, size = 0.3, alpha = 1): void {
    const speed = this.speed;
    if (speed <= 3) return;
    const a = 0.55 * clamp((speed - 3) / 3) * alpha;
    if (a <= 0.005) return;
    const ux = this.vx / speed;
    const uy = this.vy / speed;
    const base = Math.min(0.9, 0.09 * speed);
    ctx.save();
    ctx.lineCap = "round";
    ctx.lineWidth = 0.035 * R;
    const offsets = [-0.55, 0, 0.55];
    const lengths = [0.7, 1, 0.7];
    for (let i = 0; i < 3; i++) {
      const ox = (x - uy * offsets[i] * size - ux * size) * R;
      const oy = (y + ux * offsets[i] * size - uy * size) * R;
      const len = lengths[i] * base * R;
      const g = ctx.createLinearGradient(ox, oy, ox - ux * len, oy - uy * len);
      g.addColorStop(0, withAlpha(activePalette.particle, a));
      g.addColorStop(1, withAlpha(activePalette.particle, 0));
      ctx.strokeStyle = g;
      ctx.beginPath();
      ctx.moveTo(ox, oy);
      ctx.lineTo(ox - ux * len, oy - uy * len);
      ctx.stroke();
    }
    ctx.restore();
  }
}

// A colour text (hex or rgb/rgba) at the given alpha.
export function withAlpha(colour: string, alpha: number): string {
  if (colour.startsWith("#")) return hexToRgba(colour.length === 4 ? expand(colour) : colour.slice(0, 7), alpha);
  const m = /rgba?\(([^)]+)\)/.exec(colour);
  if (!m) return colour;
  const [r, g, b] = m[1].split(",").map((v) => v.trim());
  return `rgba(${r},${g},${b},${alpha})`;
}

function expand(hex: string): string {
  return `#${hex[1]}${hex[1]}${hex[2]}${hex[2]}${hex[3]}${hex[3]}`;
}

// ---- drawing pieces (body units × R, in the act's body coordinates)

// A hand: a hand ball of 0.4 R, shrinking while it goes in.
export function drawHand(ctx: CanvasRenderingContext2D, R: number, p: Point, out: number, scale = 1): void {
  const k = Math.min(1, out) * scale;
  if (k <= 0.02) return;
  drawHandBall(ctx, p.x * R, p.y * R, 0.4 * R * k, activePalette);
}

// A shadowed cream disc holding a mark (the sleep act's "!").
export function creamDisc(ctx: CanvasRenderingContext2D, R: number, x: number, y: number, k: number, mark = "!"): void {
  if (k <= 0.01) return;
  const r = 0.3 * R * k;
  ctx.save();
  ctx.shadowColor = "rgba(80,25,8,0.32)";
  ctx.shadowBlur = 0.2 * R;
  ctx.shadowOffsetY = 0.06 * R;
  ctx.fillStyle = "#FFF6EE";
  ctx.beginPath();
  ctx.arc(x * R, y * R, r, 0, 2 * Math.PI);
  ctx.fill();
  ctx.restore();
  mark && centredMark(ctx, mark, x * R, y * R, r * 1.25, "#2A130B");
}

// The yellow alert badge at the upper right.
export function alertBadge(ctx: CanvasRenderingContext2D, R: number, k: number, wobble = 0): void {
  if (k <= 0.01) return;
  const r = 0.3 * R * k;
  ctx.save();
  ctx.translate(0.95 * R, -1.2 * R);
  ctx.rotate(wobble);
  ctx.fillStyle = "#F4BF45";
  ctx.beginPath();
  ctx.arc(0, 0, r, 0, 2 * Math.PI);
  ctx.fill();
  centredMark(ctx, "!", 0, 0, r * 1.3, "#2A1A00");
  ctx.restore();
}

function centredMark(ctx: CanvasRenderingContext2D, mark: string, x: number, y: number, size: number, colour: string): void {
  ctx.save();
  ctx.fillStyle = colour;
  ctx.font = `900 ${Math.max(1, size).toFixed(1)}px "Poppins", system-ui, sans-serif`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(mark, x, y + 0.04 * size);
  ctx.restore();
}

// Eleven rays, long and short in turn, from an inner radius of 0.22 of r.
export function sunburst(ctx: CanvasRenderingContext2D, x: number, y: number, r: number, colour: string, turn = 0): void {
  ctx.save();
  ctx.strokeStyle = colour;
  ctx.lineCap = "round";
  ctx.lineWidth = Math.max(0.5, 0.07 * r);
  ctx.beginPath();
  for (let i = 0; i < 11; i++) {
    const a = turn + (i / 11) * 2 * Math.PI;
    const outer = i % 2 === 0 ? r : 0.68 * r;
    ctx.moveTo(x + Math.cos(a) * 0.22 * r * 2, y + Math.sin(a) * 0.22 * r * 2);
    ctx.lineTo(x + Math.cos(a) * outer, y + Math.sin(a) * outer);
  }
  ctx.stroke();
  ctx.restore();
}

export function sparkle(ctx: CanvasRenderingContext2D, x: number, y: number, t: number, colour = "#FFFFFF"): void {
  ctx.save();
  ctx.translate(x, y);
  ctx.fillStyle = colour;
  sparklePath(ctx, t);
  ctx.fill();
  ctx.restore();
}

export function rrect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number, fill: string | CanvasGradient): void {
  roundedRect(ctx, x, y, w, h, r);
  ctx.fillStyle = fill;
  ctx.fill();
}

export function disc(ctx: CanvasRenderingContext2D, x: number, y: number, r: number, fill: string | CanvasGradient): void {
  if (!(r > 0)) return;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  ctx.fillStyle = fill;
  ctx.fill();
}

export function line(ctx: CanvasRenderingContext2D, x0: number, y0: number, x1: number, y1: number, width: number, colour: string): void {
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.lineCap = "round";
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

export function vgrad(ctx: CanvasRenderingContext2D, y0: number, y1: number, top: string, bottom: string): CanvasGradient {
  const g = ctx.createLinearGradient(0, y0, 0, y1);
  g.addColorStop(0, top);
  g.addColorStop(1, bottom);
  return g;
}
