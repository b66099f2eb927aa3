// Pieces the catalogue's acts are built from: a base for the acts that start
// on an event, placing a prop, and the props that several acts hold.
import { activePalette } from "../../engine/theme";
import type { MascotEngine } from "../engine";
import type { ParticleKind } from "../looks";
import { roundedRect } from "../shapes";
import { IdleAct, type ActEnv } from "./act";
import { disc, line, rrect, vgrad, type Point } from "./support";

export type Side = "r" | "l";

// Acts that start on an event: no look-around; a break lets the props go and
// brings the hands back in.
export abstract class EventAct extends IdleAct {
  constructor(name: string, env: ActEnv, length: number, breakLength: number) {
    super(name, env);
    this.intro = 0;
    this.length = length;
    this.breakLength = breakLength;
  }

  performBreak(_engine: MascotEngine, _dt: number, bt: number): void {
    this.eye(bt < 0.12 ? "dot" : "pill");
    this.look(0, 0.05, 0);
  }
}

// Draws a prop at (x, y) body units, turned, scaled and faded; the drawing
// itself is in pixels around the origin.
export function prop(ctx: CanvasRenderingContext2D, R: number, x: number, y: number, rot: number, scale: number, alpha: number, draw: () => void): void {
  if (!(scale > 0.01) || !(alpha > 0.01)) return;
  ctx.save();
  ctx.translate(x * R, y * R);
  if (rot) ctx.rotate(rot);
  ctx.scale(scale, scale);
  ctx.globalAlpha *= Math.min(1, alpha);
  try {
    draw();
  } finally {
    ctx.restore();
  }
}

// A point between two hands.
export function between(a: Point, b: Point, k = 0.5): Point {
  return { x: a.x + (b.x - a.x) * k, y: a.y + (b.y - a.y) * k };
}

export function set(p: Point, x: number, y: number): void {
  p.x = x;
  p.y = y;
}

// Particles in body units from an act.
export function puff(engine: MascotEngine, type: ParticleKind, x: number, y: number, n = 1, spread = 0.3, extra: { color?: string; glyph?: string } = {}, size = 0.16): void {
  for (let i = 0; i < n; i++) {
    const r = engine.random;
    engine.emitAt(type, x + (r() - 0.5) * spread, y + (r() - 0.5) * spread * 0.5, (r() - 0.5) * 0.6, -0.4 - 0.4 * r(), 0.9 + 0.5 * r(), size + 0.04 * r(), extra);
  }
}

// ---- props (sizes in R)

export function phoneBody(ctx: CanvasRenderingContext2D, R: number, w = 0.62, h = 1.05): void {
  const p = activePalette.phone;
  rrect(ctx, (-w / 2) * R, (-h / 2) * R, w * R, h * R, 0.12 * R, vgrad(ctx, (-h / 2) * R, (h / 2) * R, p.top, p.bottom));
  rrect(ctx, (-w / 2 + 0.05) * R, (-h / 2 + 0.09) * R, (w - 0.1) * R, (h - 0.18) * R, 0.06 * R, "#1B1E27");
  disc(ctx, 0, (-h / 2 + 0.05) * R, 0.022 * R, p.camera);
}

// The back of a phone with its logo.
export function phoneBack(ctx: CanvasRenderingContext2D, R: number, w = 0.62, h = 1.05): void {
  const p = activePalette.phone;
  rrect(ctx, (-w / 2) * R, (-h / 2) * R, w * R, h * R, 0.12 * R, vgrad(ctx, (-h / 2) * R, (h / 2) * R, p.top, p.bottom));
  disc(ctx, (-w / 2 + 0.13) * R, (-h / 2 + 0.13) * R, 0.07 * R, p.camera);
  disc(ctx, 0, 0, 0.08 * R, p.logo);
}

export function mug(ctx: CanvasRenderingContext2D, R: number, body = "#E77550", band = "#FFF6EE"): void {
  ctx.lineWidth = 0.07 * R;
  ctx.strokeStyle = body;
  ctx.beginPath();
  ctx.arc(0.26 * R, 0, 0.13 * R, -Math.PI / 2, Math.PI / 2);
  ctx.stroke();
  rrect(ctx, -0.26 * R, -0.3 * R, 0.52 * R, 0.6 * R, 0.1 * R, vgrad(ctx, -0.3 * R, 0.3 * R, body, shade(body)));
  rrect(ctx, -0.26 * R, -0.08 * R, 0.52 * R, 0.09 * R, 0, band);
}

export function envelope(ctx: CanvasRenderingContext2D, R: number, flap: number, w = 0.9, h = 0.6): void {
  const x = (-w / 2) * R;
  const y = (-h / 2) * R;
  rrect(ctx, x, y, w * R, h * R, 0.06 * R, "#FFF6EE");
  ctx.strokeStyle = "rgba(120,70,40,0.35)";
  ctx.lineWidth = 0.03 * R;
  ctx.beginPath();
  ctx.moveTo(x, y + h * R);
  ctx.lineTo(0, y + 0.55 * h * R);
  ctx.lineTo(x + w * R, y + h * R);
  ctx.stroke();
  // The flap folds from pointing down (closed) to pointing up (open).
  const tip = y + h * R * 0.55 * (1 - 2 * Math.min(1, Math.max(0, flap)));
  ctx.fillStyle = flap > 0.5 ? "#F3E4D6" : "#FBEBDD";
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(0, tip);
  ctx.lineTo(x + w * R, y);
  ctx.closePath();
  ctx.fill();
  ctx.stroke();
  if (flap < 0.5) disc(ctx, 0, tip - 0.03 * R, 0.07 * R, "#F4505E");
}

// A sheet of paper with `lines` (0..n, fractional while writing) of scribbles.
export function paper(ctx: CanvasRenderingContext2D, R: number, w: number, h: number, lines: number, ink = "rgba(60,60,80,0.55)", paperColour = "#FFFFFF"): void {
  rrect(ctx, (-w / 2) * R, (-h / 2) * R, w * R, h * R, 0.04 * R, paperColour);
  const n = Math.ceil(lines);
  for (let i = 0; i < n; i++) {
    const k = Math.min(1, lines - i);
    const y = (-h / 2 + 0.14 + i * 0.13) * R;
    const len = (w - 0.2) * (i % 3 === 2 ? 0.6 : 1) * k;
    line(ctx, (-w / 2 + 0.1) * R, y, (-w / 2 + 0.1 + len) * R, y, 0.035 * R, ink);
  }
}

export function notepad(ctx: CanvasRenderingContext2D, R: number, lines: number, tear = 0): void {
  rrect(ctx, -0.36 * R, -0.42 * R, 0.72 * R, 0.84 * R, 0.06 * R, "#F5B841");
  ctx.save();
  ctx.translate(0.36 * R * tear, -0.6 * R * tear * tear);
  ctx.rotate(0.5 * tear);
  paper(ctx, R, 0.64, 0.7, lines, "rgba(60,60,80,0.55)", "#FFFBEA");
  ctx.restore();
  rrect(ctx, -0.36 * R, -0.46 * R, 0.72 * R, 0.1 * R, 0.04 * R, "#C9821D");
}

export function pencil(ctx: CanvasRenderingContext2D, R: number): void {
  ctx.save();
  ctx.rotate(-0.6);
  rrect(ctx, -0.05 * R, -0.42 * R, 0.1 * R, 0.5 * R, 0.02 * R, "#F5B841");
  ctx.fillStyle = "#E9C9A0";
  ctx.beginPath();
  ctx.moveTo(-0.05 * R, 0.08 * R);
  ctx.lineTo(0.05 * R, 0.08 * R);
  ctx.lineTo(0, 0.2 * R);
  ctx.closePath();
  ctx.fill();
  disc(ctx, 0, 0.17 * R, 0.022 * R, "#2A2A33");
  rrect(ctx, -0.05 * R, -0.48 * R, 0.1 * R, 0.08 * R, 0.02 * R, "#F08CA0");
  ctx.restore();
}

// A light bulb, lit 0..1.
export function bulb(ctx: CanvasRenderingContext2D, R: number, lit: number): void {
  if (lit > 0.02) {
    const g = ctx.createRadialGradient(0, -0.12 * R, 0, 0, -0.12 * R, 0.75 * R);
    g.addColorStop(0, `rgba(255,230,120,${0.55 * lit})`);
    g.addColorStop(1, "rgba(255,230,120,0)");
    disc(ctx, 0, -0.12 * R, 0.75 * R, g);
  }
  const glass = lit > 0.5 ? "#FFE680" : lit > 0.1 ? "#F6EBC0" : "#E7E9EE";
  disc(ctx, 0, -0.14 * R, 0.3 * R, vgrad(ctx, -0.44 * R, 0.16 * R, "#FFFFFF", glass));
  rrect(ctx, -0.13 * R, 0.1 * R, 0.26 * R, 0.2 * R, 0.05 * R, "#9EA3AD");
  line(ctx, -0.12 * R, 0.17 * R, 0.12 * R, 0.17 * R, 0.025 * R, "#7B808A");
  line(ctx, -0.12 * R, 0.23 * R, 0.12 * R, 0.23 * R, 0.025 * R, "#7B808A");
  ctx.strokeStyle = lit > 0.5 ? "#E0A100" : "rgba(90,90,100,0.5)";
  ctx.lineWidth = 0.03 * R;
  ctx.beginPath();
  ctx.moveTo(-0.07 * R, 0.08 * R);
  ctx.lineTo(-0.04 * R, -0.16 * R);
  ctx.lineTo(0, -0.1 * R);
  ctx.lineTo(0.04 * R, -0.16 * R);
  ctx.lineTo(0.07 * R, 0.08 * R);
  ctx.stroke();
}

export function bin(ctx: CanvasRenderingContext2D, R: number): void {
  ctx.fillStyle = vgrad(ctx, -0.4 * R, 0.4 * R, "#8A93A3", "#5B6372");
  ctx.beginPath();
  ctx.moveTo(-0.36 * R, -0.38 * R);
  ctx.lineTo(0.36 * R, -0.38 * R);
  ctx.lineTo(0.28 * R, 0.4 * R);
  ctx.lineTo(-0.28 * R, 0.4 * R);
  ctx.closePath();
  ctx.fill();
  rrect(ctx, -0.42 * R, -0.46 * R, 0.84 * R, 0.1 * R, 0.04 * R, "#A9B1BF");
  for (const x of [-0.15, 0, 0.15]) line(ctx, x * R, -0.26 * R, x * 0.85 * R, 0.3 * R, 0.025 * R, "rgba(0,0,0,0.18)");
}

export function tick(ctx: CanvasRenderingContext2D, R: number, k: number, colour = "#34D399"): void {
  disc(ctx, 0, 0, 0.34 * R, colour);
  if (k <= 0) return;
  const pts: [number, number][] = [
    [-0.16, 0.01],
    [-0.04, 0.13],
    [0.17, -0.11],
  ];
  ctx.strokeStyle = "#FFFFFF";
  ctx.lineWidth = 0.075 * R;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.beginPath();
  ctx.moveTo(pts[0][0] * R, pts[0][1] * R);
  const a = Math.min(1, k * 2);
  ctx.lineTo((pts[0][0] + (pts[1][0] - pts[0][0]) * a) * R, (pts[0][1] + (pts[1][1] - pts[0][1]) * a) * R);
  if (k > 0.5) {
    const b = (k - 0.5) * 2;
    ctx.lineTo((pts[1][0] + (pts[2][0] - pts[1][0]) * b) * R, (pts[1][1] + (pts[2][1] - pts[1][1]) * b) * R);
  }
  ctx.stroke();
}

export function folder(ctx: CanvasRenderingContext2D, R: number, colour: string): void {
  rrect(ctx, -0.4 * R, -0.34 * R, 0.34 * R, 0.12 * R, 0.04 * R, shade(colour));
  rrect(ctx, -0.4 * R, -0.26 * R, 0.8 * R, 0.56 * R, 0.06 * R, vgrad(ctx, -0.26 * R, 0.3 * R, colour, shade(colour)));
  line(ctx, -0.3 * R, -0.12 * R, 0.3 * R, -0.12 * R, 0.02 * R, "rgba(255,255,255,0.35)");
}

export function bottle(ctx: CanvasRenderingContext2D, R: number, level: number): void {
  rrect(ctx, -0.2 * R, -0.45 * R, 0.4 * R, 0.9 * R, 0.14 * R, "rgba(190,225,255,0.55)");
  const top = -0.35 + 0.75 * (1 - level);
  if (level > 0.02) {
    ctx.save();
    roundedRect(ctx, -0.2 * R, -0.45 * R, 0.4 * R, 0.9 * R, 0.14 * R);
    ctx.clip();
    rrect(ctx, -0.2 * R, top * R, 0.4 * R, (0.45 - top) * R, 0, "rgba(70,160,255,0.7)");
    ctx.restore();
  }
  rrect(ctx, -0.2 * R, -0.08 * R, 0.4 * R, 0.2 * R, 0.02 * R, "#3B9EF5");
  rrect(ctx, -0.11 * R, -0.6 * R, 0.22 * R, 0.17 * R, 0.04 * R, "#2563EB");
  line(ctx, -0.13 * R, -0.3 * R, -0.13 * R, 0.3 * R, 0.03 * R, "rgba(255,255,255,0.5)");
}

// A colour darkened towards black by a fixed share.
export function shade(colour: string, k = 0.28): string {
  if (!colour.startsWith("#") || colour.length < 7) return colour;
  const v = parseInt(colour.slice(1, 7), 16);
  const f = (c: number) => Math.round(c * (1 - k));
  return `rgb(${f((v >> 16) & 255)},${f((v >> 8) & 255)},${f(v & 255)})`;
}

// A colour lightened towards white by a share.
export function light(colour: string, k = 0.35): string {
  if (!colour.startsWith("#") || colour.length < 7) return colour;
  const v = parseInt(colour.slice(1, 7), 16);
  const f = (c: number) => Math.round(c + (255 - c) * k);
  return `rgb(${f((v >> 16) & 255)},${f((v >> 8) & 255)},${f(v & 255)})`;
}

// A crescent moon: a disc less a disc set off to its upper right.
export function crescent(ctx: CanvasRenderingContext2D, x: number, y: number, r: number, colour: string): void {
  const cx = x + 0.5 * r;
  const cy = y - 0.31 * r;
  const r1 = 0.875 * r;
  const d = Math.hypot(cx - x, cy - y);
  const phi = Math.atan2(cy - y, cx - x);
  const a0 = Math.acos((d * d + r * r - r1 * r1) / (2 * d * r));
  const a1 = Math.acos((d * d + r1 * r1 - r * r) / (2 * d * r1));
  ctx.beginPath();
  ctx.arc(x, y, r, phi + a0, phi - a0 + 2 * Math.PI);
  ctx.arc(cx, cy, r1, phi + Math.PI + a1, phi + Math.PI - a1, true);
  ctx.closePath();
  ctx.fillStyle = colour;
  ctx.fill();
}
