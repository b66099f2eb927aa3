// Shapes shared by the mascot drawing and its acts, the state glow and the
// hand ball.
import type { Palette } from "../engine/theme";

export function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const k = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + k, y);
  ctx.lineTo(x + w - k, y);
  ctx.arcTo(x + w, y, x + w, y + k, k);
  ctx.lineTo(x + w, y + h - k);
  ctx.arcTo(x + w, y + h, x + w - k, y + h, k);
  ctx.lineTo(x + k, y + h);
  ctx.arcTo(x, y + h, x, y + h - k, k);
  ctx.lineTo(x, y + k);
  ctx.arcTo(x, y, x + k, y, k);
  ctx.closePath();
}

// A fully rounded bar centred on the origin.
export function capsule(ctx: CanvasRenderingContext2D, w: number, h: number): void {
  roundedRect(ctx, -w / 2, -h / 2, w, h, Math.min(w, h) / 2);
}

// Four-point star with tips at (0, ±t) and (±0.8 t, 0).
export function sparklePath(ctx: CanvasRenderingContext2D, t: number): void {
  const c = 0.13 * t;
  ctx.beginPath();
  ctx.moveTo(0, -t);
  ctx.quadraticCurveTo(c, -c, 0.8 * t, 0);
  ctx.quadraticCurveTo(c, c, 0, t);
  ctx.quadraticCurveTo(-c, c, -0.8 * t, 0);
  ctx.quadraticCurveTo(-c, -c, 0, -t);
  ctx.closePath();
}

// The star's gradient runs along (1, 1); from its middle on (the lower right
// half) the colours are those under a shade of rgba(214,140,0,0.28), so no
// clip is needed for the shade.
export function goldStar(ctx: CanvasRenderingContext2D, t: number): void {
  const g = ctx.createLinearGradient(-t, -t, t, t);
  g.addColorStop(0, "#FFE680");
  g.addColorStop(0.5, "#FFD43B");
  g.addColorStop(0.5, "rgb(244,192,42)");
  g.addColorStop(1, "rgb(234,164,0)");
  sparklePath(ctx, t);
  ctx.fillStyle = g;
  ctx.fill();
}

export function heartPath(ctx: CanvasRenderingContext2D, t: number): void {
  ctx.beginPath();
  ctx.moveTo(0, 0.38 * t);
  ctx.bezierCurveTo(-1.05 * t, -0.15 * t, -0.5 * t, -0.95 * t, 0, -0.38 * t);
  ctx.bezierCurveTo(0.5 * t, -0.95 * t, 1.05 * t, -0.15 * t, 0, 0.38 * t);
  ctx.closePath();
}

export const STATE_GLOW: Readonly<Record<string, string>> = {
  working: "#FACC15",
  thinking: "#A78BFA",
  searching: "#6366F1",
  approval: "#F5A524",
  error: "#F4505E",
  finished: "#34D399",
  ratelimit: "#F59E0B",
  focus: "#EF4B3C",
};

export function hexToRgba(hex: string, alpha: number): string {
  const v = parseInt(hex.slice(1), 16);
  return `rgba(${(v >> 16) & 255},${(v >> 8) & 255},${v & 255},${alpha})`;
}

// A soft glow in the state's colour under the mascot.
export function drawStateGlow(ctx: CanvasRenderingContext2D, x: number, y: number, diameter: number, state = "idle"): void {
  const radius = 0.62 * 1.1 * diameter + 6;
  const strength = state === "idle" || state === "sleeping" ? 0.15 : 0.65;
  const colour = STATE_GLOW[state] ?? "#FFFFFF";
  const g = ctx.createRadialGradient(x, y, 0, x, y, radius);
  g.addColorStop(0, hexToRgba(colour, strength));
  g.addColorStop(0.55, hexToRgba(colour, 0.45 * strength));
  g.addColorStop(1, hexToRgba(colour, 0));
  ctx.save();
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, 2 * Math.PI);
  ctx.fill();
  ctx.restore();
}

// A hand of an act: a shaded ball of diameter 1.2 × size.
export function drawHandBall(ctx: CanvasRenderingContext2D, x: number, y: number, size: number, palette: Palette): void {
  const r = 0.6 * size;
  if (!(r >= 0.5)) return;
  const g = ctx.createLinearGradient(x + r, y - r, x - r, y + r);
  g.addColorStop(0, palette.bot.armTop);
  g.addColorStop(1, palette.bot.armBottom);
  ctx.save();
  ctx.shadowColor = palette.botShadow ?? "rgba(40,20,10,0.16)";
  ctx.shadowBlur = 0.5 * size;
  ctx.shadowOffsetX = 0.06 * size;
  ctx.shadowOffsetY = 0.14 * size;
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  ctx.fill();
  ctx.restore();
}
