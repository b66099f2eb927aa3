// The reading act: a book with one of its covers, pages turned between sips
// from a mug on its saucer.
import { activePalette } from "../../../engine/theme";
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { mug, prop, set, shade } from "../kit";
import { heart } from "../moments";
import { appear, disc, line, prand, rrect, smoothRange, vgrad, type Point } from "../support";
import { PoolAct, TAU } from "./base";

const COVERS = ["star", "moon", "leaf"] as const;
export type BookCover = (typeof COVERS)[number];
const READ_SIPS = [8.4, 21.4, 44];
const TURNS = [14.2, 26.6, 35];
const MUG_AT: Point = { x: -1.75, y: 0.72 };

export class ReadingAct extends PoolAct {
  readonly cover: BookCover;
  constructor(env: ActEnv = {}) {
    super("reading", env, 59.2, 1.5);
    this.cover = COVERS[Math.floor(this.random() * COVERS.length) % COVERS.length];
  }
  armWindow(): [number, number] {
    return [0, 58.6];
  }
  private sip(t: number): number {
    for (const at of READ_SIPS) if (t >= at && t < at + 2.4) return smoothRange(t, at, at + 0.6) * (1 - smoothRange(t, at + 1.8, at + 2.4));
    return 0;
  }
  open(t = this.t): number {
    return smoothRange(t, 2.88, 3.4) * (1 - smoothRange(t, 57, 57.5));
  }
  glasses(t = this.t): number {
    return smoothRange(t, 1.6, 2.2) * (1 - smoothRange(t, 57.6, 58.2));
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const s = this.sip(t);
    set(this.handR, 0.6, 0.4);
    set(this.handL, -0.6 - 0.9 * s, 0.4 + 0.15 * s);
    if (t >= 1.2 && t < 2.2) set(this.handR, 0.5, -0.1);
    const turning = TURNS.find((a) => t >= a && t < a + 0.6);
    if (turning !== undefined) set(this.handR, 0.6 - 0.9 * smoothRange(t, turning, turning + 0.5), 0.3);
    this.look(0.15 * Math.sin(1.3 * t) * this.open(t), 0.3, 0);
    if (s > 0.5) {
      this.eye("closed");
      this.once(`steam${Math.floor(t)}`, true, () => engine.emitAt("steam", MUG_AT.x + 0.6, 0.1, 0, -0.4, 1, 0.14));
    }
    if (t >= 16 && t < 19.6) {
      this.eye("happy");
      engine.tgSy += 0.03 * Math.abs(Math.sin(9 * t));
      this.once(`ha${Math.floor(t / 0.9)}`, true, () => engine.emitAt("code", 0.7 * (prand(Math.floor(t)) - 0.3), -0.9, 0.3, -0.6, 1.1, 0.12, { glyph: "ha" }));
    }
    if (t >= 28.2 && t < 33.6) {
      engine.actOy = 0.03;
      this.look(0, 0.42, 0);
      if (t >= 30.6 && t < 32) this.eye("dot");
      if (t >= 33.1) this.eye("closed");
      this.at(30.6, () => {
        this.hop(engine, 0.1, 380);
        engine.emitAt("code", 0.6, -1, 0.2, -0.6, 1, 0.15, { glyph: "!" });
      });
    }
    if (t >= 36.6 && t < 42.6) {
      this.eye(t < 39.6 ? "happy" : "heart");
      this.once("moved", true, () => {
        if (!engine.isLocked("blush"))
          engine.anim("blush", [
            [0.8, 400, "out"],
            [0.8, 5000, "lin"],
            [0, 600, "inOut"],
          ]);
      });
      this.once(`heart${Math.floor(t / 1.5)}`, true, () => engine.emitAt("heart", 0.3, -0.9, 0.2, -0.5, 1.3, 0.16));
    }
    if (t >= 22 && t < 25) this.once("note", true, () => engine.emitAt("note", -0.5, -0.9, -0.2, -0.5, 1.4, 0.15));
  }
  onBreak(_engine: MascotEngine): void {
    this.breakLength = this.sip(this.t) > 0.1 ? 1.9 : 1.5;
  }
  drawOnBody(ctx: CanvasRenderingContext2D, R: number): void {
    const g = this.glasses() * this.fade;
    const e = this.eng;
    if (g <= 0.01 || !e) return;
    const inverted = activePalette.bot.inverted;
    ctx.save();
    ctx.globalAlpha *= g;
    const xs = [-1, 1].map((s) => Math.sin(s * 0.42 + e.yaw + e.gazeX) * 0.88 * R);
    const y = (-0.06 - 0.5 * Math.sin(e.pitch)) * R;
    for (const x of xs) {
      disc(ctx, x, y, 0.24 * R, inverted ? "rgba(255,255,255,0.08)" : "rgba(120,180,255,0.1)");
      ctx.strokeStyle = "#3A2A20";
      ctx.lineWidth = 0.05 * R;
      ctx.beginPath();
      ctx.arc(x, y, 0.24 * R, 0, TAU);
      ctx.stroke();
    }
    line(ctx, xs[0] + 0.22 * R, y - 0.04 * R, xs[1] - 0.22 * R, y - 0.04 * R, 0.045 * R, "#3A2A20");
    ctx.restore();
  }
  drawBackProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 5.5, 58.6, 0.4, 0.4) * this.fade;
    const s = this.sip(t);
    // The saucer on the ground, and the mug when it is not in hand.
    if (k > 0.01) {
      ctx.save();
      this.ground(ctx, R);
      prop(ctx, R, MUG_AT.x, MUG_AT.y + 0.25, 0, k, 1, () => {
        ctx.beginPath();
        ctx.ellipse(0, 0, 0.4 * R, 0.08 * R, 0, 0, TAU);
        ctx.fillStyle = "#F2F4F8";
        ctx.fill();
      });
      if (s <= 0.02) prop(ctx, R, MUG_AT.x, MUG_AT.y, 0, 0.7 * k, 1, () => mug(ctx, R, "#34C77B"));
      ctx.restore();
    }
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 58.6, 0.5, 0.5) * this.fade;
    const s = this.sip(t);
    if (s > 0.02) {
      const p = this.held("l", 0.1, -0.28);
      prop(ctx, R, p.x, p.y, -0.4 * s, 0.7, this.fade, () => mug(ctx, R, "#34C77B"));
    }
    if (k <= 0.01) return;
    const o = this.open(t);
    const mid = { x: (this.handAt("l").x * (1 - s) + this.handAt("r").x * (1 + s)) / 2 - 0.3 * s, y: 0.25 };
    prop(ctx, R, mid.x, mid.y, 0, k, 1, () => {
      const w = (0.5 + 0.5 * o) * R;
      const h = 0.7 * R;
      const coverColour = this.cover === "star" ? "#3B5BDB" : this.cover === "moon" ? "#2F3B5C" : "#2E9E44";
      if (o < 0.5) {
        rrect(ctx, -w / 2, -h / 2, w, h, 0.05 * R, vgrad(ctx, -h / 2, h / 2, coverColour, shade(coverColour, 0.25)));
        this.motif(ctx, R, 0, 0);
        return;
      }
      rrect(ctx, -w / 2 - 0.03 * R, -h / 2 - 0.02 * R, w + 0.06 * R, h + 0.04 * R, 0.05 * R, coverColour);
      rrect(ctx, -w / 2, -h / 2, w, h, 0.03 * R, "#FFFBF2");
      line(ctx, 0, -h / 2, 0, h / 2, 0.02 * R, "rgba(0,0,0,0.15)");
      for (let side = -1; side <= 1; side += 2)
        for (let i = 0; i < 5; i++) {
          const x0 = side < 0 ? -w / 2 + 0.07 * R : 0.06 * R;
          line(ctx, x0, (-0.24 + 0.1 * i) * R, x0 + w / 2 - 0.14 * R, (-0.24 + 0.1 * i) * R, 0.025 * R, "rgba(80,70,60,0.35)");
        }
      const turning = TURNS.find((a) => t >= a && t < a + 0.5);
      if (turning !== undefined) {
        const u = (t - turning) / 0.5;
        ctx.save();
        ctx.scale(Math.cos(Math.PI * u), 1);
        rrect(ctx, 0, -h / 2, w / 2, h, 0.02 * R, "#F4EEE2");
        ctx.restore();
      }
    });
  }
  private motif(ctx: CanvasRenderingContext2D, R: number, x: number, y: number): void {
    ctx.fillStyle = "#FFE680";
    if (this.cover === "star") {
      ctx.beginPath();
      for (let i = 0; i < 10; i++) {
        const a = -Math.PI / 2 + (i * Math.PI) / 5;
        const r = (i % 2 ? 0.07 : 0.16) * R;
        const px = x + Math.cos(a) * r;
        const py = y + Math.sin(a) * r;
        i ? ctx.lineTo(px, py) : ctx.moveTo(px, py);
      }
      ctx.closePath();
      ctx.fill();
    } else if (this.cover === "moon") {
      disc(ctx, x, y, 0.14 * R, "#FFE680");
      disc(ctx, x + 0.07 * R, y - 0.04 * R, 0.12 * R, "#2F3B5C");
    } else {
      ctx.beginPath();
      ctx.ellipse(x, y, 0.08 * R, 0.16 * R, 0.6, 0, TAU);
      ctx.fillStyle = "#B7F0C2";
      ctx.fill();
      line(ctx, x - 0.08 * R, y + 0.12 * R, x + 0.08 * R, y - 0.12 * R, 0.02 * R, "#2E9E44");
    }
  }
}
