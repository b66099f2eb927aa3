// The pizza act: slices eaten from the box between sips from a can, then
// box and can thrown into the bin.
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { bin, prop, set } from "../kit";
import { appear, backEase, disc, line, rrect, smoothRange, vgrad, type Point } from "../support";
import { PoolAct, TAU } from "./base";

const BITES = [8.5, 15, 22, 29, 36, 43];
const SIPS = [11.7, 18.5, 25.5, 32.5, 39.5, 46.5];
const BOX_AT: Point = { x: 1.55, y: 0.72 };
const BIN_AT: Point = { x: -1.75, y: 0.6 };

export class PizzaAct extends PoolAct {
  constructor(env: ActEnv = {}) {
    super("pizza", env, 60.4, 2.45);
  }
  armWindow(): [number, number] {
    return [0, 60];
  }
  private bite(t: number): { at: number; u: number } | null {
    for (const at of BITES) if (t >= at && t < at + 2.6) return { at, u: t - at };
    return null;
  }
  private sip(t: number): { at: number; u: number } | null {
    for (const at of SIPS) if (t >= at && t < at + 1.6) return { at, u: t - at };
    if (t >= 49.6 && t < 52.6) return { at: 49.6, u: t - 49.6 };
    return null;
  }
  // The can is in hand until it is thrown; the box stands until then too.
  canHeld(t = this.t): boolean {
    return t >= 0.4 && t < 58.35;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handL, -0.78, 0.35);
    set(this.handR, 0.95, 0.42);
    this.look(0.1, 0.1, 0);
    this.at(2.8, () => {
      for (let i = 0; i < 5; i++) engine.emitAt("bubble", -0.8 + 0.1 * (i - 2), -0.55, 0.12 * (i - 2), -0.6 - 0.1 * i, 0.9, 0.1, { color: "rgba(255,255,255,0.95)" });
    });
    if (t >= 4.95 && t < 5.6) this.look(0.45, 0.35, 0);
    this.at(5.35, () => engine.emitAt("steam", BOX_AT.x, BOX_AT.y - 0.4, 0, -0.5, 1.2, 0.2));
    const b = this.bite(t);
    if (b) {
      const toMouth = smoothRange(b.u, 0, 0.45) * (1 - smoothRange(b.u, 2.2, 2.6));
      set(this.handR, 0.95 - 0.75 * toMouth, 0.42 - 0.1 * toMouth);
      this.look(0, 0.1, 0);
      if (b.u >= 0.45 && b.u < 2.4) {
        this.eye("happy");
        engine.tgSx += 0.02 * Math.sin(18 * b.u);
      }
      this.once(`bite${b.at}`, b.u >= 0.45, () => {
        this.squash(engine, 0.05, 300);
        for (const d of [-1, 1]) engine.emitAt("crumb", 0.15 + 0.1 * d, 0.3, 0.3 * d, 0.2, 0.9, 0.14);
      });
    }
    const s = this.sip(t);
    if (s) {
      const long = s.at === 49.6;
      const dur = long ? 2.8 : 1.4;
      const up = smoothRange(s.u, 0, 0.35) * (1 - smoothRange(s.u, dur - 0.2, dur + 0.2));
      set(this.handL, -0.78 + 0.55 * up, 0.35 - 0.15 * up);
      this.look(-0.1, 0.05 - (long ? 0.3 : 0.15) * up, 0);
      if (up > 0.5) this.eye("closed");
      for (const w of long ? [0.75, 1.15, 1.7, 2.2] : [0.75, 1.15]) this.once(`gulp${s.at}-${w}`, s.u >= w, () => this.squash(engine, 0.025, 200));
    }
    this.at(52.6, () => {
      this.squash(engine, 0.07, 360);
      engine.emitAt("steam", 0.1, 0.15, 0, -0.4, 0.9, 0.16);
    });
    if (t >= 55.35 && t < 56) {
      set(this.handR, 0.3 + 0.3 * Math.sin(TAU * 3 * (t - 55.35)), 0.55);
      this.once("brush", true, () => {
        for (let i = 0; i < 4; i++) engine.emitAt("crumb", 0.2 * i - 0.3, 0.6, 0.2 * (i - 1.5), 0.4, 0.8, 0.12);
      });
    }
    if (t >= 57 && t < 57.8) set(this.handR, 0.4, 0.3);
    if (t >= 58.35 && t < 59.05) {
      const thr = smoothRange(t, 58.35, 59.05);
      set(this.handL, -0.78 - 0.6 * thr, 0.35 - 0.4 * Math.sin(Math.PI * thr));
    }
    if (t >= 56.3 && t < 59.6) this.look(-0.45, 0.2, 0);
  }
  onBreak(_engine: MascotEngine): void {
    const t = this.t;
    this.breakLength = this.canHeld(t) || t < 57 ? 2.45 : 1.2;
  }
  private binRise(t: number): number {
    return backEase((t - 56) / 0.5) * (1 - smoothRange(t, 59.25, 59.75));
  }
  drawBackProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const up = this.broken ? 0 : this.binRise(t);
    if (up > 0.01) {
      ctx.save();
      this.ground(ctx, R);
      prop(ctx, R, BIN_AT.x, BIN_AT.y + 0.5 * (1 - up), 0, 0.85, up, () => bin(ctx, R));
      ctx.restore();
    }
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const fade = this.fade;
    ctx.save();
    ctx.globalAlpha *= fade;
    // The box on the ground, then thrown into the bin.
    const boxK = appear(t, 0.6, 60, 0.45, 0.3);
    const thrown = smoothRange(t, 57, 57.8);
    if (boxK > 0.01 && thrown < 1) {
      const x = BOX_AT.x + (BIN_AT.x - BOX_AT.x) * thrown;
      const y = BOX_AT.y - 1.3 * Math.sin(Math.PI * thrown) + (BIN_AT.y - BOX_AT.y - 0.3) * thrown;
      ctx.save();
      this.ground(ctx, R);
      prop(ctx, R, x, y, thrown * 4, boxK * (1 - 0.5 * thrown), 1, () => this.drawBox(ctx, R, thrown > 0 ? 0 : smoothRange(t, 4.95, 5.5), t));
      ctx.restore();
    }
    // The slice in the right hand, smaller after each bite.
    const bites = BITES.filter((b) => t >= b + 0.45).length;
    const sliceK = appear(t, 5.6, 56.5, 0.4, 0.4);
    if (sliceK > 0.01 && bites < BITES.length) {
      const left = 1 - (bites % 3) / 3;
      const p = this.held("r", -0.1, -0.22);
      prop(ctx, R, p.x, p.y, -0.5 + this.inertia("r"), 0.75 * sliceK, 1, () => this.drawSlice(ctx, R, left));
      const b = this.bite(t);
      if (b && b.u >= 0.45 && b.u < 2.4) {
        // The cheese string between slice and mouth.
        const a = 1 - smoothRange(b.u, 1.2, 2.4);
        line(ctx, p.x * R, (p.y + 0.05) * R, 0.1 * R, 0.3 * R, 0.03 * R * a + 0.005 * R, "rgba(255,214,90,0.9)");
      }
    }
    // The can in the left hand, then thrown into the bin.
    const canK = appear(t, 0.2, 60, 0.45, 0.3);
    const canThrow = smoothRange(t, 58.35, 59.05);
    if (canK > 0.01 && canThrow < 1) {
      const held = this.held("l", 0.05, -0.3);
      const x = held.x + (BIN_AT.x - held.x) * canThrow;
      const y = held.y + (BIN_AT.y - 0.4 - held.y) * canThrow - 0.8 * Math.sin(Math.PI * canThrow);
      const s = this.sip(t);
      const tiltUp = s ? smoothRange(s.u, 0, 0.35) * (1 - smoothRange(s.u, 1.2, 1.6)) : 0;
      prop(ctx, R, x, y, 1.2 * tiltUp + 5 * canThrow, 0.7 * canK, 1, () => {
        rrect(ctx, -0.17 * R, -0.3 * R, 0.34 * R, 0.6 * R, 0.07 * R, vgrad(ctx, -0.3 * R, 0.3 * R, "#F4505E", "#B8222F"));
        rrect(ctx, -0.17 * R, -0.08 * R, 0.34 * R, 0.14 * R, 0, "#FFF6EE");
        rrect(ctx, -0.14 * R, -0.35 * R, 0.28 * R, 0.07 * R, 0.03 * R, "#C9CED8");
        if (t >= 2.8) disc(ctx, 0.05 * R, -0.33 * R, 0.03 * R, "#6B7280");
      });
    }
    ctx.restore();
  }
  private drawBox(ctx: CanvasRenderingContext2D, R: number, open: number, t: number): void {
    rrect(ctx, -0.55 * R, -0.12 * R, 1.1 * R, 0.24 * R, 0.03 * R, "#D9A066");
    if (open > 0.05) {
      // The pizza inside, missing the slices taken.
      const gone = Math.min(2, Math.floor(BITES.filter((b) => t >= b).length / 3) + (t >= 5.6 ? 1 : 0));
      ctx.save();
      ctx.beginPath();
      ctx.ellipse(0, -0.12 * R, 0.48 * R, 0.12 * R, 0, 0, TAU);
      ctx.fillStyle = "#F2B14C";
      ctx.fill();
      ctx.beginPath();
      ctx.ellipse(0, -0.12 * R, 0.42 * R, 0.09 * R, 0, 0, TAU);
      ctx.fillStyle = "#F7D06B";
      ctx.fill();
      for (let i = 0; i < 5; i++) disc(ctx, (-0.3 + 0.15 * i) * R, (-0.12 + 0.03 * Math.sin(i * 2)) * R, 0.035 * R, "#D64541");
      if (gone > 0) {
        ctx.beginPath();
        ctx.moveTo(0, -0.12 * R);
        ctx.ellipse(0, -0.12 * R, 0.49 * R, 0.125 * R, 0, -0.2, -0.2 + gone * 0.9);
        ctx.closePath();
        ctx.fillStyle = "#D9A066";
        ctx.fill();
      }
      ctx.restore();
    }
    // The lid, swinging open backwards.
    ctx.save();
    ctx.translate(0, -0.12 * R);
    ctx.scale(1, Math.cos(open * 2.2));
    rrect(ctx, -0.56 * R, -0.14 * R, 1.12 * R, 0.28 * R, 0.03 * R, open > 0.72 ? "#C4894F" : "#E3AE72");
    ctx.restore();
  }
  private drawSlice(ctx: CanvasRenderingContext2D, R: number, left: number): void {
    const len = 0.5 * R * (0.35 + 0.65 * left);
    ctx.beginPath();
    ctx.moveTo(-0.2 * R, -0.2 * R);
    ctx.lineTo(0.2 * R, -0.2 * R);
    ctx.lineTo(0, -0.2 * R + len);
    ctx.closePath();
    ctx.fillStyle = "#F7D06B";
    ctx.fill();
    rrect(ctx, -0.23 * R, -0.26 * R, 0.46 * R, 0.09 * R, 0.045 * R, "#D9903F");
    disc(ctx, -0.06 * R, -0.08 * R, 0.04 * R, "#D64541");
    if (left > 0.5) disc(ctx, 0.05 * R, 0.02 * R, 0.035 * R, "#D64541");
  }
}
