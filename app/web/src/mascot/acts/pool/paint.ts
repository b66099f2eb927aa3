// The paint act: a picture of one of its subjects painted on an easel, the
// paint mixed on the palette between passes.
import { clamp } from "../../../engine/spring";
import { activePalette } from "../../../engine/theme";
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { prop, set, shade } from "../kit";
import { heart } from "../moments";
import { appear, disc, line, prand, rrect, smoothRange, type Point } from "../support";
import { PoolAct, TAU } from "./base";

export const SUBJECTS = ["self", "landscape", "heart", "claude"] as const;
export type PaintSubject = (typeof SUBJECTS)[number];
const PASSES = [6.6, 12.2, 21.6, 28.2, 33.6, 39];
const EASEL_AT: Point = { x: 1.7, y: 0.1 };

export class PaintAct extends PoolAct {
  readonly subject: PaintSubject;
  constructor(env: ActEnv = {}) {
    super("paint", env, 59.2, 1.5);
    this.subject = SUBJECTS[Math.floor(this.random() * SUBJECTS.length) % SUBJECTS.length];
  }
  armWindow(): [number, number] {
    return [0, 58.6];
  }
  // 0..1 of the picture painted.
  painted(t = this.t): number {
    let done = 0;
    for (const at of PASSES) done += clamp((t - at - 0.8) / 4.2);
    return done / PASSES.length;
  }
  easel(t = this.t): number {
    return smoothRange(t, 3.2, 4.2) * (1 - smoothRange(t, 54.3, 55));
  }
  beret(t = this.t): number {
    return smoothRange(t, 0.9, 1.5) * (1 - smoothRange(t, 57, 57.5));
  }
  private pass(t: number): { at: number; u: number } | null {
    for (const at of PASSES) if (t >= at && t < at + 5.2) return { at, u: t - at };
    return null;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handL, -0.85, 0.35);
    set(this.handR, 0.9, 0.35);
    this.look(0.1, 0.05, 0);
    if (t < 1.6) set(this.handR, 0.4, -0.85);
    if (t >= 1.8 && t < 2.4) {
      set(this.handR, 0.35, 0.2);
      this.eye("happy");
    }
    if (t >= 3.2 && t < 4.2) set(this.handR, 1.4, -0.1);
    this.at(4.2, () => {
      engine.emitAt("steam", EASEL_AT.x - 0.45, 0.9, -0.3, -0.2, 0.7, 0.15);
      engine.emitAt("steam", EASEL_AT.x + 0.45, 0.9, 0.3, -0.2, 0.7, 0.15);
    });
    const p = this.pass(t);
    if (p) {
      if (p.u < 0.8) {
        // Mixing on the palette.
        set(this.handR, -0.55 + 0.08 * Math.sin(TAU * 3 * p.u), 0.25);
        this.look(-0.35, 0.3, 0);
      } else {
        const u = (p.u - 0.8) / 4.4;
        set(this.handR, EASEL_AT.x - 0.35 + 0.35 * Math.sin(TAU * 1.3 * p.u), EASEL_AT.y - 0.55 + 0.5 * ((u * 5) % 1));
        this.look(0.5, 0.1, 0.06);
        if (prand(Math.floor(p.u * 2) + p.at) > 0.85) this.eye("squint");
      }
    }
    if (t >= 44.4 && t < 45.8) {
      set(this.handR, 1.35, -0.2);
      this.eye("star");
      this.look(-0.1, -0.1, -0.12);
      this.at(44.5, () => engine.emit("star", 5));
    }
    if (t >= 57 && t < 57.6) set(this.handR, 0.3, -1.05);
  }
  drawOnBody(ctx: CanvasRenderingContext2D, R: number): void {
    const e = this.eng;
    const k = smoothRange(this.t, 1.9, 2.3) * (1 - smoothRange(this.t, 57.2, 57.7)) * this.fade;
    if (!e || k <= 0.01) return;
    // The moustache, under the eyes, turning with the head.
    const x = Math.sin(e.yaw + e.gazeX) * 0.8 * R;
    const y = (0.3 - 0.4 * Math.sin(e.pitch)) * R;
    ctx.save();
    ctx.globalAlpha *= k;
    ctx.fillStyle = activePalette.bot.inverted ? "#E2CDB2" : "#3A2318";
    for (const d of [-1, 1]) {
      ctx.beginPath();
      ctx.ellipse(x + d * 0.16 * R, y, 0.17 * R, 0.07 * R, d * -0.35, 0, TAU);
      ctx.fill();
    }
    ctx.restore();
  }
  drawBackProps(ctx: CanvasRenderingContext2D, R: number): void {
    const e = this.easel() * this.fade;
    if (e <= 0.01) return;
    ctx.save();
    this.ground(ctx, R);
    ctx.globalAlpha *= e;
    const wood = "#B07444";
    const x = EASEL_AT.x * R;
    line(ctx, x - 0.4 * R, 0.95 * R, x, -0.8 * R, 0.06 * R, wood);
    line(ctx, x + 0.4 * R, 0.95 * R, x, -0.8 * R, 0.06 * R, wood);
    line(ctx, x, -0.6 * R, x + 0.15 * R * e, 0.95 * R, 0.05 * R, shade(wood));
    ctx.restore();
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 58.6, 0.5, 0.5) * this.fade;
    // The canvas on the easel.
    const e = this.easel(t) * this.fade;
    if (e > 0.01) {
      const show = smoothRange(t, 44.4, 44.8) * (1 - smoothRange(t, 45.4, 45.8));
      ctx.save();
      this.ground(ctx, R);
      prop(ctx, R, EASEL_AT.x, EASEL_AT.y - 0.3 - 0.1 * show, 0, (0.9 + 0.12 * show) * e, 1, () => this.picture(ctx, R, this.painted(t)));
      ctx.restore();
    }
    if (k <= 0.01) return;
    // The palette in the left hand.
    const pl = this.held("l", 0.15, -0.1);
    prop(ctx, R, pl.x, pl.y, -0.3, 0.8 * k, 1, () => {
      ctx.beginPath();
      ctx.ellipse(0, 0, 0.38 * R, 0.26 * R, 0, 0, TAU);
      ctx.fillStyle = "#E3B98A";
      ctx.fill();
      disc(ctx, 0.18 * R, 0.08 * R, 0.06 * R, "rgba(0,0,0,0.25)");
      ["#F4505E", "#3B9EF5", "#F5B841", "#34D399", "#FFFFFF"].forEach((c, i) => disc(ctx, (-0.22 + 0.1 * i) * R, (-0.1 + 0.03 * Math.sin(i)) * R, 0.05 * R, c));
    });
    // The brush in the right hand.
    const br = this.held("r", 0, -0.1);
    prop(ctx, R, br.x, br.y, -0.7 + this.inertia("r"), 0.8 * k, 1, () => {
      line(ctx, 0, 0.3 * R, 0, -0.18 * R, 0.05 * R, "#8A5A36");
      rrect(ctx, -0.035 * R, -0.28 * R, 0.07 * R, 0.1 * R, 0.03 * R, "#C9CED8");
      rrect(ctx, -0.03 * R, -0.4 * R, 0.06 * R, 0.13 * R, 0.03 * R, "#F4505E");
    });
  }
  drawFront(ctx: CanvasRenderingContext2D, R: number): void {
    super.drawFront(ctx, R);
    // The beret on top, over everything.
    const b = this.beret() * this.fade;
    if (b <= 0.01) return;
    const drop = 1 - smoothRange(this.t, 0.9, 1.5);
    ctx.save();
    ctx.globalAlpha *= b;
    ctx.translate(0.12 * R, (-1.08 - 0.6 * drop) * R);
    ctx.rotate(0.18);
    ctx.beginPath();
    ctx.ellipse(0, 0, 0.62 * R, 0.2 * R, 0, 0, TAU);
    ctx.fillStyle = "#C62F3E";
    ctx.fill();
    ctx.beginPath();
    ctx.ellipse(0, 0.08 * R, 0.52 * R, 0.08 * R, 0, 0, Math.PI);
    ctx.fillStyle = "#9E1F2C";
    ctx.fill();
    line(ctx, 0, -0.18 * R, 0.04 * R, -0.3 * R, 0.05 * R, "#9E1F2C");
    ctx.restore();
  }
  // The picture, painted up to p.
  private picture(ctx: CanvasRenderingContext2D, R: number, p: number): void {
    const w = 0.95 * R;
    const h = 0.8 * R;
    rrect(ctx, -w / 2 - 0.04 * R, -h / 2 - 0.04 * R, w + 0.08 * R, h + 0.08 * R, 0.03 * R, "#8A5A36");
    rrect(ctx, -w / 2, -h / 2, w, h, 0.01 * R, "#FFFDF7");
    if (p <= 0) return;
    ctx.save();
    ctx.beginPath();
    ctx.rect(-w / 2, -h / 2, w, h);
    ctx.clip();
    ctx.globalAlpha *= clamp(p * 1.5);
    switch (this.subject) {
      case "landscape":
        rrect(ctx, -w / 2, -h / 2, w, h * 0.6, 0, "#9FD3FF");
        disc(ctx, 0.22 * R, -0.2 * R, 0.1 * R * clamp(p * 2), "#FFD43B");
        ctx.beginPath();
        ctx.moveTo(-w / 2, 0.15 * R);
        ctx.lineTo(-0.15 * R, -0.15 * R * p);
        ctx.lineTo(0.1 * R, 0.05 * R);
        ctx.lineTo(w / 2, -0.1 * R * p);
        ctx.lineTo(w / 2, h / 2);
        ctx.lineTo(-w / 2, h / 2);
        ctx.closePath();
        ctx.fillStyle = "#34C77B";
        ctx.fill();
        break;
      case "heart":
        heart(ctx, 0, 0, 0.42 * R * clamp(0.3 + p), "#FF4D6D");
        break;
      case "claude":
        for (let i = 0; i < Math.round(12 * p); i++) {
          const a = (i / 12) * TAU;
          line(ctx, 0, 0, Math.cos(a) * 0.3 * R, Math.sin(a) * 0.3 * R, 0.07 * R, "#D97757");
        }
        break;
      default: {
        // A portrait of itself.
        ctx.beginPath();
        ctx.ellipse(0, 0.06 * R, 0.3 * R, 0.26 * R * clamp(p * 1.4), 0, 0, TAU);
        ctx.fillStyle = activePalette.bot.bottom;
        ctx.fill();
        if (p > 0.6) {
          rrect(ctx, -0.12 * R, -0.04 * R, 0.06 * R, 0.14 * R, 0.03 * R, activePalette.bot.ink);
          rrect(ctx, 0.06 * R, -0.04 * R, 0.06 * R, 0.14 * R, 0.03 * R, activePalette.bot.ink);
        }
      }
    }
    ctx.restore();
  }
}
