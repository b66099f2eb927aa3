// Paints one frame of a mascot on a 2-D canvas, in canvas units; the host has
// cleared the canvas and set the device-pixel transform.
import { clamp, easings, lerp } from "../engine/spring";
import { activePalette, type Palette } from "../engine/theme";
import type { MascotEngine } from "./engine";
import { EYE_WIDTH, type EyeShape, type Rgb } from "./looks";
import { BODY_POINTS, bodyPath, HALF_HEIGHT, HALF_WIDTH, halfWidthAt, outlineRadius, traceBody } from "./outline";
import { capsule, goldStar, heartPath, roundedRect, sparklePath } from "./shapes";

const TAU = 2 * Math.PI;
// Puts the eyes 0.06 R below the centre.
const P0 = -Math.asin(0.06 / HALF_HEIGHT);
const MINI_INK = "rgb(16,19,26)";
const HEART = "#FF4D6D";
const FAMILY = '"Poppins", system-ui, "Segoe UI Variable Text", "Segoe UI", sans-serif';
const FONT_Z = `700 20px ${FAMILY}`;
const FONT_CODE = '700 20px ui-monospace, "Cascadia Code", Consolas, monospace';
const FONT_BADGE = `900 20px ${FAMILY}`;

const BODY = new Float64Array(BODY_POINTS * 2);

// A font's first text costs the browser a font look-up (and the web font's
// loading) of several milliseconds; the first frame takes all three so that no
// later frame does, unless the page has them looked up in idle time instead.
let fontsLooked = false;
let fontsLater = false;
export function lookUpMascotFonts(ctx: CanvasRenderingContext2D): void {
  fontsLooked = true;
  for (const font of [FONT_Z, FONT_CODE, FONT_BADGE]) {
    ctx.font = font;
    ctx.measureText("z!?</>");
  }
}

// The page calls `lookUpMascotFonts` itself once its first frames are out:
// until then a frame looks up only the fonts it draws with.
export function lookUpMascotFontsLater(): void {
  fontsLater = true;
}

export function rgbText(c: Readonly<Rgb>, alpha = 1): string {
  const r = Math.round(clamp(c[0]) * 255);
  const g = Math.round(clamp(c[1]) * 255);
  const b = Math.round(clamp(c[2]) * 255);
  return alpha >= 1 ? `rgb(${r},${g},${b})` : `rgba(${r},${g},${b},${Math.max(0, alpha)})`;
}

function wrapAngle(a: number): number {
  return ((((a + Math.PI) % TAU) + TAU) % TAU) - Math.PI;
}

interface Frame {
  e: MascotEngine;
  ctx: CanvasRenderingContext2D;
  pal: Palette;
  now: number;
  R: number;
  hw: number;
  hh: number;
  cx: number;
  cy: number;
  mini: boolean;
  // The island's right and bottom edges on the canvas, when the host knows them.
  edgeX: number;
  edgeY: number;
}

export function drawMascot(e: MascotEngine, ctx: CanvasRenderingContext2D, w: number, h: number): void {
  const { oy, ox, tilt, sx, sy, pitch } = e;
  const now = e.now;
  const a = Math.sin((TAU * (now - e.t0)) / 2.75);
  const f = clamp(e.floatW.value);
  const nod = e.nod;
  e.oy += nod.oy - (0.5 + 0.5 * a) * 0.08 * f - 0.06 * e.bodyPitch.value;
  e.ox += 0.19 * e.bodyYaw.value;
  e.tilt += nod.tilt + 0.085 * e.bodyYaw.value;
  e.sx += nod.sx - 0.01 * a * f;
  e.sy += nod.sy + 0.02 * a * f;
  e.pitch += nod.pitch;
  ctx.save();
  try {
    if (!fontsLooked && !fontsLater) lookUpMascotFonts(ctx);
    paint(e, ctx, w, h, now);
  } finally {
    ctx.restore();
    e.oy = oy;
    e.ox = ox;
    e.tilt = tilt;
    e.sx = sx;
    e.sy = sy;
    e.pitch = pitch;
  }
}

function paint(e: MascotEngine, ctx: CanvasRenderingContext2D, w: number, h: number, now: number): void {
  const R = 0.3 * (w - 2 * e.sideOverhang);
  if (!(R > 0)) return;
  const hw = HALF_WIDTH * R;
  const hh = HALF_HEIGHT * R;
  const ground = 0.96 * R;
  const cx = w / 2 + e.ox * R + ground * Math.sin(e.tilt);
  const cy = h / 2 + e.particleOverhang / 2 + e.oy * R + 0.06 * R + ground * (1 - Math.cos(e.tilt)) + ground * (1 - e.sy);
  const known = (v: number | null) => v !== null && Number.isFinite(v);
  const edgeX = known(e.islandRight) ? w / 2 + e.islandRight! * R : Infinity;
  const edgeY = known(e.islandBottom) ? h / 2 + e.particleOverhang / 2 + 0.06 * R + e.islandBottom! * R : Infinity;
  const fr: Frame = { e, ctx, pal: activePalette, now, R, hw, hh, cx, cy, mini: e.isMini, edgeX, edgeY };
  bodyPath(BODY, R, e.morph);

  drawGreetingHands(fr);
  if (e.act?.drawBack) toIsland(fr, () => inBody(fr, () => e.act!.drawBack!(ctx, R)));

  ctx.save();
  ctx.translate(cx, cy);
  ctx.rotate(e.tilt);
  ctx.scale(e.sx, e.sy);
  drawPhones(fr, "back");
  drawBody(fr);
  // One clip to the body serves the blush, the eyes and the mouth slot.
  ctx.save();
  clipToBody(ctx);
  drawBlush(fr);
  drawEyes(fr);
  if (e.morph > 0.05) drawSlot(fr);
  ctx.restore();
  e.act?.drawOnBody?.(ctx, R, BODY);
  drawPhones(fr, "front");
  ctx.restore();

  if (e.act?.drawFront) toIsland(fr, () => inBody(fr, () => e.act!.drawFront!(ctx, R)));
  drawBadge(fr);
  if (e.act) toIsland(fr, () => drawParticles(fr));
  else drawParticles(fr);
  if (e.rage > 0.3) drawAnger(fr);
}

// Runs `paint` clipped to the left of the island's right edge and above its
// bottom edge when the host knows them: an act's props and puffs stay on the
// island (an easel at its edge, the steam where it lands, the light under the
// laptop's keys), and the window shows nothing beside or below it.
function toIsland(fr: Frame, paint: () => void): void {
  if (fr.edgeX === Infinity && fr.edgeY === Infinity) return paint();
  const { ctx, R } = fr;
  const far = 100 * R;
  ctx.save();
  ctx.beginPath();
  ctx.rect(-far, -far, Math.min(fr.edgeX, far) + far, Math.min(fr.edgeY, far) + far);
  ctx.clip();
  try {
    paint();
  } finally {
    ctx.restore();
  }
}

// The body's box lies left of and above the island's edges.
function inIsland(fr: Frame): boolean {
  const { e, R } = fr;
  if (fr.edgeX === Infinity && fr.edgeY === Infinity) return false;
  const reach = 1.2 * R * Math.max(e.sx, e.sy);
  return fr.cx + reach <= fr.edgeX && fr.cy + reach <= fr.edgeY;
}

// Clips, from inside the body's transform (centred, turned, squashed), to what
// lies left of x and above y on the canvas.
function clipFromBody(fr: Frame, x: number, y: number): void {
  const { ctx, e, R } = fr;
  const far = 100 * R;
  const right = Math.min(x, far);
  const bottom = Math.min(y, far);
  const c = Math.cos(e.tilt);
  const s = Math.sin(e.tilt);
  const sx = e.sx || 1;
  const sy = e.sy || 1;
  ctx.beginPath();
  for (const [px, py] of [
    [-far, -far],
    [right, -far],
    [right, bottom],
    [-far, bottom],
  ]) {
    const dx = px - fr.cx;
    const dy = py - fr.cy;
    ctx.lineTo((c * dx + s * dy) / sx, (-s * dx + c * dy) / sy);
  }
  ctx.closePath();
  ctx.clip();
}

// Runs `paint` in body coordinates: centred and turned by the tilt, not scaled.
function inBody(fr: Frame, paint: () => void): void {
  const { ctx, e } = fr;
  ctx.save();
  ctx.translate(fr.cx, fr.cy);
  ctx.rotate(e.tilt);
  try {
    paint();
  } finally {
    ctx.restore();
  }
}

function clipToBody(ctx: CanvasRenderingContext2D): void {
  traceBody(ctx, BODY);
  ctx.clip();
}

// The body's fill over a box of half-sizes (w, h): the palette gradient, or a
// flat colour (hands: that colour lightened at the top).
function bodyFill(fr: Frame, w: number, h: number, lightTop: boolean): CanvasGradient | string {
  const { ctx, e, pal } = fr;
  if (e.bodyColor && !lightTop) return rgbText(e.bodyColor);
  const g = ctx.createLinearGradient(0.7 * w, -0.85 * h, -0.8 * w, 0.9 * h);
  if (e.bodyColor) {
    const c = e.bodyColor;
    g.addColorStop(0, rgbText([lerp(c[0], 1, 0.35), lerp(c[1], 1, 0.35), lerp(c[2], 1, 0.35)]));
    g.addColorStop(1, rgbText(c));
  } else {
    g.addColorStop(0, pal.bot.top);
    g.addColorStop(1, pal.bot.bottom);
  }
  return g;
}

function drawBody(fr: Frame): void {
  const { ctx, e, pal, R, hw, hh } = fr;
  traceBody(ctx, BODY);
  ctx.fillStyle = bodyFill(fr, hw, hh, false);
  if (pal.botShadow && !fr.mini) {
    ctx.save();
    // The shadow falls on the island: its blur is cut at the island's right
    // and bottom edges while the body lies inside them, or it shows as a faint
    // disc beside the island.
    if (inIsland(fr)) clipFromBody(fr, fr.edgeX, fr.edgeY);
    traceBody(ctx, BODY);
    const k = e.pixelScale > 0 && Number.isFinite(e.pixelScale) ? e.pixelScale : 1;
    ctx.shadowColor = pal.botShadow;
    ctx.shadowBlur = 0.5 * R * k;
    ctx.shadowOffsetX = 0.1 * R * k;
    ctx.shadowOffsetY = 0.16 * R * k;
    ctx.fill();
    ctx.restore();
  } else {
    ctx.fill();
  }
  if (e.rage > 0.001) {
    const g = ctx.createLinearGradient(0.7 * hw, -0.85 * hh, -0.8 * hw, 0.9 * hh);
    g.addColorStop(0, "rgb(255,107,107)");
    g.addColorStop(1, "rgb(215,38,61)");
    ctx.globalAlpha = clamp(e.rage);
    ctx.fillStyle = g;
    ctx.fill();
    ctx.globalAlpha = 1;
  }
  // A flat body colour gets no tint, vignette or sheen.
  if (e.bodyColor) return;
  const strength = e.tint * (1 - e.morph);
  if (strength > 0.001) {
    const g = ctx.createLinearGradient(0, 0.96 * R, 0, -1.14 * R);
    g.addColorStop(0, rgbText(e.col, 0.72 * strength));
    g.addColorStop(1, rgbText(e.col, 0));
    ctx.fillStyle = g;
    ctx.fill();
  }
  const v = ctx.createRadialGradient(0, 0, 0.15 * R, 0, 0, 1.25 * R);
  v.addColorStop(0, "rgba(0,0,0,0)");
  v.addColorStop(0.6, "rgba(0,0,0,0)");
  v.addColorStop(1, "rgba(0,0,0,0.2)");
  ctx.fillStyle = v;
  ctx.fill();
  const sheen = pal.bot.sheen;
  if (sheen > 0) {
    const x = 0.34 * hw;
    const y = -0.46 * hh;
    const g = ctx.createRadialGradient(x, y, 0, x, y, 0.42 * R);
    g.addColorStop(0, `rgba(255,255,255,${sheen})`);
    g.addColorStop(1, "rgba(255,255,255,0)");
    ctx.fillStyle = g;
    ctx.fill();
  }
}

function drawBlush(fr: Frame): void {
  const { ctx, e, R, hw } = fr;
  const strength = e.blush * (1 - e.morph);
  if (strength <= 0.01) return;
  ctx.fillStyle = `rgba(255,120,150,${0.5 * strength})`;
  const shift = 0.8 * hw * Math.sin(e.yaw);
  for (const side of [-1, 1]) {
    ctx.beginPath();
    ctx.ellipse(side * 0.64 * R + shift, 0.42 * R, 0.17 * R, 0.1 * R, 0, 0, TAU);
    ctx.fill();
  }
}

// ---- eyes

export function eyeShapeOf(e: MascotEngine): EyeShape {
  let shape = e.eyeOverride ?? e.actEye ?? e.cfg.eye;
  if (e.dragPose > 0.5 && !e.eyeOverride) shape = Math.hypot(e.dragVX, e.dragVY) > 1100 ? "happy" : "wide";
  if (e.rage > 0.5) shape = "angry";
  if (e.morph > 0.5 && (e.slotHTarget > 0.05 || e.slotH > 0.1)) shape = "cup";
  return shape;
}

function drawEyes(fr: Frame): void {
  const { ctx, e, R, mini } = fr;
  const shape = eyeShapeOf(e);
  const m = e.morph;
  const ew = 0.21 * R * e.es * (mini ? 1.9 : 1);
  const eh = 0.5 * R * e.es * (mini ? 1.25 : 1);
  const pa = wrapAngle(P0 + e.pitch + e.roll + e.gazeY + e.glanceY);
  const cosP = Math.cos(pa);
  const y = -Math.sin(pa) * HALF_HEIGHT + 0.14 * HALF_HEIGHT * m;
  const half = halfWidthAt(y);
  const avail = half - 0.62 * 0.21;
  const spread = Math.asin(avail > 0 ? Math.min(0.95, 0.38 / avail) : 0.95);
  const k = lerp(half - 0.62 * (ew / R) * EYE_WIDTH[shape], HALF_WIDTH, m);
  const fyBase = lerp(Math.max(0.18, cosP), 1, 0.7 * m) * (1 - 0.92 * e.actBlink);
  ctx.save();
  const ink = mini ? MINI_INK : fr.pal.bot.ink;
  ctx.fillStyle = ink;
  ctx.strokeStyle = ink;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const o of [-1, 1]) {
    const ya = o * spread + e.yaw + e.gazeX + e.glanceX - o * e.actCross;
    const cosY = Math.cos(ya);
    if (cosY * cosP <= 0.04) continue;
    const fx = lerp(Math.max(0.18, cosY), 1, 0.7 * m);
    const fy = fyBase * Math.max(0.05, e.eyeSY[o < 0 ? 0 : 1].value);
    ctx.save();
    ctx.translate(Math.sin(ya) * cosP * k * R, y * R);
    ctx.scale(fx, fy);
    drawEyeShape(ctx, shape, ew, eh, o, e.open, fr.now, mini, ink);
    ctx.restore();
  }
  ctx.restore();
}

// A bar with a flat top and rounded lower corners.
function cupPath(ctx: CanvasRenderingContext2D, s: number, top: number, h: number): void {
  const r = Math.min(s / 2, h);
  ctx.beginPath();
  ctx.moveTo(-s / 2, top);
  ctx.lineTo(s / 2, top);
  ctx.lineTo(s / 2, top + h - r);
  ctx.arcTo(s / 2, top + h, s / 2 - r, top + h, r);
  ctx.lineTo(-s / 2 + r, top + h);
  ctx.arcTo(-s / 2, top + h, -s / 2, top + h - r, r);
  ctx.closePath();
}

function fillCapsule(ctx: CanvasRenderingContext2D, w: number, h: number, y = 0): void {
  if (y !== 0) ctx.translate(0, y);
  capsule(ctx, w, h);
  ctx.fill();
  if (y !== 0) ctx.translate(0, -y);
}

function strokeArc(ctx: CanvasRenderingContext2D, width: number, y: number, r: number, from: number, to: number): void {
  ctx.lineWidth = width;
  ctx.beginPath();
  ctx.arc(0, y, r, from, to);
  ctx.stroke();
}

// One eye of width s, height n, on side o (-1 left, +1 right), centred on the origin.
export function drawEyeShape(
  ctx: CanvasRenderingContext2D,
  shape: EyeShape,
  s: number,
  n: number,
  o: number,
  open: number,
  now: number,
  mini: boolean,
  ink: string,
): void {
  if (shape === "wink") shape = o < 0 ? "pill" : "happy";
  if (mini && (shape === "happy" || shape === "closed")) s *= 0.6;
  switch (shape) {
    case "pill":
      fillCapsule(ctx, s, Math.max(n * open, 0.3 * s));
      return;
    case "wide":
      fillCapsule(ctx, 1.16 * s, Math.max(1.12 * n * open, 0.3 * s));
      return;
    case "dot":
      ctx.beginPath();
      ctx.arc(0, 0, 0.45 * s, 0, TAU);
      ctx.fill();
      return;
    case "cup": {
      const h = Math.max(n * open, 0.3 * s);
      cupPath(ctx, s, -h / 2, h);
      ctx.fill();
      return;
    }
    case "squint": {
      const h = Math.max(0.58 * n * open, 0.26 * s);
      const cut = -h / 2 + 0.04 * n + 0.12 * s;
      ctx.save();
      ctx.beginPath();
      ctx.rect(-s, cut, 2 * s, h);
      ctx.clip();
      fillCapsule(ctx, s, h);
      ctx.restore();
      fillCapsule(ctx, 1.2 * s, 0.2 * s, cut);
      return;
    }
    case "tired":
      cupPath(ctx, s, -0.02 * n, 0.38 * n);
      ctx.fill();
      fillCapsule(ctx, 1.24 * s, 0.22 * s, -0.1 * n);
      return;
    case "flat":
      fillCapsule(ctx, 1.44 * s, 0.4 * s);
      return;
    case "line":
      ctx.rotate(-0.2 * o);
      fillCapsule(ctx, 1.56 * s, 0.42 * s);
      ctx.rotate(0.2 * o);
      return;
    case "happy":
      strokeArc(ctx, 0.5 * s, 0.18 * n, 0.82 * s, 1.12 * Math.PI, 1.88 * Math.PI);
      return;
    case "closed":
      strokeArc(ctx, 0.36 * s, -0.08 * n, 0.78 * s, 0.15 * Math.PI, 0.85 * Math.PI);
      return;
    case "spiral": {
      const turn = 9 * now * o;
      ctx.lineWidth = 0.22 * s;
      ctx.beginPath();
      for (let i = 0; i <= 48; i++) {
        const t = (4.4 * Math.PI * i) / 48;
        const r = 0.06 * s + 0.058 * s * t;
        const a = o * t + turn;
        if (i === 0) ctx.moveTo(Math.cos(a) * r, Math.sin(a) * r);
        else ctx.lineTo(Math.cos(a) * r, Math.sin(a) * r);
      }
      ctx.stroke();
      return;
    }
    case "heart":
      ctx.fillStyle = HEART;
      heartPath(ctx, 1.2 * s);
      ctx.fill();
      ctx.fillStyle = ink;
      return;
    case "star":
      ctx.save();
      ctx.rotate(0.12 * Math.sin(3 * now + o));
      goldStar(ctx, 1.15 * s * (1 + 0.07 * Math.sin(6 * now + 1.3 * o)));
      ctx.restore();
      return;
    case "angry": {
      ctx.save();
      ctx.beginPath();
      ctx.moveTo(0.9 * s * o, -0.62 * n);
      ctx.lineTo(-0.9 * s * o, -0.02 * n);
      ctx.lineTo(-0.9 * s * o, n);
      ctx.lineTo(0.9 * s * o, n);
      ctx.closePath();
      ctx.clip();
      fillCapsule(ctx, s, 1.05 * n);
      ctx.restore();
      ctx.lineWidth = 0.34 * s;
      ctx.beginPath();
      ctx.moveTo(0.95 * s * o, -0.92 * n);
      ctx.lineTo(-0.85 * s * o, -0.3 * n);
      ctx.stroke();
      return;
    }
    case "squeeze": {
      const r = -0.42 * s * o;
      ctx.lineWidth = 0.44 * s;
      ctx.beginPath();
      ctx.moveTo(-r, -0.3 * n);
      ctx.lineTo(r, 0);
      ctx.lineTo(-r, 0.3 * n);
      ctx.stroke();
      return;
    }
  }
}

// ---- mouth slot

function drawSlot(fr: Frame): void {
  const { ctx, e, R } = fr;
  const m = e.morph;
  const top = -R * (0.88 + 0.06 * m);
  const half = 0.9 * R * m;
  ctx.save();
  ctx.strokeStyle = `rgba(255,255,255,${0.55 * m})`;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(-half, top);
  ctx.lineTo(half, top);
  ctx.stroke();
  const open = e.slotH * R * m;
  if (open > 0.8) {
    const g = ctx.createLinearGradient(0, top, 0, top + open);
    g.addColorStop(0, "rgb(7,8,10)");
    g.addColorStop(1, "rgb(16,19,26)");
    roundedRect(ctx, -half, top, 2 * half, open, Math.min(open / 2, 0.2 * R));
    ctx.fillStyle = g;
    ctx.fill();
    if (open > 4) {
      ctx.strokeStyle = `rgba(255,255,255,${0.28 * m})`;
      ctx.beginPath();
      ctx.moveTo(-half + open / 2, top + open - 0.75);
      ctx.lineTo(half - open / 2, top + open - 0.75);
      ctx.stroke();
    }
  }
  ctx.restore();
}

// ---- greeting hands

function handEllipse(fr: Frame, x: number, y: number, angle: number, rx: number, ry: number): void {
  const { ctx } = fr;
  ctx.save();
  ctx.translate(x, y);
  ctx.rotate(angle);
  ctx.beginPath();
  ctx.ellipse(0, 0, rx, ry, 0, 0, TAU);
  ctx.fillStyle = bodyFill(fr, rx, ry, true);
  ctx.fill();
  ctx.strokeStyle = "rgba(0,0,0,0.08)";
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.restore();
}

function drawGreetingHands(fr: Frame): void {
  const { e, hw, hh, R, now } = fr;
  if (!(e.hands > 0.01) || fr.mini || !(R > 14)) return;
  const rx = 0.3 * hh * e.hands;
  const ry = 0.26 * hh * e.hands;
  const cos = Math.cos(e.tilt);
  const sin = Math.sin(e.tilt);
  const waving = now >= e.waveStart && now < e.waveUntil;
  const u = now - e.waveStart;
  for (const side of [-1, 1]) {
    let x = side * 1.08 * hw * e.sx;
    let y = 0.7 * hh * e.sy;
    let angle = 0;
    if (waving && side > 0) {
      // Out within 0.18 s of the wave's start, and back within its last 0.18 s.
      const k = easings.out(clamp(Math.min(u, e.waveUntil - now) / 0.18));
      x = lerp(x, 1.1 * hw + 0.06 * 2 * hh * Math.cos(13 * u), k);
      y = lerp(y, -0.15 * hh - 0.14 * 2 * hh * Math.sin(13 * u), k);
      angle = k * (-0.5 + 0.35 * Math.sin(13 * u));
    } else if (waving) {
      y += 0.04 * 2 * hh * Math.sin(6 * u);
    }
    handEllipse(fr, fr.cx + x * cos - y * sin, fr.cy + x * sin + y * cos, e.tilt + angle, rx, ry);
  }
}

// ---- headphones

const BAND_POINTS = 37;
const BAND = new Float64Array(BAND_POINTS * 3);

interface Cup {
  x: number;
  y: number;
  z: number;
  facing: number;
  side: number;
}

// The band over the head (x, y, depth per point, in pixels) and the two cups.
function phonesGeometry(fr: Frame): [Cup, Cup] {
  const { e, R } = fr;
  const yawA = 0.75 * e.yaw;
  const pitA = 0.4 * e.pitch;
  const cy = Math.cos(yawA);
  const sy = Math.sin(yawA);
  const cp = Math.cos(pitA);
  const sp = Math.sin(pitA);
  const lift = e.phones.lift * 1.15 * HALF_HEIGHT;
  for (let i = 0; i < BAND_POINTS; i++) {
    const angle = -0.2 - ((Math.PI - 0.4) * i) / (BAND_POINTS - 1);
    const r = outlineRadius(angle);
    const x = Math.cos(angle) * r * (1.12 / 1.14);
    const y = Math.sin(angle) * r * (1.1 / 0.88);
    // Yaw about the vertical axis, then pitch about the horizontal one; depth grows towards the viewer.
    const x1 = x * cy;
    const z1 = -x * sy;
    BAND[3 * i] = x1 * R;
    BAND[3 * i + 1] = (y * cp - z1 * sp - lift) * R;
    BAND[3 * i + 2] = y * sp + z1 * cp;
  }
  const cup = (i: number, side: number): Cup => ({
    x: BAND[3 * i],
    y: BAND[3 * i + 1],
    z: BAND[3 * i + 2],
    facing: Math.abs(sy),
    side,
  });
  return [cup(0, 1), cup(BAND_POINTS - 1, -1)];
}

function phonesGradient(fr: Frame): CanvasGradient {
  const { ctx, pal, R } = fr;
  let top = Infinity;
  for (let i = 0; i < BAND_POINTS; i++) top = Math.min(top, BAND[3 * i + 1]);
  const g = ctx.createLinearGradient(0, top - 0.1 * R, 0, BAND[1] + 0.35 * R);
  g.addColorStop(0, pal.headphones.hi);
  g.addColorStop(1, pal.headphones.lo);
  return g;
}

function strokeBand(fr: Frame, fill: CanvasGradient, from: number, to: number): void {
  const { ctx, R } = fr;
  ctx.beginPath();
  ctx.moveTo(BAND[3 * from], BAND[3 * from + 1]);
  for (let i = from + 1; i <= to; i++) ctx.lineTo(BAND[3 * i], BAND[3 * i + 1]);
  ctx.strokeStyle = fill;
  ctx.lineWidth = 0.15 * R;
  ctx.stroke();
  if (R >= 16) {
    ctx.strokeStyle = "rgba(255,255,255,0.38)";
    ctx.lineWidth = 0.035 * R;
    ctx.stroke();
  }
}

function drawCup(fr: Frame, cup: Cup, fill: CanvasGradient, alpha: number): void {
  const { ctx, R } = fr;
  const w = lerp(0.32, 0.53, cup.facing) * R;
  const h = 0.66 * R;
  ctx.globalAlpha = alpha;
  roundedRect(ctx, cup.x - w / 2, cup.y - h / 2, w, h, w / 2);
  ctx.fillStyle = fill;
  ctx.fill();
  if (cup.facing < 1) {
    ctx.globalAlpha = alpha * (1 - cup.facing);
    ctx.strokeStyle = "#050506";
    ctx.lineWidth = 0.05 * R;
    ctx.stroke();
  }
  ctx.globalAlpha = alpha;
  const soft = ctx.createRadialGradient(cup.x, cup.y - 0.2 * h, 0, cup.x, cup.y - 0.2 * h, 0.6 * w);
  soft.addColorStop(0, "rgba(255,255,255,0.22)");
  soft.addColorStop(1, "rgba(255,255,255,0)");
  ctx.fillStyle = soft;
  ctx.fill();
  ctx.strokeStyle = "rgba(255,255,255,0.5)";
  ctx.lineWidth = 0.03 * R;
  ctx.beginPath();
  ctx.arc(cup.x, cup.y, 0.3 * w, (cup.side > 0 ? 1.55 : 1.1) * Math.PI, (cup.side > 0 ? 1.9 : 1.45) * Math.PI);
  ctx.stroke();
  ctx.globalAlpha = 1;
}

function drawPhones(fr: Frame, layer: "back" | "front"): void {
  const { ctx, e, hh } = fr;
  const alpha = e.phones.alpha * (1 - clamp((e.morph - 0.3) / 0.2));
  if (fr.mini || alpha <= 0.01) return;
  const cups = phonesGeometry(fr);
  const fill = phonesGradient(fr);
  ctx.save();
  ctx.lineCap = "round";
  // How much of each piece the front layer paints again, from its depth.
  const seenAt = (z: number) => clamp((z + 0.3) / 0.3);
  const segmentSeen = (i: number) => seenAt((BAND[3 * i + 2] + BAND[3 * i + 5]) / 2);
  if (layer === "back") {
    // What the front layer paints again in full would only be covered: skip it here.
    let depth = 0;
    let bandHidden = true;
    for (let i = 0; i < BAND_POINTS; i++) depth += BAND[3 * i + 2] / BAND_POINTS;
    for (let i = 0; i < BAND_POINTS - 1 && bandHidden; i++) bandHidden = segmentSeen(i) >= 1;
    const band = () => {
      if (bandHidden) return;
      ctx.globalAlpha = alpha;
      strokeBand(fr, fill, 0, BAND_POINTS - 1);
    };
    const cup = (c: Cup) => {
      if (seenAt(c.z) < 1) drawCup(fr, c, fill, alpha);
    };
    // Farthest first.
    const [near, far] = cups[0].z >= cups[1].z ? cups : [cups[1], cups[0]];
    if (depth < far.z) band();
    cup(far);
    if (depth >= far.z && depth < near.z) band();
    cup(near);
    if (depth >= near.z) band();
  } else {
    // Segments go in runs of one alpha (in eighths): fewer strokes, and no
    // overlapping round caps showing as beads.
    const level = (i: number) => Math.ceil(segmentSeen(i) * 8);
    for (let i = 0; i < BAND_POINTS - 1; ) {
      const seen = level(i);
      let end = i + 1;
      while (end < BAND_POINTS - 1 && level(end) === seen) end++;
      if (seen > 0) {
        ctx.globalAlpha = (alpha * seen) / 8;
        strokeBand(fr, fill, i, end);
      }
      i = end;
    }
    for (const cup of cups) {
      const seen = seenAt(cup.z);
      if (seen > 0) drawCup(fr, cup, fill, alpha * seen);
    }
    const hands = e.phones.hands;
    if (hands > 0.01) {
      const side = e.phonesAnim?.side ?? 0;
      ctx.globalAlpha = alpha;
      for (const cup of cups) {
        if (side !== 0 && Math.sign(side) !== cup.side) continue;
        handEllipse(fr, cup.x + cup.side * 0.12 * fr.R, cup.y, 0, 0.3 * hh * hands, 0.26 * hh * hands);
      }
    }
  }
  ctx.restore();
}

// ---- badge, particles, anger

function disc(ctx: CanvasRenderingContext2D, r: number, fill: string): void {
  ctx.fillStyle = fill;
  ctx.beginPath();
  ctx.arc(0, 0, r, 0, TAU);
  ctx.fill();
}

function drawBadge(fr: Frame): void {
  const { ctx, e, R, now, mini } = fr;
  const badge = e.badge;
  if (!badge || !(e.badgeS > 0.01) || e.morph >= 0.25 || e.rage >= 0.5) return;
  if (badge.kind === "dots" && e.act?.hidesDots) return;
  const colour = rgbText(badge.color);
  ctx.save();
  ctx.translate(fr.cx - 0.72 * R * e.sx, fr.cy - 0.72 * R * e.sy);
  const k = e.badgeS * (mini ? 1.25 : 1);
  ctx.scale(k, k);
  switch (badge.kind) {
    case "dots":
      if (mini) {
        disc(ctx, 0.2 * R, "#000");
        disc(ctx, 0.22 * R * (1 + 0.25 * Math.sin(TAU * 2.4 * now)), colour);
        break;
      }
      capsule(ctx, 0.72 * R, 0.36 * R);
      ctx.fillStyle = colour;
      ctx.fill();
      ctx.fillStyle = "#FFFFFF";
      for (let i = 0; i < 3; i++) {
        const w = (((2.4 * now - 0.22 * i) % 1) + 1) % 1;
        ctx.beginPath();
        ctx.arc((i - 1) * 0.18 * R, 0, 0.055 * R * (1 + 0.4 * Math.max(0, Math.sin(TAU * w))), 0, TAU);
        ctx.fill();
      }
      break;
    case "bang":
    case "question":
      disc(ctx, 0.3 * R, "#000");
      disc(ctx, 0.23 * R, colour);
      if (!mini) {
        const scale = (0.32 * R) / 20;
        ctx.scale(scale, scale);
        ctx.font = FONT_BADGE;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillStyle = "#FFFFFF";
        ctx.fillText(badge.kind === "bang" ? "!" : "?", 0, 1);
      }
      break;
    case "dot":
      disc(ctx, 0.2 * R, "#000");
      disc(ctx, 0.135 * R, colour);
      break;
  }
  ctx.restore();
}

function drawText(ctx: CanvasRenderingContext2D, font: string, text: string, height: number, fill: string): void {
  const scale = height / 20;
  ctx.scale(scale, scale);
  ctx.font = font;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = fill;
  ctx.fillText(text, 0, 0);
}

function drawParticles(fr: Frame): void {
  const { ctx, e, R, pal } = fr;
  const unit = 1.3 * R;
  for (const p of e.particles) {
    if (!(p.age > 0)) continue;
    const u = p.age / p.life;
    const alpha = u < 0.2 ? u / 0.2 : (1 - u) / 0.8;
    if (alpha <= 0.001) continue;
    const c = p.size * R * (1 + 0.4 * u);
    ctx.save();
    ctx.globalAlpha = clamp(alpha);
    ctx.translate(fr.cx + (p.x + p.vx * p.age) * unit, fr.cy + (p.y + p.vy * p.age) * unit);
    switch (p.type) {
      case "heart":
        ctx.rotate(0.3 * Math.sin(6 * p.age));
        heartPath(ctx, c);
        ctx.fillStyle = HEART;
        ctx.fill();
        break;
      case "star":
        for (let i = 0; i < 3; i++) {
          const [ox, oy, r] = STAR_PARTS[i];
          ctx.save();
          ctx.translate(ox * c, oy * c);
          goldStar(ctx, r * 1.3 * c * (1 + 0.12 * Math.sin(9 * p.age + 2.1 * i + p.rot)));
          ctx.restore();
        }
        break;
      case "spark":
        sparklePath(ctx, 0.8 * c);
        ctx.fillStyle = "#FFFFFF";
        ctx.fill();
        break;
      case "sweat":
        ctx.beginPath();
        ctx.moveTo(0, -c);
        ctx.bezierCurveTo(0.5 * c, -0.3 * c, 0.55 * c, 0.6 * c, 0, 0.6 * c);
        ctx.bezierCurveTo(-0.55 * c, 0.6 * c, -0.5 * c, -0.3 * c, 0, -c);
        ctx.fillStyle = "#7CC7FF";
        ctx.fill();
        break;
      case "steam":
        disc(ctx, lerp(0.8, 1.7, u) * c, "rgba(235,238,245,0.85)");
        break;
      case "z":
        drawText(ctx, FONT_Z, "z", 1.9 * c, pal.particle);
        break;
      case "code":
        drawText(ctx, FONT_CODE, p.glyph ?? "</>", Math.max(6, 1.9 * c), p.color ?? pal.particle);
        break;
      case "note":
        drawNote(ctx, c, pal.particle);
        break;
      case "crumb":
        disc(ctx, 0.32 * c, p.color ?? "#E3A548");
        break;
      case "bubble":
        ctx.strokeStyle = p.color ?? "rgba(255,255,255,0.9)";
        ctx.lineWidth = Math.max(0.8, 0.16 * c);
        ctx.beginPath();
        ctx.arc(0, 0, 0.45 * c, 0, TAU);
        ctx.stroke();
        break;
    }
    ctx.restore();
  }
}

const STAR_PARTS: readonly (readonly [number, number, number])[] = [
  [0.2, 0.05, 0.62],
  [-0.45, -0.5, 0.26],
  [-0.52, 0.42, 0.34],
];

function drawNote(ctx: CanvasRenderingContext2D, c: number, fill: string): void {
  ctx.fillStyle = fill;
  ctx.strokeStyle = fill;
  ctx.beginPath();
  ctx.ellipse(-0.22 * c, 0.42 * c, 0.26 * c, 0.19 * c, -0.4, 0, TAU);
  ctx.fill();
  ctx.lineWidth = 0.09 * c;
  ctx.lineCap = "round";
  ctx.beginPath();
  ctx.moveTo(0.02 * c, 0.4 * c);
  ctx.lineTo(0.02 * c, -0.6 * c);
  ctx.quadraticCurveTo(0.12 * c, -0.25 * c, 0.42 * c, -0.18 * c);
  ctx.stroke();
}

function drawAnger(fr: Frame): void {
  const { ctx, e, R, now } = fr;
  const size = 0.36 * R * clamp((e.rage - 0.3) / 0.5) * (1 + 0.12 * Math.sin(14 * now));
  if (!(size > 0)) return;
  ctx.save();
  ctx.translate(fr.cx + 0.95 * R, fr.cy - 0.92 * R);
  ctx.lineCap = "round";
  for (const [colour, width] of ANGER_PASSES) {
    ctx.strokeStyle = colour;
    ctx.lineWidth = width * size;
    for (let k = 0; k < 4; k++) {
      ctx.beginPath();
      ctx.arc(0.62 * size, 0.62 * size, 0.42 * size, Math.PI, 1.5 * Math.PI);
      ctx.stroke();
      ctx.rotate(Math.PI / 2);
    }
  }
  ctx.restore();
}

const ANGER_PASSES: readonly (readonly [string, number])[] = [
  ["rgba(0,0,0,0.55)", 0.44],
  ["#FF3B30", 0.26],
];
