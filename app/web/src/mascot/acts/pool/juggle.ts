// The juggle act: three balls and then five in a cascade, the last throws
// coming down on the mascot's head, and a bow.
import type { MascotEngine } from "../../engine";
import type { ActEnv } from "../act";
import { puff, set } from "../kit";
import { appear, disc, vgrad, type Point } from "../support";
import { PoolAct, TAU } from "./base";

const BEAT = 0.27;
const JUGGLE_FROM = 1.2;
const FIVE_FROM = 10.5;
const JUGGLE_UNTIL = 29.9;

export class JuggleAct extends PoolAct {
  constructor(env: ActEnv = {}) {
    super("juggle", env, 33.47, 1.95);
  }
  // Quick motion (balls in flight): slower than 24 it judders.
  get rate(): number {
    return 24;
  }
  armWindow(): [number, number] {
    return [0, 33.2];
  }
  // Balls in the cascade for a throw thrown at time `at`.
  private balls(at: number): number {
    return at >= FIVE_FROM ? 5 : 3;
  }
  private throwTime(k: number): number {
    return JUGGLE_FROM + k * BEAT;
  }
  // The balls in the air: position of each throw still flying at time t.
  flying(t = this.t): Point[] {
    const out: Point[] = [];
    if (t < JUGGLE_FROM) return out;
    const last = Math.floor((Math.min(t, JUGGLE_UNTIL) - JUGGLE_FROM) / BEAT);
    for (let k = Math.max(0, last - 6); k <= last; k++) {
      const at = this.throwTime(k);
      const n = this.balls(at);
      const flight = (n - 1) * BEAT;
      const u = (t - at) / flight;
      if (u < 0 || u >= 1) continue;
      const from = k % 2 ? -0.75 : 0.75;
      const h = n === 5 ? 2.1 : 1.5;
      // The last throws come down on its head and bounce off.
      if (at > JUGGLE_UNTIL - 4 * BEAT && at + flight > JUGGLE_UNTIL) {
        const fall = t - at;
        out.push({ x: from * (1 - fall) * 0.6, y: -0.2 - 1.6 * Math.sin(Math.PI * Math.min(1, fall / 0.8)) + (fall > 0.8 ? 3 * (fall - 0.8) ** 2 : 0) });
        continue;
      }
      out.push({ x: from + (-2 * from) * u, y: 0.15 - h * Math.sin(Math.PI * u) });
    }
    return out;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const beat = t >= JUGGLE_FROM && t < JUGGLE_UNTIL ? Math.sin((TAU * (t - JUGGLE_FROM)) / (2 * BEAT)) : 0;
    set(this.handR, 0.8, 0.32 + 0.07 * beat);
    set(this.handL, -0.8, 0.32 - 0.07 * beat);
    this.look(0.08 * beat, t < JUGGLE_UNTIL ? -0.28 : 0.05, 0);
    if (t >= 10.5 && t < 12) this.eye("wide");
    this.at(10.5, () => {
      puff(engine, "spark", 0.9, 0.1, 2);
      puff(engine, "spark", -0.9, 0.1, 2);
    });
    if (t >= 20.5 && t < 22.5) {
      this.eye("star");
      this.look(0, -0.3, -0.12);
    }
    this.at(20.5, () => engine.emit("star", 3));
    if (t >= JUGGLE_UNTIL && t < 31.2) this.eye(t < 30.5 ? "dot" : "spiral");
    this.at(JUGGLE_UNTIL + 0.55, () => this.squash(engine, 0.08, 320));
    if (t >= 31.4 && t < 32.8) {
      // A bow.
      const bow = Math.sin((Math.PI * (t - 31.4)) / 1.4);
      this.look(0, 0.05 + 0.45 * bow, 0);
      this.eye("happy");
      set(this.handR, 1.0, 0.55);
      set(this.handL, -1.0, 0.55);
    }
    this.at(31.9, () => engine.emit("spark", 5));
  }
  performBreak(engine: MascotEngine, dt: number, bt: number): void {
    super.performBreak(engine, dt, bt);
    this.eye(bt < 1.3 ? "spiral" : "pill");
    this.atBreak(0.3, () => this.squash(engine, 0.08, 320));
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const ball = (p: Point, k = 1) => {
      if (k <= 0.01) return;
      disc(ctx, p.x * R, p.y * R, 0.15 * R * k, vgrad(ctx, (p.y - 0.15) * R, (p.y + 0.15) * R, "#FF6B6B", "#C81E2E"));
      disc(ctx, (p.x - 0.05) * R, (p.y - 0.05) * R, 0.04 * R * k, "rgba(255,255,255,0.6)");
    };
    if (this.broken) {
      // The balls fall on its head and roll off.
      const bt = this.bt;
      const k = this.fade;
      for (let i = 0; i < 3; i++) {
        const u = bt - 0.08 * i;
        const x = (i - 1) * 0.3 + (i - 1) * 1.2 * Math.max(0, u - 0.3);
        const y = u < 0.3 ? -2.2 + (1.0 * u) / 0.3 : -1.2 + 4 * (u - 0.3) ** 2 - 1.6 * (u - 0.3);
        ball({ x, y }, k);
      }
      return;
    }
    const k = appear(t, 0, 33.2, 0.6, 0.5);
    for (const p of this.flying(t)) ball(p);
    if (t < JUGGLE_UNTIL + 0.3) {
      ball(this.held("r", 0, -0.16), k);
      ball(this.held("l", 0, -0.16), k);
    }
  }
}
