// The base of every act: its timeline (look-around, main part, outro or
// break), the hands, the eye changes, the idle life of the pose and the
// motion primitives that the acts are written with.
import { clamp, PeriodSpring } from "../../engine/spring";
import type { MascotAct, MascotEngine, TweenKey, TweenProp } from "../engine";
import type { EyeShape } from "../looks";
import { approach, backEase, cosEase, drawHand, HandSpring, noise, smoothRange, type Point } from "./support";

export interface ActEnv {
  // The page's monotonic clock in seconds (the engine's).
  now?: () => number;
  // Uniform random numbers in [0, 1).
  random?: () => number;
}

const EARLY_SPAN = 0.75;
const OUTRO = 0.8;
const BLINK = 0.13;
const POPPING: ReadonlySet<EyeShape> = new Set(["wide", "dot", "star", "heart", "spiral"]);
const DARTING: ReadonlySet<EyeShape> = new Set(["pill", "wide", "dot"]);
const REST_R: Point = { x: 1.5, y: 0.5 };
const REST_L: Point = { x: -1.5, y: 0.5 };

const defaultNow = () => performance.now() / 1000;

interface PoseSprings {
  yaw: PeriodSpring;
  pitch: PeriodSpring;
  tilt: PeriodSpring;
  gazeX: PeriodSpring;
  gazeY: PeriodSpring;
  aimYaw: number;
  aimPitch: number;
  aimTilt: number;
}

export abstract class IdleAct implements MascotAct {
  intro = 2.3;
  length = 10;
  breakLength = 0.35;
  hidesDots = false;
  upright = false;
  unbreakable = false;
  readonly start: number;
  eng: MascotEngine | null = null;
  brokeAt: number | null = null;
  brokeEarly = false;
  readonly fired = new Set<string>();
  handR: Point = { ...REST_R };
  handL: Point = { ...REST_L };
  shownR: Point = { ...REST_R };
  shownL: Point = { ...REST_L };
  jigR: Point = { x: 0, y: 0 };
  jigL: Point = { x: 0, y: 0 };
  handResponse = 0.22;
  rigidHands = false;
  behindR = false;
  behindL = false;
  readonly springR = new HandSpring(REST_R.x, REST_R.y);
  readonly springL = new HandSpring(REST_L.x, REST_L.y);
  aimR: Point = { ...REST_R };
  aimL: Point = { ...REST_L };
  outR = 0;
  outL = 0;
  handScaleR = 1;
  handScaleL = 1;
  outAtBreak = { r: 0, l: 0 };
  eyeWant: EyeShape = "pill";
  eyeShown: EyeShape | null = null;
  blinkAt = -1;
  life = 1;
  saccades = true;
  pose: PoseSprings | null = null;
  dart: Point = { x: 0, y: 0 };
  nextDart = 0.6;
  scanning = false;
  entry = { yaw: 0, pitch: 0.05 };
  // The pose the act asks for this frame (reset to `entry` each frame).
  want = { yaw: 0, pitch: 0.05, tilt: 0 };
  readonly now: () => number;
  readonly random: () => number;
  private eyeTarget: EyeShape | null = null;

  constructor(
    readonly name: string,
    env: ActEnv = {},
  ) {
    this.now = env.now ?? defaultNow;
    this.random = env.random ?? Math.random;
    this.start = this.now();
  }

  // ---- timeline

  get clock(): number {
    return this.now() - this.start;
  }
  get t(): number {
    return this.clock - this.intro;
  }
  get broken(): boolean {
    return this.brokeAt !== null;
  }
  get early(): boolean {
    return this.brokeEarly;
  }
  get bt(): number {
    return this.brokeAt === null ? -1 : this.now() - this.brokeAt;
  }
  get span(): number {
    return this.brokeEarly ? EARLY_SPAN : this.breakLength;
  }
  get done(): boolean {
    return this.broken ? this.bt >= this.span : this.t >= this.length + OUTRO;
  }
  get closing(): boolean {
    return this.broken ? this.bt >= this.span - 0.3 : this.t >= this.length + 0.3;
  }
  get fade(): number {
    return this.broken ? clamp((this.span - this.bt) / 0.25) : 1;
  }
  get reduced(): boolean {
    return !!this.eng?.reducedMotion;
  }

  // ---- overridables

  // Frames per second the act needs to look smooth.
  get rate(): number {
    return 60;
  }
  // Holding a still pose: nothing to draw until the act is interrupted.
  get resting(): boolean {
    return false;
  }

  abstract perform(engine: MascotEngine, dt: number, t: number): void;
  abstract performBreak(engine: MascotEngine, dt: number, bt: number): void;
  onBreak(_engine: MascotEngine): void {}

  // A contented sigh.
  outro(engine: MascotEngine, e: number): void {
    const s = e / OUTRO;
    const n = Math.sin(Math.PI * clamp(s));
    engine.tgSy = 1 + 0.05 * n;
    engine.tgSx = 1 - 0.03 * n;
    engine.actOy = -0.04 * n;
    this.eye(s < 0.7 ? "happy" : "pill");
    this.look(0, 0.05 * n, 0);
  }

  // From when to when the hands are out; null keeps them in.
  armWindow(): [number, number] | null {
    return [0, this.length];
  }

  drawBackProps(_ctx: CanvasRenderingContext2D, _R: number): void {}
  drawOnBody(_ctx: CanvasRenderingContext2D, _R: number, _bodyPath: Float64Array): void {}
  // The props in front of the body, under the hands.
  drawProps(_ctx: CanvasRenderingContext2D, _R: number): void {}

  // ---- engine hooks

  drawBack(ctx: CanvasRenderingContext2D, R: number): void {
    if (this.isBehind("r")) this.drawOneHand(ctx, R, "r");
    if (this.isBehind("l")) this.drawOneHand(ctx, R, "l");
    this.drawBackProps(ctx, R);
  }

  drawFront(ctx: CanvasRenderingContext2D, R: number): void {
    this.drawProps(ctx, R);
    this.drawArmsFront(ctx, R);
  }

  drawArmsFront(ctx: CanvasRenderingContext2D, R: number): void {
    if (!this.isBehind("r")) this.drawOneHand(ctx, R, "r");
    if (!this.isBehind("l")) this.drawOneHand(ctx, R, "l");
  }

  isBehind(side: "r" | "l"): boolean {
    return side === "r" ? this.behindR || this.outR < 0.55 : this.behindL || this.outL < 0.55;
  }

  // Where a hand is drawn: from its place at the body out to its shown position.
  handAt(side: "r" | "l"): Point {
    const out = side === "r" ? this.outR : this.outL;
    const shown = side === "r" ? this.shownR : this.shownL;
    const home = side === "r" ? 0.5 : -0.5;
    const k = clamp(out);
    return { x: home + (shown.x - home) * k, y: 0.55 + (shown.y - 0.55) * k };
  }

  private drawOneHand(ctx: CanvasRenderingContext2D, R: number, side: "r" | "l"): void {
    const out = side === "r" ? this.outR : this.outL;
    drawHand(ctx, R, this.handAt(side), out, side === "r" ? this.handScaleR : this.handScaleL);
  }

  steer(engine: MascotEngine, dt: number): void {
    this.eng = engine;
    const clock = this.clock;
    const a = Math.sin(2.1 * clock);
    engine.tgSx = 1 - 0.014 * a;
    engine.tgSy = 1 + 0.022 * a;
    engine.actOy = 0;
    engine.tgEs = 1;
    this.jigR.x = this.jigR.y = this.jigL.x = this.jigL.y = 0;
    this.scanning = false;
    this.want.yaw = this.entry.yaw;
    this.want.pitch = this.entry.pitch;
    this.want.tilt = 0;
    this.eyeWant = "pill";
    if (!this.pose) this.pose = this.makePose(engine);

    const t = this.t;
    if (this.broken) {
      if (this.brokeEarly) this.startled(engine, this.bt);
      else this.performBreak(engine, dt, this.bt);
    } else if (t < 0) {
      this.lookAround(engine, clock);
    } else if (t >= this.length) {
      this.outro(engine, t - this.length);
    } else {
      this.perform(engine, dt, t);
    }

    this.stepHands(dt, clock, t);
    this.stepEyes(engine, clock);
    this.stepPose(engine, dt, clock);
  }

  private makePose(engine: MascotEngine): PoseSprings {
    return {
      yaw: new PeriodSpring(engine.yaw, 0.42, 0.6),
      pitch: new PeriodSpring(engine.pitch, 0.38, 0.64),
      tilt: new PeriodSpring(engine.tilt, 0.56, 0.58),
      gazeX: new PeriodSpring(engine.gazeX, 0.1, 0.82),
      gazeY: new PeriodSpring(engine.gazeY, 0.1, 0.82),
      aimYaw: engine.yaw,
      aimPitch: engine.pitch,
      aimTilt: engine.tilt,
    };
  }

  private startled(engine: MascotEngine, bt: number): void {
    const first = bt < 0.3;
    this.eye(first ? "dot" : "happy");
    engine.tgEs = first ? 1.2 : 1;
    this.look(0, 0.05, first ? 0 : 0.08);
  }

  private lookAround(engine: MascotEngine, u: number): void {
    let yaw: number;
    let pitch: number;
    if (u < 0.14) {
      yaw = 0.12;
      pitch = 0.11;
    } else if (u < 1.0) {
      const w = smoothRange(u, 0.4, 0.65);
      yaw = -0.55 + w * 0.07 * Math.sin(2 * Math.PI * 0.8 * u);
      pitch = 0.04 + w * 0.03 * Math.sin(2 * Math.PI * 0.55 * u);
    } else if (u < 1.12) {
      yaw = -0.64;
      pitch = 0.12;
    } else if (u < 2.1) {
      const w = smoothRange(u, 1.4, 1.65);
      yaw = 0.55 - w * 0.07 * Math.sin(2 * Math.PI * 0.8 * u);
      pitch = 0.04 + w * 0.03 * Math.sin(2 * Math.PI * 0.55 * u);
    } else {
      yaw = this.entry.yaw;
      pitch = this.entry.pitch;
    }
    if (u >= 0.14) this.once("look-left", true, () => this.squash(engine, 0.035, 320));
    if (u >= 1.12) this.once("look-right", true, () => this.squash(engine, 0.035, 320));
    if (u >= 2.1) this.once("look-front", true, () => this.squash(engine, 0.03, 300));
    this.scanning = u >= 0.4 && u < 2.1;
    this.eye("pill");
    this.look(yaw, pitch, 0.1 * yaw);
    engine.actOy = 0.03 * smoothRange(u, 0, 0.35);
  }

  private stepHands(dt: number, clock: number, t: number): void {
    if (!this.rigidHands && this.life > 0) {
      const amp = 0.014 * this.life;
      this.jigR.x += amp * noise(clock * 1, 4.1);
      this.jigR.y += amp * noise(clock * 1.1, 5.3);
      this.jigL.x += amp * noise(clock * 0.9, 6.7);
      this.jigL.y += amp * noise(clock * 1.2, 7.9);
    }
    this.stepHand(this.handR, this.aimR, this.springR, this.shownR, this.jigR, dt);
    this.stepHand(this.handL, this.aimL, this.springL, this.shownL, this.jigL, dt);

    if (this.broken) {
      const span = this.span;
      const bt = this.bt;
      this.outL = this.outAtBreak.l * (1 - smoothRange(bt, span - 0.34, span - 0.08));
      this.outR = this.outAtBreak.r * (1 - smoothRange(bt, span - 0.3, span - 0.04));
      return;
    }
    const w = this.armWindow();
    if (!w) {
      this.outL = this.outR = 0;
      return;
    }
    const [w0, w1] = w;
    this.outL = Math.max(0, Math.min(backEase((t - w0) / 0.3), 1 - smoothRange(t, w1 - 0.34, w1 - 0.08)));
    this.outR = Math.max(0, Math.min(backEase((t - w0 - 0.06) / 0.3), 1 - smoothRange(t, w1 - 0.3, w1 - 0.04)));
  }

  private stepHand(target: Point, aim: Point, spring: HandSpring, shown: Point, jig: Point, dt: number): void {
    if (this.rigidHands) {
      aim.x = target.x;
      aim.y = target.y;
      spring.jump(target);
    } else {
      aim.x = approach(aim.x, target.x, dt, 26);
      aim.y = approach(aim.y, target.y, dt, 26);
      spring.to(aim, this.handResponse, dt);
    }
    shown.x = spring.x.value + jig.x;
    shown.y = spring.y.value + jig.y;
  }

  private stepEyes(engine: MascotEngine, clock: number): void {
    if (this.eyeShown === null) {
      this.eyeShown = this.eyeTarget = this.eyeWant;
    } else if (this.eyeWant !== this.eyeTarget) {
      this.eyeTarget = this.eyeWant;
      this.blinkAt = clock;
    }
    if (this.blinkAt >= 0) {
      const p = (clock - this.blinkAt) / BLINK;
      if (p >= 0.5 && this.eyeShown !== this.eyeTarget) {
        this.eyeShown = this.eyeTarget;
        if (POPPING.has(this.eyeShown!) && !engine.reducedMotion)
          engine.anim("es", [
            [0.82, 70, cosEase],
            [1.14, 120, cosEase],
            [0.97, 90, cosEase],
            [1, 90, cosEase],
          ]);
      }
      if (p >= 1) {
        this.blinkAt = -1;
        engine.actBlink = 0;
      } else {
        engine.actBlink = Math.sin(Math.PI * clamp(p));
      }
    } else {
      engine.actBlink = 0;
    }
    engine.actEye = this.eyeShown;
  }

  private stepPose(engine: MascotEngine, dt: number, clock: number): void {
    const p = this.pose!;
    const life = this.life;
    const w = this.want;
    p.aimYaw = approach(p.aimYaw, w.yaw + 0.035 * life * noise(clock, 0), dt, 24);
    p.aimPitch = approach(p.aimPitch, w.pitch + 0.02 * life * noise(0.8 * clock, 1.7), dt, 24);
    const tiltAim = this.upright ? 0 : w.tilt + 0.016 * life * noise(0.7 * clock, 3.1);
    p.aimTilt = approach(p.aimTilt, tiltAim, dt, 24);
    this.follow(engine, p.yaw, "yaw", p.aimYaw, dt);
    this.follow(engine, p.pitch, "pitch", p.aimPitch, dt);
    this.follow(engine, p.tilt, "tilt", p.aimTilt, dt);

    const eye = this.eyeShown ?? "pill";
    if (this.saccades && !this.broken && DARTING.has(eye)) {
      if (clock >= this.nextDart) {
        if (!this.scanning && this.random() < 0.35) {
          this.dart.x = 0;
          this.dart.y = 0;
        } else {
          this.dart.x = (this.random() * 2 - 1) * 0.12;
          this.dart.y = (this.random() * 2 - 1) * 0.05;
        }
        this.nextDart = clock + (this.scanning ? 0.3 + 0.3 * this.random() : 1.4 + 2 * this.random());
      }
    } else {
      this.dart.x = 0;
      this.dart.y = 0;
    }
    p.gazeX.target = clamp(0.45 * (p.aimYaw - p.yaw.value), -0.2, 0.2) + this.dart.x;
    p.gazeY.target = clamp(0.35 * (p.aimPitch - p.pitch.value), -0.1, 0.1) + this.dart.y;
    p.gazeX.step(dt);
    p.gazeY.step(dt);
    engine.tgYaw = p.yaw.value;
    engine.tgPitch = p.pitch.value;
    engine.tgTilt = p.tilt.value;
    engine.gazeX = p.gazeX.value;
    engine.gazeY = p.gazeY.value;
  }

  private follow(engine: MascotEngine, spring: PeriodSpring, prop: TweenProp, aim: number, dt: number): void {
    if (engine.isLocked(prop)) {
      spring.set(engine[prop]);
      return;
    }
    spring.target = aim;
    spring.step(dt);
  }

  // ---- for the drivers

  // Breaks the act; the seconds until it is done.
  interrupt(engine: MascotEngine): number {
    if (this.broken) return Math.max(0, this.span - this.bt);
    if (this.done) return 0;
    const t = this.t;
    if (t >= this.length) return this.length + OUTRO - t;
    if (this.unbreakable) return this.length + OUTRO - t;
    this.eng = engine;
    this.brokeAt = this.now();
    this.brokeEarly = t < 0;
    this.outAtBreak = { r: this.outR, l: this.outL };
    if (this.brokeEarly) {
      this.hop(engine, 0.12, 400);
      this.stretch(engine, 0.06, 320);
    } else {
      this.onBreak(engine);
    }
    return this.span;
  }

  // ---- helpers for the acts

  look(yaw: number, pitch: number, tilt = 0): void {
    this.want.yaw = yaw;
    this.want.pitch = pitch;
    this.want.tilt = tilt;
  }

  eye(shape: EyeShape): void {
    this.eyeWant = shape;
  }

  once(label: string, condition: boolean, fn: () => void): void {
    if (!condition || this.fired.has(label)) return;
    this.fired.add(label);
    fn();
  }

  at(time: number, fn: () => void, label = `at${time}`): void {
    if (!this.broken && this.t >= time) this.once(label, true, fn);
  }

  atBreak(time: number, fn: () => void, label = `break${time}`): void {
    if (this.broken && this.bt >= time) this.once(label, true, fn);
  }

  // How far a held prop tilts with the swing of its hand.
  inertia(side: "r" | "l"): number {
    const v = (side === "r" ? this.springR : this.springL).v;
    return clamp(-0.05 * v.x + 0.02 * v.y, -0.35, 0.35);
  }

  // Undoes the body's tilt and offset (scaled by s) so that a prop stands on the ground.
  ground(ctx: CanvasRenderingContext2D, R: number, s = 1): void {
    const e = this.eng;
    if (!e) return;
    ctx.rotate(-e.tilt * s);
    ctx.translate(0, -e.oy * R * s);
  }

  // Clips to the left of the island's right edge when the engine knows it.
  clipToIsland(ctx: CanvasRenderingContext2D, R: number): void {
    const right = this.eng?.islandRight;
    if (right === null || right === undefined) return;
    ctx.beginPath();
    ctx.rect(-20 * R, -20 * R, (right + 20) * R, 40 * R);
    ctx.clip();
  }

  // ---- motion primitives (dropped under reduced motion)

  protected tween(engine: MascotEngine, prop: TweenProp, values: number[], shares: number[], ms: number): void {
    if (engine.reducedMotion) return;
    const keys: TweenKey[] = values.map((v, i) => [v, shares[i] * ms, cosEase]);
    engine.anim(prop, keys);
  }

  squash(engine: MascotEngine, e = 0.08, ms = 420): void {
    const shares = [0.26, 0.26, 0.24, 0.24];
    this.tween(engine, "sy", [1 - e, 1 + 0.6 * e, 1 - 0.18 * e, 1], shares, ms);
    this.tween(engine, "sx", [1 + 0.8 * e, 1 - 0.4 * e, 1 + 0.12 * e, 1], shares, ms);
  }

  hop(engine: MascotEngine, e = 0.1, ms = 420): void {
    this.tween(engine, "oy", [-e, 0, -0.16 * e, 0], [0.36, 0.34, 0.15, 0.15], ms);
  }

  shake(engine: MascotEngine, e = 0.4, ms = 560, dir = -1): void {
    const d = dir * e;
    this.tween(engine, "yaw", [d, -0.82 * d, 0.52 * d, -0.24 * d, 0], [0.19, 0.19, 0.19, 0.19, 0.24], ms);
  }

  stretch(engine: MascotEngine, e = 0.1, ms = 380): void {
    const shares = [0.26, 0.26, 0.24, 0.24];
    this.tween(engine, "sy", [1 + e, 1 - 0.4 * e, 1 + 0.12 * e, 1], shares, ms);
    this.tween(engine, "sx", [1 - 0.6 * e, 1 + 0.3 * e, 1 - 0.08 * e, 1], shares, ms);
  }
}
