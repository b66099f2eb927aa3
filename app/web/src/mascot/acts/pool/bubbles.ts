// The bubbles act: bubbles blown from a wand and popped, a giant one, and
// the soap wiped off its face.
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { prop, set } from "../kit";
import { appear, disc, line, rrect, smoothRange, windowed, type Point } from "../support";
import { PoolAct, TAU } from "./base";

const BOUTS = [4.2, 10.5, 17.2, 25.4, 35.4, 47.4];
const POPS: [number, Point][] = [
  [29.3, { x: 1.1, y: -1.2 }],
  [30.4, { x: -1.2, y: -1.0 }],
  [31.5, { x: 0.6, y: -1.6 }],
];

export class BubblesAct extends PoolAct {
  constructor(env: ActEnv = {}) {
    super("bubbles", env, 59.4, 1.4);
  }
  armWindow(): [number, number] {
    return [0, 58.8];
  }
  private bout(t: number): { at: number; u: number; long: boolean } | null {
    for (const at of BOUTS) {
      const long = at === 35.4;
      if (t >= at && t < at + (long ? 2.1 : 1.7)) return { at, u: t - at, long };
    }
    return null;
  }
  giant(t = this.t): number {
    return t >= 38.7 && t < 44.1 ? smoothRange(t, 38.7, 43.6) : 0;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handL, -0.8, 0.4);
    set(this.handR, 0.85, 0.3);
    this.look(0, 0.1, 0);
    const b = this.bout(t);
    if (b) {
      const blowUntil = b.long ? 1.45 : 1.05;
      if (b.u < 0.5) set(this.handR, -0.55, 0.0);
      else set(this.handR, 0.35, 0.05);
      if (b.u < 0.5) this.look(-0.3, 0.3, 0);
      this.once(`rise${b.at}`, b.u >= 0.62, () => {
        for (const d of [-1, 1]) engine.emitAt("bubble", -0.75 + 0.08 * d, -0.55, 0.1 * d, -0.45, 1.2, 0.11);
      });
      if (b.u >= 0.6 && b.u < blowUntil) {
        this.eye("closed");
        engine.tgSx += 0.05;
        this.handR.y += 0.04 * Math.sin(30 * b.u);
        this.once(`blow${b.at}-${Math.floor(b.u * 10)}`, Math.floor(b.u * 10) % 2 === 0, () =>
          engine.emitAt("bubble", 0.6, -0.2, 0.5 + 0.4 * this.random(), -0.3 - 0.5 * this.random(), 1.6, 0.12 + 0.08 * this.random()),
        );
      }
      this.once(`drip${b.at}`, b.u >= (b.long ? 1.75 : 1.35), () => engine.emitAt("sweat", 0.62, 0.05, 0, 0.6, 0.7, 0.1));
    }
    for (const [at, p] of POPS) {
      if (t >= at - 0.45 && t < at + 0.2) {
        set(this.handR, p.x * 0.8, p.y * 0.8 + 0.2);
        this.look(0.4 * p.x, 0.3 * p.y, 0);
      }
      this.at(at, () => {
        engine.emitAt("spark", p.x, p.y, 0, -0.2, 0.5, 0.16);
        this.squash(engine, 0.04, 260);
      });
    }
    if (this.giant(t) > 0) {
      set(this.handR, 0.3, -0.05);
      this.eye(t > 42.5 ? "wide" : "closed");
      engine.tgSx += 0.06 * (t < 42.5 ? 1 : 0);
    }
    this.at(44.1, () => {
      this.hop(engine, 0.12, 400);
      engine.emitAt("spark", 0.9, -1.2, 0.6, -0.4, 0.6, 0.2);
      engine.emitAt("spark", 0.4, -1.6, -0.4, -0.5, 0.6, 0.2);
      engine.emitAt("steam", 0.8, -1.1, 0, -0.3, 0.7, 0.3);
    });
    if (t >= 44.1 && t < 45.3) this.eye("dot");
    if (t >= 45.6 && t < 46.6) {
      // Wiping the soap off its face.
      set(this.handR, 0.3 + 0.25 * Math.sin(TAU * 2 * (t - 45.6)), 0.1);
      this.eye("squeeze");
    }
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 58.8, 0.5, 0.5) * this.fade;
    if (k <= 0.01) return;
    const cap = smoothRange(t, 3.35, 3.6) * (1 - smoothRange(t, 55.8, 56.05));
    const pot = this.held("l", 0.05, -0.32);
    prop(ctx, R, pot.x, pot.y, this.inertia("l"), 0.8 * k, 1, () => {
      rrect(ctx, -0.22 * R, -0.3 * R, 0.44 * R, 0.6 * R, 0.12 * R, "rgba(150,200,255,0.6)");
      rrect(ctx, -0.22 * R, -0.05 * R, 0.44 * R, 0.35 * R, 0.12 * R, "rgba(90,160,255,0.55)");
      rrect(ctx, -0.12 * R, -0.12 * R, 0.24 * R, 0.14 * R, 0.03 * R, "#FFFFFF");
      ctx.save();
      ctx.translate(0.18 * R * cap, (-0.36 - 0.15 * cap) * R);
      ctx.rotate(0.9 * cap);
      rrect(ctx, -0.15 * R, -0.06 * R, 0.3 * R, 0.12 * R, 0.04 * R, "#F08CA0");
      ctx.restore();
    });
    // The wand.
    const w = this.held("r", -0.05, -0.45);
    prop(ctx, R, w.x, w.y, 0.2 + this.inertia("r"), 0.8 * k, 1, () => {
      line(ctx, 0, 0.05 * R, 0, 0.5 * R, 0.05 * R, "#F5B841");
      ctx.strokeStyle = "#F5B841";
      ctx.lineWidth = 0.05 * R;
      ctx.beginPath();
      ctx.arc(0, -0.12 * R, 0.16 * R, 0, TAU);
      ctx.stroke();
      ctx.fillStyle = "rgba(200,230,255,0.3)";
      ctx.fill();
    });
    // Floating bubbles waiting to be popped, and the giant one.
    for (const [at, p] of POPS) {
      const a = windowed(t, at - 3.5, at) * k;
      if (a > 0.01) this.bubble(ctx, R, p.x, p.y + 0.05 * Math.sin(2 * t + at), 0.17, a, t);
    }
    const g = this.giant(t);
    if (g > 0) this.bubble(ctx, R, w.x + 0.1, w.y - 0.35 - 0.75 * g, 0.15 + 0.85 * g, k, t);
  }
  private bubble(ctx: CanvasRenderingContext2D, R: number, x: number, y: number, r: number, a: number, t: number): void {
    const wob = this.reduced ? 0 : 0.04 * Math.sin(7 * t);
    ctx.save();
    ctx.globalAlpha *= a;
    ctx.translate(x * R, y * R);
    ctx.scale(1 + wob, 1 - wob);
    const g = ctx.createRadialGradient(-0.3 * r * R, -0.3 * r * R, 0, 0, 0, r * R);
    g.addColorStop(0, "rgba(255,255,255,0.5)");
    g.addColorStop(0.7, "rgba(190,220,255,0.12)");
    g.addColorStop(0.9, "rgba(255,170,230,0.35)");
    g.addColorStop(1, "rgba(160,230,255,0.55)");
    disc(ctx, 0, 0, r * R, g);
    disc(ctx, -0.35 * r * R, -0.4 * r * R, 0.15 * r * R, "rgba(255,255,255,0.75)");
    ctx.restore();
  }
}
