// The mascot's live state and its per-frame step. The host calls `update`
// (dt) and then `draw` (ctx, w, h) once per animation frame and decides from
// `busy` / `onlyLooping` how often to do so; the engine schedules no frames.
import { clamp, easings, lerp, StiffSpring } from "../engine/spring";
import {
  EMOTE_EYE,
  isEmote,
  isMascotState,
  STATE_LOOKS,
  type Badge,
  type Emote,
  type EyeShape,
  type MascotState,
  type ParticleKind,
  type Rgb,
  type StateLook,
} from "./looks";
import { drawMascot } from "./draw";

export type Easing = (t: number) => number;
export type EasingName = keyof typeof easings;
// [value, ms, easing]
export type TweenKey = [number, number, EasingName | Easing];

// The engine's fields that tweens may drive.
export type TweenProp =
  | "yaw"
  | "pitch"
  | "roll"
  | "tilt"
  | "open"
  | "sx"
  | "sy"
  | "oy"
  | "ox"
  | "tint"
  | "morph"
  | "hands"
  | "blush"
  | "es"
  | "badgeS"
  | "rage"
  | "dragPose";

export interface Tween {
  prop: TweenProp;
  keys: TweenKey[];
  index: number;
  from: number;
  startMs: number;
  onComplete: (() => void) | null;
}

export interface Particle {
  type: ParticleKind;
  x: number;
  y: number;
  vx: number;
  vy: number;
  age: number;
  life: number;
  rot: number;
  size: number;
  color?: string;
  glyph?: string;
}

// What the engine needs of a running act: its per-frame steering and its
// three drawing layers, in body coordinates (centred, turned by the tilt).
export interface MascotAct {
  readonly hidesDots?: boolean;
  readonly upright?: boolean;
  // Holding a still pose: the act itself asks for no frames.
  readonly resting?: boolean;
  // Frames per second its motion needs; 60 or none: every animation frame.
  readonly rate?: number;
  steer(engine: MascotEngine, dt: number): void;
  drawBack?(ctx: CanvasRenderingContext2D, R: number): void;
  drawOnBody?(ctx: CanvasRenderingContext2D, R: number, bodyPath: Float64Array): void;
  drawFront?(ctx: CanvasRenderingContext2D, R: number): void;
}

export interface PhonesAnim {
  on: boolean;
  side: number;
  t: number;
  from: { alpha: number; lift: number; hands: number };
  pressed: boolean;
}

export interface SoundSink {
  play(id: string): void;
}

export interface MascotOptions {
  // The page's monotonic clock in seconds.
  now?: () => number;
  // Uniform random numbers in [0, 1).
  random?: () => number;
}

interface Later {
  at: number;
  fn: () => void;
}

const TAU = 2 * Math.PI;
const SETTLE = 0.002;

function ease(e: EasingName | Easing): Easing {
  return typeof e === "function" ? e : easings[e];
}

function springMoving(s: StiffSpring): boolean {
  return Math.abs(s.velocity) > SETTLE || Math.abs(s.target - s.value) > SETTLE;
}

function stiff(value: number, stiffness: number, damping: number, mass?: number): StiffSpring {
  const s = new StiffSpring(value);
  s.stiffness = stiffness;
  s.damping = damping;
  if (mass !== undefined) s.mass = mass;
  return s;
}

const signedUnit = (x: number) => clamp(x, -1, 1);
const off = (a: number, b: number) => Math.abs(a - b) > SETTLE;

function badgeKey(badge: Badge | null): string {
  return badge ? `${badge.kind}-${badge.color.join(",")}` : "none";
}

export class MascotEngine {
  // look of the body
  isMini = false;
  bodyColor: Rgb | null = null;
  yaw = 0;
  pitch = 0;
  roll = 0;
  tilt = 0;
  open = 1;
  sx = 1;
  sy = 1;
  oy = 0;
  ox = 0;
  tint = 0;
  morph = 0;
  hands = 0;
  blush = 0;
  es = 1;
  badgeS = 0;
  // headphones
  phones = { alpha: 0, lift: 0, hands: 0 };
  phonesOn = false;
  phonesAnim: PhonesAnim | null = null;
  // groove
  groove = 0;
  grooveTarget = 0;
  grooveT = 0;
  nextNote = 0;
  nod = { oy: 0, tilt: 0, sx: 0, sy: 0, pitch: 0 };
  // anger and drag
  rage = 0;
  dragPose = 0;
  dragVX = 0;
  dragVY = 0;
  reducedMotion = false;
  rageOn = false;
  lastSteam = 0;
  // set by the host
  sideOverhang = 0;
  islandRight: number | null = null;
  // The same down to the island's bottom edge: the body's shadow stops there.
  islandBottom: number | null = null;
  particleOverhang = 0;
  // Canvas pixels to a pixel of the drawing, when the host scales it: a
  // shadow's blur and offset are in canvas pixels, which no transform scales.
  pixelScale = 1;
  // targets
  tgYaw = 0;
  tgPitch = 0;
  tgTilt = 0;
  tgSy = 1;
  tgSx = 1;
  tgEs = 1;
  // mouth slot
  slotH = 0;
  slotHTarget = 0;
  slotHVel = 0;
  // state
  col: Rgb;
  colT: Rgb;
  state: MascotState = "idle";
  cfg: StateLook = STATE_LOOKS.idle;
  // eyes
  eyeOverride: EyeShape | null = null;
  eyeOverrideUntil = 0;
  permanentEye: EyeShape | null = null;
  permanentEmote: Emote | null = null;
  miniNextBehavior = 0;
  // badge
  badge: Badge | null = null;
  badgeKey = "none";
  badgeToken = 0;
  tweens = new Map<TweenProp, Tween>();
  locks = new Set<TweenProp>();
  particles: Particle[] = [];
  lookX = 0;
  lookY = 0;
  t0: number;
  nextBlink: number;
  // greeting
  waveUntil = 0;
  waveStart = 0;
  greetToken = 0;
  lastAmbient = 0;
  slapTimes: number[] = [];
  // mini look
  miniLookTarget = { x: 0, y: 0 };
  miniLookNextTime = 0;
  // act
  act: MascotAct | null = null;
  actEye: EyeShape | null = null;
  actOy = 0;
  actBlink = 0;
  gazeX = 0;
  gazeY = 0;
  glanceX = 0;
  glanceY = 0;
  glanceAt = { x: 0, y: 0, until: 0 };
  actCross = 0;
  onTriple: (() => void) | null = null;
  // springs
  lookYaw = new StiffSpring(0);
  lookPitch = new StiffSpring(0);
  tiltSpring = stiff(0, 360, 20);
  esSpring = stiff(1, 420, 16);
  lookTrail: { t: number; yaw: number; pitch: number }[] = [];
  bodyYaw = stiff(0, 380, 24);
  bodyPitch = stiff(0, 380, 24);
  eyeSY = [stiff(1, 420, 20), stiff(1, 420, 20)];
  floatW = stiff(0, 120, 22, 1);
  private readonly poseSprings = [this.lookYaw, this.lookPitch, this.tiltSpring, this.esSpring, this.bodyYaw, this.bodyPitch, ...this.eyeSY];

  // The page's sound player; the host connects it.
  sounds: SoundSink | null = null;
  readonly clock: () => number;
  readonly random: () => number;
  // Delayed steps (greeting, badge swap, delayed sounds), run by `update` on the engine clock.
  private readonly pending: Later[] = [];

  constructor(options: MascotOptions = {}) {
    this.clock = options.now ?? (() => performance.now() / 1000);
    this.random = options.random ?? Math.random;
    const now = this.clock();
    this.col = [...STATE_LOOKS.idle.color];
    this.colT = [...STATE_LOOKS.idle.color];
    this.t0 = now - this.random() * 5;
    this.nextBlink = now + this.between(1.5, 3.5);
  }

  // ---- small helpers

  get now(): number {
    return this.clock();
  }

  private between(a: number, b: number): number {
    return a + (b - a) * this.random();
  }

  // A uniform value in [-r, r].
  private spread(r: number): number {
    return (this.random() * 2 - 1) * r;
  }

  private later(ms: number, fn: () => void): void {
    this.pending.push({ at: this.now + ms / 1000, fn });
  }

  private play(id: string): void {
    this.sounds?.play(id);
  }

  // A motion that reduced motion drops; its completion still runs.
  private motion(prop: TweenProp, keys: TweenKey[], onComplete?: () => void): void {
    if (this.reducedMotion) onComplete?.();
    else this.anim(prop, keys, onComplete);
  }

  // `sy` and `sx` through the same timings of [ms, easing].
  private stretch(sy: number[], sx: number[], timing: [number, EasingName][]): void {
    this.motion("sy", sy.map((v, i) => [v, ...timing[i]]));
    this.motion("sx", sx.map((v, i) => [v, ...timing[i]]));
  }

  private overrideEye(shape: EyeShape, seconds: number): void {
    this.eyeOverride = shape;
    this.eyeOverrideUntil = this.now + seconds;
  }

  // ---- tweens and springs

  isLocked(prop: TweenProp): boolean {
    return this.locks.has(prop);
  }

  anim(prop: TweenProp, keys: TweenKey[], onComplete?: () => void): void {
    this.tweens.set(prop, { prop, keys, index: 0, from: this[prop], startMs: this.now * 1000, onComplete: onComplete ?? null });
    this.locks.add(prop);
  }

  // Steps a spring towards a target and writes it to the field unless a tween holds it.
  springProp(spring: StiffSpring, prop: TweenProp, target: number, dt: number): void {
    if (this.locks.has(prop)) {
      spring.set(this[prop]);
      return;
    }
    spring.target = target;
    spring.step(dt);
    this[prop] = spring.value;
  }

  private stepTweens(nowMs: number): void {
    for (const tween of this.tweens.values()) {
      const key = tween.keys[tween.index];
      if (!key) {
        this.finishTween(tween);
        continue;
      }
      const [value, ms, e] = key;
      const p = ms > 0 ? clamp((nowMs - tween.startMs) / ms) : 1;
      this[tween.prop] = tween.from + (value - tween.from) * ease(e)(p);
      if (p < 1) continue;
      tween.from = value;
      tween.index++;
      tween.startMs = nowMs;
      if (tween.index >= tween.keys.length) this.finishTween(tween);
    }
  }

  private finishTween(tween: Tween): void {
    if (this.tweens.get(tween.prop) !== tween) return;
    this.tweens.delete(tween.prop);
    this.locks.delete(tween.prop);
    tween.onComplete?.();
  }

  // ---- state and badge

  setState(state: MascotState, force = false): void {
    if (!isMascotState(state)) state = "idle";
    if (state === this.state && !force) return;
    const previous = this.state;
    const row = STATE_LOOKS[state];
    this.state = state;
    this.cfg = row;
    this.colT = [...row.color];
    if (!this.locks.has("tint")) this.tint = row.tint;
    if (!this.locks.has("tilt")) this.tgTilt = row.tilt;
    this.setBadge(row.badge);
    switch (state) {
      case "finished":
        this.doRoll(950, 1);
        this.later(500, () => this.emit("spark", 5));
        break;
      case "error":
        this.motion("ox", [
          [0.08, 50, "out"],
          [-0.08, 70, "inOut"],
          [0.05, 70, "inOut"],
          [0, 90, "out"],
        ]);
        break;
      case "approval":
        this.motion("oy", [
          [-0.2, 150, "out"],
          [0, 300, "back"],
        ]);
        break;
      case "question":
        this.blink();
        break;
      case "ratelimit":
        this.emit("sweat", 1);
        break;
      default:
        if (!(previous === "idle" && state === "idle")) this.blink();
    }
  }

  setBadge(badge: Badge | null): void {
    const key = badgeKey(badge);
    if (key === this.badgeKey) return;
    this.badgeKey = key;
    const token = ++this.badgeToken;
    this.anim("badgeS", [[0, 90, "inOut"]]);
    this.later(100, () => {
      if (token !== this.badgeToken) return;
      this.badge = badge;
      if (badge) this.anim("badgeS", [[1, 280, "back"]]);
    });
  }

  // ---- reactions

  blink(): void {
    if (this.locks.has("open")) return;
    this.anim("open", [
      [0.05, 80, "inOut"],
      [1, 120, "out"],
    ]);
  }

  squash(): void {
    this.stretch([0.78, 1.1, 1], [1.16, 0.95, 1], [
      [70, "out"],
      [130, "out"],
      [170, "inOut"],
    ]);
  }

  setDragged(on: boolean): void {
    if (on) {
      this.interruptGreet();
      this.anim("dragPose", [[1, 180, "out"]]);
      this.overrideEye("dot", 0.32);
      this.motion("oy", [
        [-0.22, 120, "out"],
        [0, 260, "back"],
      ]);
    } else {
      this.anim("dragPose", [[0, 220, "inOut"]]);
      this.dragVX = 0;
      this.dragVY = 0;
    }
  }

  enrage(): void {
    if (this.rageOn) return;
    this.rageOn = true;
    this.interruptGreet();
    this.anim("rage", [[1, 220, "out"]]);
    this.stretch([1.14, 0.94, 1], [1.1, 0.96, 1], [
      [90, "out"],
      [120, "inOut"],
      [180, "back"],
    ]);
    this.emitSteam();
    this.lastSteam = this.now;
    this.play("annoyed");
  }

  calm(): void {
    if (!this.rageOn) return;
    this.rageOn = false;
    this.anim("rage", [[0, 600, "inOut"]]);
    this.overrideEye("line", 0.9);
  }

  angry(): boolean {
    return this.rageOn;
  }

  slap(): void {
    this.interruptGreet();
    const now = this.now;
    this.slapTimes = this.slapTimes.filter((t) => now - t < 1.7);
    this.slapTimes.push(now);
    this.play("slap");
    this.squash();
    if (this.slapTimes.length >= 3) {
      this.slapTimes = [];
      this.onTriple?.();
      return;
    }
    this.overrideEye("line", 0.8);
    this.later(60, () => this.play("annoyed"));
  }

  doRoll(ms: number, turns: number): void {
    this.roll = 0;
    this.motion("roll", [[TAU * turns, ms, "inOut"]], () => {
      this.roll = 0;
    });
  }

  greet(): void {
    const token = ++this.greetToken;
    const now = this.now;
    const current = () => token === this.greetToken;
    this.waveStart = now + 0.45;
    this.waveUntil = now + 1.55;
    this.overrideEye("happy", 2);
    this.motion("oy", [
      [-0.06, 220, "out"],
      [0, 220, "back"],
    ]);
    this.later(250, () => {
      if (!current()) return;
      this.anim("hands", [[1, 280, "out"]]);
      this.stretch([0.95, 1], [1.04, 1], [
        [100, "out"],
        [260, "back"],
      ]);
      this.play("greet");
    });
    this.later(550, () => current() && this.blink());
    this.later(1500, () => current() && this.blink());
    this.later(1550, () => {
      if (current()) this.anim("hands", [[0, 200, "inOut"]]);
    });
    this.later(1750, () => current() && this.overrideEye("happy", 0.3));
  }

  interruptGreet(): void {
    if (!(this.hands > 0.01 || this.waveUntil > this.now)) return;
    this.greetToken++;
    this.waveStart = 0;
    this.waveUntil = 0;
    this.anim("hands", [[0, 150, "inOut"]]);
  }

  // ---- emotes

  setPermanentEmote(emote: Emote | null): void {
    this.permanentEmote = emote;
    if (emote === "wink") {
      this.miniNextBehavior = this.now + this.between(0.8, 2.5);
    } else if (emote && isEmote(emote)) {
      this.permanentEye = EMOTE_EYE[emote];
      this.eyeOverride = this.permanentEye;
      this.eyeOverrideUntil = Infinity;
    } else {
      this.permanentEmote = null;
      this.permanentEye = null;
      if (this.eyeOverrideUntil === Infinity) {
        this.eyeOverride = null;
        this.eyeOverrideUntil = 0;
      }
    }
  }

  triggerEmote(emote: Emote, seconds = 1.8): void {
    if (!isEmote(emote)) return;
    const d = seconds;
    const hold = (s: number) => Math.max(0, (d - s) * 1000);
    this.overrideEye(EMOTE_EYE[emote], emote === "annoyed" ? 0.8 : d);
    switch (emote) {
      case "love":
        this.anim("blush", [
          [1, 300, "out"],
          [1, hold(0.6), "lin"],
          [0, 300, "inOut"],
        ]);
        this.emit("heart", 4);
        this.motion("oy", [
          [-0.1, 160, "out"],
          [0, 300, "back"],
        ]);
        break;
      case "surprised":
        this.motion("oy", [
          [-0.3, 140, "out"],
          [0, 380, "back"],
        ]);
        this.stretch([0.95, 1], [0.95, 1], [
          [110, "out"],
          [380, "back"],
        ]);
        this.tgEs = 1.25;
        this.later(d * 600, () => {
          if (this.tgEs === 1.25) this.tgEs = 1;
        });
        break;
      case "proud":
        this.emit("star", 5);
        this.anim("tilt", [
          [-0.14, 220, "out"],
          [-0.14, hold(0.5), "lin"],
          [0, 280, "inOut"],
        ]);
        this.anim("blush", [
          [0.7, 250, "out"],
          [0.7, hold(0.5), "lin"],
          [0, 300, "inOut"],
        ]);
        break;
      case "wink":
        this.anim("tilt", [
          [0.12, 160, "out"],
          [0.12, hold(0.4), "lin"],
          [0, 240, "inOut"],
        ]);
        break;
      case "yawn": {
        const until = this.eyeOverrideUntil;
        this.stretch([1.12, 1], [0.94, 1], [
          [500, "inOut"],
          [500, "inOut"],
        ]);
        this.later(700, () => {
          this.eyeOverride = "closed";
          this.eyeOverrideUntil = until;
          this.emit("z", 2);
        });
        break;
      }
      case "happy":
        this.anim("blush", [
          [0.6, 200, "out"],
          [0, 600, "inOut"],
        ]);
        this.motion(
          "oy",
          [
            [-0.22, 140, "out"],
            [0, 360, "back"],
          ],
          () => this.squash(),
        );
        break;
      case "annoyed":
        this.later(60, () => this.play("annoyed"));
        break;
    }
  }

  // The behaviours of the small mascots in the task pills, by their permanent emote.
  private miniBehaviour(now: number): void {
    switch (this.permanentEmote) {
      case "happy":
        if (this.locks.has("oy")) {
          this.miniNextBehavior = now + 0.4;
          return;
        }
        this.motion("oy", [
          [-0.3, 120, "out"],
          [0.03, 200, "inOut"],
          [0, 160, "back"],
        ]);
        this.stretch([0.82, 1.18, 0.88, 1], [1.15, 0.88, 1.06, 1], [
          [80, "out"],
          [130, "inOut"],
          [160, "inOut"],
          [200, "out"],
        ]);
        this.miniNextBehavior = now + this.between(2.2, 3.4);
        return;
      case "annoyed":
        if (this.locks.has("yaw")) {
          this.miniNextBehavior = now + 0.5;
          return;
        }
        this.motion("yaw", [
          [-0.65, 50, "out"],
          [0.65, 90, "inOut"],
          [-0.5, 80, "inOut"],
          [0.4, 75, "inOut"],
          [-0.2, 70, "inOut"],
          [0, 140, "out"],
        ]);
        this.miniNextBehavior = now + this.between(3, 5.5);
        return;
      case "wink":
        this.overrideEye("wink", 0.55);
        this.anim("tilt", [
          [0.13, 100, "out"],
          [0.13, 320, "lin"],
          [0, 200, "inOut"],
        ]);
        this.miniNextBehavior = now + this.between(2.2, 4.2);
        return;
      case "love":
        this.emit("heart", 2);
        this.anim("tilt", [
          [-0.1, 180, "inOut"],
          [0.1, 340, "inOut"],
          [0, 220, "inOut"],
        ]);
        this.miniNextBehavior = now + this.between(2.6, 4.1);
        return;
      default:
        this.miniNextBehavior = now + this.between(3, 5);
    }
  }

  // ---- particles

  emit(type: ParticleKind, n: number): void {
    if (type === "star") {
      const k = Math.max(1, Math.ceil(n / 2));
      for (let i = 0; i < k; i++) {
        const o = k === 1 ? 0 : -1 + (2 * i) / (k - 1);
        this.particles.push({
          type,
          x: 0.6 * o + this.spread(0.06),
          y: -0.75 - this.random() * 0.15,
          vx: 0.45 * o + this.spread(0.05),
          vy: -(0.5 + this.random() * 0.3),
          age: -0.12 * i,
          life: 1.4 + this.random() * 0.4,
          rot: this.random() * TAU,
          size: 0.2 + this.random() * 0.06,
        });
      }
      return;
    }
    const z = type === "z";
    for (let i = 0; i < n; i++) {
      this.particles.push({
        type,
        x: this.spread(0.45) + (z ? 0.55 : 0),
        y: -0.7 - this.random() * 0.2,
        vx: this.spread(0.175) + (z ? 0.18 : 0),
        vy: -(0.45 + this.random() * 0.35),
        age: -0.14 * i,
        life: 1.3 + this.random() * 0.5,
        rot: this.random() * TAU,
        size: 0.15 + this.random() * 0.08,
      });
    }
  }

  // Position and speed in body units.
  emitAt(type: ParticleKind, x: number, y: number, vx: number, vy: number, life = 1.2, size = 0.16, extra: { color?: string; glyph?: string } = {}): void {
    this.particles.push({ type, x: x / 1.3, y: y / 1.3, vx: vx / 1.3, vy: vy / 1.3, age: 0, life, rot: this.random() * TAU, size, ...extra });
  }

  // Flings the visible particles of a kind sideways, without a jump.
  scatter(type: ParticleKind): void {
    for (const p of this.particles) {
      if (p.type !== type || p.age <= 0) continue;
      const x = p.x + p.vx * p.age;
      const y = p.y + p.vy * p.age;
      const dir = x >= 0.3 ? 1 : -1;
      p.vx = dir * (1.4 + this.random() * 0.6);
      p.vy = -0.4 - this.random() * 0.6;
      p.x = x - p.vx * p.age;
      p.y = y - p.vy * p.age;
      p.life = Math.min(p.life, p.age + 0.4);
    }
  }

  emitSteam(): void {
    for (const side of [-1, 1]) {
      this.particles.push({
        type: "steam",
        x: side * (0.7 + this.random() * 0.12),
        y: -0.55 - this.random() * 0.1,
        vx: side * (0.3 + this.random() * 0.2),
        vy: -(0.55 + this.random() * 0.3),
        age: 0,
        life: 0.6 + this.random() * 0.25,
        rot: this.random() * TAU,
        size: 0.13 + this.random() * 0.05,
      });
    }
  }

  // ---- morph, headphones, groove, glance, acts

  animateMorph(target: number, ms?: number): void {
    this.anim("morph", [[target, ms ?? (target > 0.5 ? 550 : 650), "inOut"]]);
  }

  resetMorph(): void {
    this.tweens.delete("morph");
    this.locks.delete("morph");
    this.morph = 0;
  }

  setHeadphones(on: boolean, side = 0): void {
    if (this.isMini || on === this.phonesOn) return;
    this.phonesOn = on;
    const p = this.phones;
    if (this.reducedMotion || (!on && p.alpha <= 0.01)) {
      p.alpha = on ? 1 : 0;
      p.lift = 0;
      p.hands = 0;
      this.phonesAnim = null;
      return;
    }
    if (on && p.alpha <= 0.01) p.lift = 1;
    this.phonesAnim = { on, side, t: 0, from: { ...p }, pressed: false };
  }

  phonesHand(): number {
    return this.phonesAnim && this.phonesAnim.side !== 0 ? this.phones.hands : 0;
  }

  setGroove(on: boolean, level = 1): void {
    this.grooveTarget = on && !this.isMini ? level : 0;
  }

  glance(x: number, y: number, ms: number): void {
    if (this.act) return;
    this.glanceAt = { x, y, until: this.now * 1000 + ms };
  }

  startAct(act: MascotAct): void {
    this.interruptGreet();
    this.act = act;
  }

  endAct(): void {
    this.act = null;
    this.actEye = null;
    this.actOy = 0;
    this.actBlink = 0;
    this.gazeX = 0;
    this.gazeY = 0;
    this.actCross = 0;
    this.tgEs = 1;
    this.colT = [...this.cfg.color];
    if (!this.locks.has("tint")) this.tint = this.cfg.tint;
    // The act's last head tilt would otherwise stay.
    if (!this.locks.has("tilt")) this.tgTilt = this.cfg.tilt;
    if (this.blush > 0.01) this.anim("blush", [[0, 450, "inOut"]]);
  }

  // ---- the frame step

  update(dt: number): void {
    const now = this.now;
    const nowMs = now * 1000;
    const n = now - this.t0;
    const cfg = this.cfg;
    const act = this.act;
    this.runPending(now);

    // 1. glance
    const glancing = !act && nowMs < this.glanceAt.until;
    const gk = Math.min(1, 12 * dt);
    this.glanceX += ((glancing ? this.glanceAt.x : 0) - this.glanceX) * gk;
    this.glanceY += ((glancing ? this.glanceAt.y : 0) - this.glanceY) * gk;

    // 2. tweens
    this.stepTweens(nowMs);

    // 3. look target
    let lx = 0.62 * this.lookX;
    let ly = 0.5 * this.lookY;
    if (cfg.look) {
      lx = 0.35 * this.lookX + 0.55 * cfg.look.x;
      ly = 0.3 * this.lookY + 0.5 * cfg.look.y;
    }
    if (cfg.scans) {
      lx = 0.6 * Math.sin(2.6 * n);
      ly = -0.06;
    } else if (this.state === "sleeping") {
      lx = 0;
      ly = -0.14;
    } else if (this.isMini && !cfg.look) {
      if (now >= this.miniLookNextTime) {
        this.miniLookTarget.x = this.between(-0.88, 0.88);
        this.miniLookTarget.y = this.between(-0.55, 0.45);
        this.miniLookNextTime = now + this.between(0.5, 2);
      }
      lx = this.miniLookTarget.x;
      ly = this.miniLookTarget.y;
    }
    if (this.phonesAnim && this.phonesAnim.side === 0) {
      lx *= 0.2;
      ly *= 0.2;
    }

    // 4. dragged
    let tiltTarget = this.tgTilt;
    if (this.dragPose > 0.001) {
      const vx = signedUnit(this.dragVX / 1400);
      lx = lerp(lx, 0.62 * vx, this.dragPose);
      ly = lerp(ly, 0.5 * signedUnit(-this.dragVY / 1400), this.dragPose);
      tiltTarget = lerp(tiltTarget, -0.38 * vx, this.dragPose);
    }
    this.tgYaw = lx;
    this.tgPitch = ly;

    // 5. greeting wave and thinking sway
    if (now >= this.waveStart && now < this.waveUntil && !this.reducedMotion) {
      tiltTarget = -0.06 + 0.07 * Math.sin(TAU * 1.2 * (now - this.waveStart));
    }
    if (this.state === "thinking" && !act) tiltTarget += 0.05 * Math.sin(2.4 * n);

    // 6. bounce, smoothing
    const bounce = cfg.bounces && !this.reducedMotion ? -0.07 * Math.abs(Math.sin(5.2 * n)) : 0;
    const h = 1 - Math.pow(0.0008, dt);

    // 7. breathing
    const amp = this.isMini ? 0.07 : 0.035;
    if (cfg.breathes) {
      this.tgSy = 1 + amp * Math.sin(1.8 * n);
      this.tgSx = 1 - 0.57 * amp * Math.sin(1.8 * n);
    } else if (this.isMini) {
      this.tgSy = 1 + 0.04 * Math.sin(2.2 * n);
      this.tgSx = 1 - 0.02 * Math.sin(2.2 * n);
    } else {
      this.tgSy = 1;
      this.tgSx = 1;
    }

    // 8. mini behaviour, rage
    if (this.isMini && now >= this.miniNextBehavior) this.miniBehaviour(now);
    if (!this.locks.has("ox")) this.ox = this.reducedMotion ? 0 : 0.035 * this.rage * Math.sin(62 * n);
    if (this.rageOn && now - this.lastSteam >= 0.3) {
      this.emitSteam();
      this.lastSteam = now;
    }

    // 9. the act steers
    if (act) {
      act.steer(this, dt);
      tiltTarget = this.tgTilt;
    }

    // 10. pose
    if (!this.locks.has("oy")) this.oy += (bounce + this.actOy - this.oy) * h;
    if (act) {
      if (!this.locks.has("yaw")) this.yaw = this.tgYaw;
      if (!this.locks.has("pitch")) this.pitch = this.tgPitch;
      if (!this.locks.has("tilt")) this.tilt = tiltTarget;
      if (!this.locks.has("es")) this.es += (this.tgEs - this.es) * h;
      this.lookYaw.set(this.yaw);
      this.lookPitch.set(this.pitch);
      this.tiltSpring.set(this.tilt);
      this.esSpring.set(this.es);
    } else {
      this.springProp(this.lookYaw, "yaw", this.tgYaw, dt);
      this.springProp(this.lookPitch, "pitch", this.tgPitch, dt);
      this.springProp(this.tiltSpring, "tilt", tiltTarget, dt);
      this.springProp(this.esSpring, "es", this.tgEs, dt);
    }
    if (!this.locks.has("sy")) this.sy += (this.tgSy - this.sy) * h;
    if (!this.locks.has("sx")) this.sx += (this.tgSx - this.sx) * h;

    // 11. body lag
    const trail = this.lookTrail;
    trail.push({ t: now, yaw: this.yaw, pitch: this.pitch });
    while (trail.length > 2 && now - trail[0].t > 0.04) trail.shift();
    this.bodyYaw.target = trail[0].yaw;
    this.bodyPitch.target = trail[0].pitch;
    this.bodyYaw.step(dt);
    this.bodyPitch.step(dt);

    // 12. eye heights
    const eyeH = this.state === "thinking" && !act ? 0.5 : 1;
    this.eyeSY[0].target = eyeH;
    this.eyeSY[1].target = eyeH * (this.state === "question" && !act ? 0.6 : 1);
    this.eyeSY[0].step(dt);
    this.eyeSY[1].step(dt);

    // 13. float
    this.floatW.target = !this.isMini && !act && this.dragPose <= 0.001 && this.state !== "sleeping" ? 1 : 0;
    this.floatW.step(dt);

    // 14. colour
    const ck = 1 - Math.pow(0.002, dt);
    for (let i = 0; i < 3; i++) this.col[i] += (this.colT[i] - this.col[i]) * ck;

    // 15. blinks
    if (now >= this.nextBlink) {
      if (this.state !== "sleeping") {
        this.blink();
        if (this.random() < 0.22) this.later(230, () => this.blink());
      }
      this.nextBlink = now + this.between(2.2, 5.4);
    }

    // 16. eye override
    if (this.eyeOverride !== null && now >= this.eyeOverrideUntil) {
      this.eyeOverride = this.permanentEye;
      this.eyeOverrideUntil = this.permanentEye ? Infinity : 0;
    }

    // 17. ambient
    if (now - this.lastAmbient >= 1.3) {
      this.lastAmbient = now;
      if (cfg.zz) this.emit("z", 1);
      if (cfg.sweat && !this.isMini && this.random() < 0.5) this.emit("sweat", 1);
    }

    // 18. groove, headphones, particles
    this.stepGroove(dt, now);
    this.stepPhones(dt);
    const ps = this.particles;
    let kept = 0;
    for (let i = 0; i < ps.length; i++) {
      const p = ps[i];
      p.age += dt;
      if (p.age < p.life) ps[kept++] = p;
    }
    ps.length = kept;

    // 19. mouth slot
    const omega = TAU / 0.25;
    this.slotHVel += (omega * omega * (this.slotHTarget - this.slotH) - 1.2 * omega * this.slotHVel) * dt;
    this.slotH = Math.max(0, this.slotH + this.slotHVel * dt);
  }

  // Runs the due delayed steps, earliest first; at most as many as were waiting.
  private runPending(now: number): void {
    const list = this.pending;
    for (let budget = list.length; budget > 0; budget--) {
      let first = -1;
      for (let i = 0; i < list.length; i++) if (list[i].at <= now && (first < 0 || list[i].at < list[first].at)) first = i;
      if (first < 0) return;
      const step = list[first];
      list.copyWithin(first, first + 1);
      list.length--;
      step.fn();
    }
  }

  private stepGroove(dt: number, now: number): void {
    this.groove += (this.grooveTarget - this.groove) * (1 - Math.exp(-3 * dt));
    if (this.grooveTarget === 0 && this.groove < 0.002) this.groove = 0;
    this.grooveT += dt;
    const strength = this.reducedMotion ? 0 : this.groove;
    const nod = this.nod;
    if (strength > 0) {
      const s = (1.9 * this.grooveT) % 1;
      const pulse = s < 0.18 ? easings.out(s / 0.18) : 1 - easings.inOut((s - 0.18) / 0.82);
      nod.oy = 0.05 * pulse * strength;
      nod.tilt = this.act?.upright ? 0 : 0.085 * Math.sin(1.9 * Math.PI * this.grooveT) * strength;
      nod.sx = 0.03 * pulse * strength;
      nod.sy = -0.045 * pulse * strength;
      nod.pitch = -0.14 * pulse * strength;
    } else {
      nod.oy = nod.tilt = nod.sx = nod.sy = nod.pitch = 0;
    }
    const p = this.phones;
    if (p.alpha > 0.9 && p.lift < 0.05 && this.groove > 0.5 && !this.act && now >= this.nextNote) {
      const side = this.random() < 0.5 ? -1 : 1;
      this.emitAt(
        "note",
        side * (0.2 + this.random() * 0.3),
        -1,
        side * (0.1 + this.random() * 0.14),
        -0.5 - this.random() * 0.2,
        1.6,
        0.16 + this.random() * 0.05,
      );
      this.nextNote = now + this.between(0.75, 1.45);
    }
  }

  private stepPhones(dt: number): void {
    const a = this.phonesAnim;
    if (!a) return;
    a.t += dt;
    const t = a.t;
    const p = this.phones;
    const { out, inOut } = easings;
    if (a.on) {
      p.alpha = lerp(a.from.alpha, 1, out(clamp(t / 0.25)));
      p.lift = lerp(a.from.lift, 0, inOut(clamp((t - 0.25) / 0.45)));
      p.hands = t < 0.8 ? lerp(a.from.hands, 1, out(clamp(t / 0.25))) : 1 - inOut(clamp((t - 0.8) / 0.3));
      if (t >= 0.7 && !a.pressed) {
        a.pressed = true;
        this.squash();
      }
      if (t >= 1.1) {
        p.alpha = 1;
        p.lift = 0;
        p.hands = 0;
        this.phonesAnim = null;
      }
    } else {
      const fade = inOut(clamp((t - 0.62) / 0.33));
      p.hands = t < 0.62 ? lerp(a.from.hands, 1, out(clamp(t / 0.22))) : 1 - fade;
      p.lift = lerp(a.from.lift, 1, inOut(clamp((t - 0.22) / 0.4)));
      p.alpha = a.from.alpha * (1 - fade);
      if (t >= 0.95) {
        p.alpha = 0;
        p.lift = 0;
        p.hands = 0;
        this.phonesAnim = null;
      }
    }
  }

  // ---- frame scheduling

  get looping(): boolean {
    const c = this.cfg;
    return (
      c.bounces ||
      c.scans ||
      c.breathes ||
      c.zz ||
      c.sweat ||
      this.isMini ||
      this.floatW.value > 0.001 ||
      this.floatW.target > 0 ||
      this.groove > 0.001
    );
  }

  get moving(): boolean {
    if (this.tweens.size > 0 || this.particles.length > 0 || (this.act && !this.act.resting) || this.pending.length > 0) return true;
    for (const s of this.poseSprings) if (springMoving(s)) return true;
    if (
      off(this.yaw, this.tgYaw) ||
      off(this.pitch, this.tgPitch) ||
      off(this.tilt, this.tiltSpring.target) ||
      off(this.sy, this.tgSy) ||
      off(this.sx, this.tgSx) ||
      off(this.es, this.tgEs)
    ) {
      return true;
    }
    if (this.slotH > 0.001 || Math.abs(this.slotHVel) > 0.001) return true;
    if (this.rage > 0.001 || this.dragPose > 0.001 || Math.abs(this.groove - this.grooveTarget) > 0.001 || this.phonesAnim) return true;
    for (let i = 0; i < 3; i++) if (Math.abs(this.col[i] - this.colT[i]) > 0.003) return true;
    return false;
  }

  get busy(): boolean {
    return this.moving || this.looping;
  }

  // Nothing but a looping state moves: the host may draw at a lower rate.
  get onlyLooping(): boolean {
    return this.looping && !this.moving;
  }

  draw(ctx: CanvasRenderingContext2D, w: number, h: number): void {
    drawMascot(this, ctx, w, h);
  }
}
