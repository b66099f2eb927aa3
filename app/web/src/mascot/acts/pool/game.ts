// The game act: a handheld game, its buttons mashed harder and softer by
// turns, the screen flashing white and then yellow.
import { activePalette } from "../../../engine/theme";
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { prop, set } from "../kit";
import { appear, disc, rrect, smoothRange, vgrad } from "../support";
import { PoolAct, TAU } from "./base";

// How hard the buttons are mashed, by act time.
export function mashAt(t: number): number {
  if (t < 1.1) return 0;
  if (t < 14) return 0.5;
  if (t < 16.5) return 0.2;
  if (t < 28) return 1;
  if (t < 31) return 0.6;
  if (t < 55) return 0.7;
  return 0;
}

export class GameAct extends PoolAct {
  constructor(env: ActEnv = {}) {
    super("game", env, 60, 1.3);
  }
  // Quick motion (mashed buttons): slower than 24 it judders.
  get rate(): number {
    return 24;
  }
  armWindow(): [number, number] {
    return [0, 59.4];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const m = mashAt(t);
    const up = smoothRange(t, 55, 55.4) * (1 - smoothRange(t, 57.4, 58));
    const jr = m * 0.05 * Math.sin(47 * t) * Math.abs(Math.sin(3.1 * t));
    const jl = m * 0.04 * Math.sin(39 * t + 1);
    set(this.handR, 0.58, 0.36 + jr - 0.85 * up);
    set(this.handL, -0.58, 0.36 + jl - 0.85 * up);
    this.look(0.1 * Math.sin(0.9 * t) * m, -0.05 - 0.4 * up, 0.06 * m * Math.sin(1.7 * t));
    if (m >= 1) this.eye("squint");
    if (t >= 14 && t < 14.8) this.eye("wide");
    if (t >= 40 && t < 40.8) this.eye("wide");
    if (up > 0.3) this.eye("happy");
    this.at(14, () => this.hop(engine, 0.12, 420));
    this.at(55.1, () => engine.emit("spark", 4));
  }
  // A flash: white at 14 s, yellow at 40 s.
  flash(t = this.t): { colour: string; k: number } | null {
    for (const [at, colour] of [
      [14, "255,255,255"],
      [40, "255,214,60"],
    ] as const) {
      const u = t - at;
      if (u >= 0 && u < 0.5) return { colour, k: 1 - u / 0.5 };
    }
    return null;
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 59.4, 0.5, 0.5) * this.fade;
    const f = this.flash(t);
    if (f) {
      const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 2.2 * R);
      g.addColorStop(0, `rgba(${f.colour},${0.55 * f.k})`);
      g.addColorStop(1, `rgba(${f.colour},0)`);
      disc(ctx, 0, 0, 2.2 * R, g);
    }
    if (k <= 0.01) return;
    const mid = { x: (this.handAt("l").x + this.handAt("r").x) / 2, y: (this.handAt("l").y + this.handAt("r").y) / 2 - 0.08 };
    const m = mashAt(t);
    prop(ctx, R, mid.x, mid.y, 0.04 * Math.sin(2 * t) * m, 0.95 * k, 1, () => {
      const body = vgrad(ctx, -0.25 * R, 0.3 * R, "#4A4E5A", "#262932");
      ctx.beginPath();
      ctx.ellipse(-0.45 * R, 0.06 * R, 0.26 * R, 0.24 * R, 0.3, 0, TAU);
      ctx.ellipse(0.45 * R, 0.06 * R, 0.26 * R, 0.24 * R, -0.3, 0, TAU);
      ctx.fillStyle = body;
      ctx.fill();
      rrect(ctx, -0.55 * R, -0.2 * R, 1.1 * R, 0.36 * R, 0.16 * R, body);
      rrect(ctx, -0.48 * R, -0.06 * R, 0.2 * R, 0.06 * R, 0.02 * R, "#15171C");
      rrect(ctx, -0.41 * R, -0.13 * R, 0.06 * R, 0.2 * R, 0.02 * R, "#15171C");
      const pressed = (i: number) => m > 0 && Math.sin(31 * t + i * 2.1) > 0.4;
      const buttons: [number, number, string][] = [
        [0.42, -0.13, "#F4505E"],
        [0.52, -0.04, "#3B9EF5"],
        [0.32, -0.04, "#34D399"],
        [0.42, 0.05, "#F5B841"],
      ];
      buttons.forEach(([x, y, c], i) => disc(ctx, x * R, y * R, (pressed(i) ? 0.035 : 0.045) * R, c));
      disc(ctx, 0, 0.02 * R, 0.03 * R, activePalette.keyboard.logo);
    });
  }
}
