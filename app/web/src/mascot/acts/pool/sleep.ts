// The sleep act: the head droops, the breath slows and Zs drift up; the deep
// sleep settles into a still pose until something wakes it.
import type { MascotEngine } from "../../engine";
import { SLEEPING_COLOR, type Rgb } from "../../looks";
import type { ActEnv } from "../act";
import { set } from "../kit";
import { backEase, creamDisc, smoothRange } from "../support";
import { PoolAct, TAU } from "./base";

// The deep sleep settles into a still pose: breathing fades out and the last
// Zs have drifted away by then, so the page stops drawing until it is woken.
export const DEEP_SLEEP_STILL_S = 10;
const Z_LIFE_S = 2.4;

export class SleepAct extends PoolAct {
  private zs = 0;
  private droops = 0;
  constructor(
    readonly deep = false,
    env: ActEnv = {},
  ) {
    super("sleep", env, deep ? Infinity : 60.6, 1.45);
  }

  armWindow(): [number, number] | null {
    return this.deep ? null : [57.6, 59.8];
  }

  // Slow breathing and drifting Zs: the Zs, its quickest motion, rise about a pixel a frame at 12.
  get rate(): number {
    return 12;
  }

  get resting(): boolean {
    return this.deep && !this.broken && this.t >= DEEP_SLEEP_STILL_S;
  }

  // 0..1 of the head's droop.
  droop(t = this.t): number {
    if (t < 12) return 0;
    const every = this.deep ? 16 : 11;
    const u = (t - 12) % every;
    if (!this.deep && t > 56) return 0;
    return u < 3 ? smoothRange(u, 0, 2.6) : 0;
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    const waking = !this.deep && t >= 57.6;
    const period = this.deep ? 5.2 : 3.8;
    // The deep sleep's breath fades out as it settles.
    const depth = this.deep ? 0.05 * (1 - smoothRange(t, DEEP_SLEEP_STILL_S - 2, DEEP_SLEEP_STILL_S)) : 0.035;
    // Closed eyes behind which the gaze no longer darts.
    if (this.deep && t >= DEEP_SLEEP_STILL_S - 2) this.saccades = false;
    // And a body that stops drifting.
    if (this.deep) this.life = 1 - smoothRange(t, DEEP_SLEEP_STILL_S - 2, DEEP_SLEEP_STILL_S);
    const b = Math.sin((TAU * t) / period);
    engine.tgSy = 1 + depth * b;
    engine.tgSx = 1 - 0.6 * depth * b;
    const asleep = t >= 1.75 && !waking;
    this.tintTowards(engine, asleep ? SLEEPING_COLOR : engine.cfg.color, asleep ? 0.32 : engine.cfg.tint);
    if (t >= 1.75 && !waking) {
      this.eye("closed");
      const every = this.deep ? 2.4 : 1.1;
      while (1.75 + this.zs * every <= t && !(this.deep && t >= DEEP_SLEEP_STILL_S - Z_LIFE_S)) {
        const size = [0.17, 0.22, 0.28][this.zs % 3];
        this.zs++;
        engine.emitAt("z", 0.6, -0.95, 0.25, -0.45, 2.2, size);
      }
    } else if (!waking) {
      this.eye(t > 1.2 ? "tired" : "pill");
    }
    const d = this.droop(t);
    this.look(0, 0.08 + 0.3 * d, 0.12 * d);
    engine.actOy = 0.04 * d;
    const every = this.deep ? 16 : 11;
    if (t >= 15) {
      const n = Math.floor((t - 15) / every) + 1;
      if (n > this.droops && (t - 15) % every < 0.5) {
        this.droops = n;
        if (!(waking || (!this.deep && t > 56))) this.hop(engine, 0.06, 320);
      }
    }
    if (waking) {
      // A long stretch, hands up; closed, then tired eyes, and a blink.
      const up = smoothRange(t, 57.7, 58.2) * (1 - smoothRange(t, 59.2, 59.7));
      set(this.handR, 1.2 - 0.35 * up, 0.5 - 1.9 * up);
      set(this.handL, -1.2 + 0.35 * up, 0.5 - 1.9 * up);
      this.at(57.7, () => this.stretch(engine, 0.14, 1300));
      this.eye(t < 58.6 ? "closed" : t < 59.7 ? "tired" : "pill");
      this.look(0, 0.05 - 0.15 * up, 0);
    }
  }

  private tintTowards(engine: MascotEngine, colour: Readonly<Rgb>, tint: number): void {
    engine.colT = [colour[0], colour[1], colour[2]];
    if (!engine.isLocked("tint")) engine.tint += (tint - engine.tint) * 0.05;
  }

  onBreak(engine: MascotEngine): void {
    this.hop(engine, 0.4, 520);
    this.stretch(engine, 0.14, 420);
    engine.scatter("z");
    this.tintTowards(engine, engine.cfg.color, engine.cfg.tint);
    if (!engine.isLocked("blush"))
      engine.anim("blush", [
        [0.8, 250, "out"],
        [0.8, 600, "lin"],
        [0, 500, "inOut"],
      ]);
  }

  performBreak(engine: MascotEngine, _dt: number, bt: number): void {
    engine.colT = [...engine.cfg.color];
    if (!engine.isLocked("tint")) engine.tint += (engine.cfg.tint - engine.tint) * 0.15;
    this.eye(bt < 0.5 ? "wide" : "pill");
    this.atBreak(0.5, () => this.shake(engine, 0.3, 520));
    this.look(0, 0.02, 0);
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    if (!this.broken) return;
    const bt = this.bt;
    const k = backEase(bt / 0.25) * (1 - smoothRange(bt, this.span - 0.45, this.span - 0.15));
    creamDisc(ctx, R, 1.0, -1.3, k);
  }
}
