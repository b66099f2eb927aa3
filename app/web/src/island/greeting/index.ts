// The launch greeting: the card that grows out of the compact island, the
// mascot that peeks in, walks to the middle, waves and winks, and the fold
// back into the compact island, drawn on its own canvas.
import { activePalette } from "../../engine/theme";
import { bodyPath, BODY_POINTS, traceBody } from "../../mascot/outline";
import { drawHandBall, drawStateGlow } from "../../mascot/shapes";
import { emptyViews, type ViewContext } from "../views";
import { CARD, FOLD_S, HALF_W, pose, T, type Pose } from "./pose";

export { pose, runningPose, T as GREETING_TIMES, WALK_END } from "./pose";

export const GREETING = {
  peek0: T.peek0,
  pop0: T.pop0,
  end: T.end,
  autoLeave: T.autoLeave,
  fold: FOLD_S,
} as const;

const W = 640;
const H = 150;

interface GlassLook {
  drop: string;
  edgeHi: string;
  edgeLo: string;
  sheen: string;
  fill: string;
  fill2: string;
  plate: number;
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const k = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + k, y);
  ctx.arcTo(x + w, y, x + w, y + h, k);
  ctx.arcTo(x + w, y + h, x, y + h, k);
  ctx.arcTo(x, y + h, x, y, k);
  ctx.arcTo(x, y, x + w, y, k);
  ctx.closePath();
}

// The sounds of the timeline, at their times.
const CUES: readonly (readonly [number, string])[] = [
  [GREETING.peek0, "peek"],
  [GREETING.pop0, "greet"],
];

export class GreetingCard {
  // When the greeting was interrupted (seconds since start); infinite while it runs on its own.
  tc = Infinity;
  fired = false;
  side = 1;
  running = false;
  onComplete: () => void = () => {};
  // The timeline's clock in seconds. It starts at the first frame painted after
  // start and moves by the frame loop's steps, the same steps the island's size
  // springs take, so that on a slow machine the card and the island keep together.
  private clock = 0;
  private painted = false;
  private cued = 0;
  private glass: GlassLook | null = null;
  private readonly body = new Float64Array(BODY_POINTS * 2);

  constructor(private readonly play: (id: string) => void) {}

  get elapsed(): number {
    return this.clock;
  }

  // The card shows: running, or folding from the interrupt.
  get shown(): boolean {
    return this.running && (this.tc === Infinity || this.elapsed < this.tc + GREETING.fold);
  }

  start(side: number): void {
    this.clock = 0;
    this.painted = false;
    this.cued = 0;
    this.tc = Infinity;
    this.fired = false;
    this.running = true;
    this.side = side < 0 ? -1 : 1;
  }

  // The sounds and the completion stop; the fold starts from the pose of now.
  interrupt(): void {
    if (!this.running) return;
    const t = this.elapsed;
    if (t < this.tc) this.tc = t;
    this.cued = CUES.length;
  }

  hover(): void {
    if (this.tc >= GREETING.autoLeave) this.tc = Infinity;
  }

  fire(): void {
    if (this.fired) return;
    this.fired = true;
    this.cued = CUES.length;
    this.onComplete();
  }

  // Per frame, with the frame loop's step: the clock moves (from the second
  // frame on), the sounds and the completion come on time, and the card is done
  // once its fold has ended.
  frame(dt: number): void {
    if (!this.running) return;
    if (this.painted) this.clock += Math.max(0, dt);
    this.painted = true;
    while (this.cued < CUES.length && this.clock >= CUES[this.cued][0]) this.play(CUES[this.cued++][1]);
    if (this.tc === Infinity && this.clock >= GREETING.end + 0.05) this.fire();
    if (this.tc !== Infinity && this.clock >= this.tc + GREETING.fold) this.running = false;
  }

  pose(): Pose {
    return pose(this.elapsed, this.side, this.tc);
  }

  // Draws the current frame on the greeting canvas, at up to twice the device pixels.
  draw(canvas: HTMLCanvasElement): void {
    const win = canvas.ownerDocument.defaultView;
    const dpr = Math.min(2, win?.devicePixelRatio || 1);
    const pw = Math.round(W * dpr);
    const ph = Math.round(H * dpr);
    if (canvas.width !== pw || canvas.height !== ph) {
      canvas.width = pw;
      canvas.height = ph;
    }
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const t = this.elapsed;
    if (!(this.tc < T.autoLeave) && t > T.end && !this.fired) this.fire();
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, W, H);
    const p = pose(t, this.side, this.tc);
    const card = { x: W / 2 - p.iw / 2 + CARD.x, y: CARD.y, w: Math.max(0, p.iw - 2 * CARD.x), h: Math.max(0, p.ih - 2 * CARD.y) };
    if (p.card > 0.001) {
      ctx.save();
      ctx.globalAlpha = p.card;
      if (canvas.ownerDocument.documentElement.dataset.style === "glass") this.glassCard(ctx, canvas.ownerDocument, card);
      else this.raisedCard(ctx, card);
      ctx.restore();
    }
    ctx.save();
    // Until the walk has begun the mascot comes out from behind the card's edge.
    if (t < T.walk0 + 0.6 && !(this.tc < T.walk0 + 0.6)) {
      roundRect(ctx, card.x, card.y, card.w, card.h, CARD.r);
      ctx.clip();
    }
    this.mascot(ctx, p, t);
    ctx.restore();
  }

  private raisedCard(ctx: CanvasRenderingContext2D, c: { x: number; y: number; w: number; h: number }): void {
    const pal = activePalette;
    for (const [colour, off] of [
      [pal.shadeDark, 6],
      [pal.shadeLight, -6],
    ] as const) {
      ctx.save();
      ctx.shadowColor = colour;
      ctx.shadowBlur = 14;
      ctx.shadowOffsetX = off;
      ctx.shadowOffsetY = off;
      ctx.fillStyle = pal.base;
      roundRect(ctx, c.x, c.y, c.w, c.h, CARD.r);
      ctx.fill();
      ctx.restore();
    }
    const g = ctx.createLinearGradient(c.x, c.y, c.x + c.w, c.y + c.h);
    g.addColorStop(0, pal.raisedTop);
    g.addColorStop(1, pal.raisedBottom);
    ctx.fillStyle = g;
    roundRect(ctx, c.x, c.y, c.w, c.h, CARD.r);
    ctx.fill();
  }

  private glassLook(doc: Document): GlassLook {
    if (this.glass) return this.glass;
    const css = doc.defaultView ? doc.defaultView.getComputedStyle(doc.documentElement) : null;
    const v = (name: string, fallback: string) => css?.getPropertyValue(name).trim() || fallback;
    const plate = parseFloat(v("--glass-plate", "94%"));
    this.glass = {
      drop: v("--glass-drop", "rgba(0,0,0,0.3)"),
      edgeHi: v("--glass-edge-hi", "rgba(255,255,255,0.5)"),
      edgeLo: v("--glass-edge-lo", "rgba(255,255,255,0.12)"),
      sheen: v("--glass-sheen", "rgba(255,255,255,0.2)"),
      fill: v("--glass-fill", "rgba(255,255,255,0.1)"),
      fill2: v("--glass-fill-2", "rgba(255,255,255,0.025)"),
      plate: Number.isFinite(plate) ? Math.max(0, Math.min(100, plate)) / 100 : 0.94,
    };
    return this.glass;
  }

  private glassCard(ctx: CanvasRenderingContext2D, doc: Document, c: { x: number; y: number; w: number; h: number }): void {
    const look = this.glassLook(doc);
    const island = doc.getElementById("island");
    const backdrop = island?.dataset.blur === "on" || doc.documentElement.dataset.liquid === "on";
    const path = () => roundRect(ctx, c.x, c.y, c.w, c.h, CARD.r);
    ctx.save();
    ctx.shadowColor = look.drop;
    ctx.shadowBlur = 40;
    ctx.shadowOffsetY = 16;
    ctx.fillStyle = activePalette.base;
    const alpha = ctx.globalAlpha;
    ctx.globalAlpha = alpha * look.plate;
    path();
    ctx.fill();
    ctx.restore();
    if (backdrop) {
      // The blurred window behind shows through: only the fill tints it.
      ctx.save();
      ctx.globalCompositeOperation = "destination-out";
      ctx.globalAlpha = 1;
      path();
      ctx.fill();
      ctx.restore();
      const f = ctx.createLinearGradient(c.x, c.y, c.x, c.y + c.h);
      f.addColorStop(0, look.fill);
      f.addColorStop(1, look.fill2);
      ctx.fillStyle = f;
      path();
      ctx.fill();
    }
    const sheen = ctx.createLinearGradient(c.x, c.y, c.x, c.y + c.h * 0.6);
    sheen.addColorStop(0, look.sheen);
    sheen.addColorStop(1, "rgba(255,255,255,0)");
    ctx.fillStyle = sheen;
    path();
    ctx.fill();
    const edge = ctx.createLinearGradient(c.x, c.y, c.x + c.w, c.y + c.h);
    edge.addColorStop(0, look.edgeHi);
    edge.addColorStop(1, look.edgeLo);
    ctx.strokeStyle = edge;
    ctx.lineWidth = 1;
    roundRect(ctx, c.x + 0.5, c.y + 0.5, c.w - 1, c.h - 1, CARD.r);
    ctx.stroke();
  }

  private mascot(ctx: CanvasRenderingContext2D, p: Pose, t: number): void {
    const pal = activePalette;
    const R = p.hb / 2 / 0.88;
    const hw = R * 1.14;
    drawStateGlow(ctx, p.x, p.y, 2 * hw, "idle");
    if (p.halo > 0.001) {
      for (const [k, a] of [
        [2.6, 0.18],
        [4.2, 0.07],
      ] as const) {
        const rad = k * HALF_W * (p.hb / 58);
        const g = ctx.createRadialGradient(p.x, p.y, 0, p.x, p.y, rad);
        g.addColorStop(0, `rgba(232,195,154,${a * p.halo})`);
        g.addColorStop(1, "rgba(232,195,154,0)");
        ctx.fillStyle = g;
        ctx.beginPath();
        ctx.arc(p.x, p.y, rad, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
    ctx.save();
    ctx.translate(p.x, p.y);
    ctx.rotate(p.tilt);
    ctx.scale(p.sx, p.sy);
    const hand = 0.36 * p.hb;
    if (p.handL > 0.01) drawHandBall(ctx, -hw - 0.15 * hand, 0.2 * R, hand * p.handL, pal);
    if (p.handR > 0.01) {
      const angle = p.wave !== null ? -0.61 + 0.21 * Math.sin(2 * Math.PI * 2.5 * p.wave) : 0;
      const lift = p.wave !== null ? 1 : 0;
      drawHandBall(ctx, hw * Math.cos(angle * lift) + 0.15 * hand, 0.2 * R + hw * Math.sin(angle) * lift * 0.9, hand * p.handR, pal);
    }
    const g = ctx.createLinearGradient(-hw, -R, hw, R);
    g.addColorStop(0, pal.bot.armTop);
    g.addColorStop(1, pal.bot.armBottom);
    ctx.fillStyle = g;
    traceBody(ctx, bodyPath(this.body, R, 0));
    ctx.fill();
    this.eyes(ctx, p, R, t);
    ctx.restore();
  }

  private eyes(ctx: CanvasRenderingContext2D, p: Pose, R: number, _t: number): void {
    const ink = activePalette.bot.ink;
    const gap = 0.42 * R;
    const eh = 0.36 * R;
    const ew = 0.17 * R;
    const ox = p.lookX * 0.12 * R;
    const oy = -0.05 * R - p.lookY * 0.1 * R;
    ctx.fillStyle = ink;
    ctx.strokeStyle = ink;
    ctx.lineCap = "round";
    ctx.lineWidth = ew;
    for (const side of [-1, 1]) {
      const x = side * gap + ox;
      const winking = side === 1 && p.wink > 0;
      const open = winking ? 1 - p.wink : p.open;
      if (p.eye !== "dot" || (winking && p.wink > 0.75)) {
        // happy eyes arch up, content ones hang down; a closing wink becomes an arch
        const up = p.eye === "content" ? -1 : 1;
        ctx.beginPath();
        ctx.arc(x, oy + up * 0.1 * R, 0.16 * R, up > 0 ? Math.PI * 1.1 : Math.PI * 0.1, up > 0 ? Math.PI * 1.9 : Math.PI * 0.9);
        ctx.stroke();
        continue;
      }
      const h = Math.max(ew, eh * open);
      roundRect(ctx, x - ew / 2, oy - h / 2, ew, h, ew / 2);
      ctx.fill();
    }
  }
}

export function mountGreeting(ctx: ViewContext) {
  return { views: emptyViews(ctx, ["greeting"]) };
}
