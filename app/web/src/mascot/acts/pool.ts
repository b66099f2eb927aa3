// The nine acts the idle scheduler draws from, each about a minute long
// with the 2.3 s look-around before it.
import { clamp, easings } from "../../engine/spring";
import { activePalette } from "../../engine/theme";
import type { MascotEngine } from "../engine";
import { SLEEPING_COLOR, type Rgb } from "../looks";
import { roundedRect } from "../shapes";
import { IdleAct, type ActEnv } from "./act";
import { applyMove, cubePlan, inLayer, solvedCube, type PlannedMove, type Sticker } from "./cube";
import { bin, mug, phoneBack, phoneBody, prop, puff, set, shade, type Side } from "./kit";
import { heart } from "./moments";
import { appear, backEase, creamDisc, disc, line, prand, rrect, smoothRange, vgrad, windowed, type Point } from "./support";

const TAU = 2 * Math.PI;

// A pool act: the look-around, then a minute of its own. A break lets the
// props go with a start and brings the hands in.
abstract class PoolAct extends IdleAct {
  constructor(name: string, env: ActEnv, length: number, breakLength: number) {
    super(name, env);
    this.length = length;
    this.breakLength = breakLength;
  }
  performBreak(_engine: MascotEngine, _dt: number, bt: number): void {
    this.eye(bt < 0.35 ? "dot" : "pill");
    this.look(0, 0.05, 0);
  }
  // Where a prop held in one hand sits.
  held(side: Side, dx = 0, dy = -0.2): Point {
    const p = this.handAt(side);
    return { x: p.x + dx, y: p.y + dy };
  }
}

// ---- cube

export class CubeAct extends PoolAct {
  readonly cube: Sticker[] = solvedCube();
  readonly plan: PlannedMove[];
  private applied = 0;
  // Drawing buffers, reused every frame.
  private readonly work = new Float64Array(12);
  private readonly quads = Array.from({ length: 108 }, () => ({ z: 0, colour: "", pts: new Float64Array(8) }));
  private readonly order = new Uint16Array(108);

  constructor(env: ActEnv = {}) {
    super("cube", env, 62, 2.75);
    const { scramble, moves } = cubePlan(this.random);
    for (const m of scramble) applyMove(this.cube, m);
    this.plan = moves;
  }

  armWindow(): [number, number] {
    return [0.1, 61.4];
  }

  // The move being turned now and how far (0..1).
  turning(t = this.t): { move: PlannedMove; k: number } | null {
    const m = this.plan[this.applied];
    if (!m || t < m.at) return null;
    return { move: m, k: clamp((t - m.at) / m.dur) };
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    while (this.applied < this.plan.length && t >= this.plan[this.applied].at + this.plan[this.applied].dur) {
      applyMove(this.cube, this.plan[this.applied].move);
      this.applied++;
    }
    const up = smoothRange(t, 57.3, 57.7) * (1 - smoothRange(t, 59.6, 60.2));
    set(this.handR, 0.62, 0.32 - 0.85 * up);
    set(this.handL, -0.62, 0.32 - 0.85 * up);
    const turn = this.turning(t);
    if (turn) {
      const side = turn.move.move.axis === 0 ? (turn.move.move.layer > 0 ? this.handR : this.handL) : this.handR;
      side.y -= 0.1 * Math.sin(Math.PI * turn.k);
    }
    this.look(0.05 * Math.sin(0.4 * t), 0.3 - 0.45 * up, 0);
    const slip = this.plan.find((m) => m.slip && t >= m.at && t < m.at + 1.2);
    if (slip) this.eye("flat");
    if (t >= 50 && t < 56.9) this.eye("squint");
    if (t >= 57.3 && t < 59.6) this.eye("star");
    this.at(34, () => puff(engine, "sweat", 0.8, -0.8, 1, 0.1));
    this.at(39.6, () => puff(engine, "sweat", 0.8, -0.8, 1, 0.1));
    this.at(57.3, () => {
      engine.emit("star", 5);
      engine.emit("spark", 5);
      this.hop(engine, 0.1, 420);
    });
  }

  onBreak(engine: MascotEngine): void {
    this.hop(engine, 0.08, 360);
  }

  performBreak(engine: MascotEngine, dt: number, bt: number): void {
    super.performBreak(engine, dt, bt);
    // The cube drops into its hands.
    set(this.handR, 0.55, 0.6);
    set(this.handL, -0.55, 0.6);
  }

  // The whole cube's quarter turn at 36.5–37.3 s, as a turn of the view.
  private view(t: number): number {
    return -0.62 + (Math.PI / 2) * easings.inOut(clamp((t - 36.5) / 0.8));
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = (this.broken ? 1 : appear(t, 0, 61.4, 0.9, 0.6)) * this.fade;
    if (k <= 0.01) return;
    const mid = { x: (this.handAt("l").x + this.handAt("r").x) / 2, y: (this.handAt("l").y + this.handAt("r").y) / 2 - 0.42 };
    const drop = this.broken ? smoothRange(this.bt, 0, 0.3) : 0;
    prop(ctx, R, mid.x, mid.y + 0.25 * drop, 0.1 * drop, 0.95 * k, 1, () => this.drawCube(ctx, R, this.view(t), -0.5, this.turning(t)));
  }

  private drawCube(ctx: CanvasRenderingContext2D, R: number, yaw: number, pitch: number, turn: { move: PlannedMove; k: number } | null): void {
    const c = 0.3 * R;
    const cy = Math.cos(yaw);
    const sy = Math.sin(yaw);
    const cp = Math.cos(pitch);
    const sp = Math.sin(pitch);
    const m = turn?.move.move;
    const a = m ? m.dir * (Math.PI / 2) * easings.inOut(turn!.k) : 0;
    const ca = Math.cos(a);
    const sa = Math.sin(a);
    const q = this.quads;
    let n = 0;
    for (const s of this.cube) {
      const w = this.work;
      // pos, normal, u, v of the sticker, turned with its layer while it turns.
      for (let i = 0; i < 3; i++) {
        w[i] = s.pos[i];
        w[3 + i] = s.normal[i];
        w[6 + i] = 0;
        w[9 + i] = 0;
      }
      const n0 = s.normal[0] !== 0 ? 0 : s.normal[1] !== 0 ? 1 : 2;
      w[6 + ((n0 + 1) % 3)] = 1;
      w[9 + ((n0 + 2) % 3)] = 1;
      if (m && inLayer(s, m)) {
        const i = (m.axis + 1) % 3;
        const j = (m.axis + 2) % 3;
        for (let b = 0; b < 12; b += 3) {
          const x = w[b + i];
          const y = w[b + j];
          w[b + i] = x * ca - y * sa;
          w[b + j] = x * sa + y * ca;
        }
      }
      // Faces turned away are not drawn.
      if (project(w[3], w[4], w[5], cy, sy, cp, sp, 2) <= 0.02) continue;
      const ox = w[0] * c + w[3] * c * 0.5;
      const oy = w[1] * c + w[4] * c * 0.5;
      const oz = w[2] * c + w[5] * c * 0.5;
      const z = project(ox, oy, oz, cy, sy, cp, sp, 2);
      for (const [h, colour, dz] of CUBE_LAYERS) {
        const rec = q[n++];
        rec.z = z + dz;
        rec.colour = colour ?? s.colour;
        for (let k = 0; k < 4; k++) {
          const ua = CORNERS[2 * k] * h * c;
          const vb = CORNERS[2 * k + 1] * h * c;
          const px = ox + w[6] * ua + w[9] * vb;
          const py = oy + w[7] * ua + w[10] * vb;
          const pz = oz + w[8] * ua + w[11] * vb;
          rec.pts[2 * k] = project(px, py, pz, cy, sy, cp, sp, 0);
          rec.pts[2 * k + 1] = project(px, py, pz, cy, sy, cp, sp, 1);
        }
      }
    }
    const order = this.order;
    for (let i = 0; i < n; i++) order[i] = i;
    const sorted = order.subarray(0, n).sort((i, j) => q[i].z - q[j].z);
    for (const i of sorted) {
      const rec = q[i];
      ctx.beginPath();
      ctx.moveTo(rec.pts[0], rec.pts[1]);
      ctx.lineTo(rec.pts[2], rec.pts[3]);
      ctx.lineTo(rec.pts[4], rec.pts[5]);
      ctx.lineTo(rec.pts[6], rec.pts[7]);
      ctx.closePath();
      ctx.fillStyle = rec.colour;
      ctx.fill();
    }
  }
}

// The dark cubie face under each sticker, then the sticker (its own colour).
const CUBE_LAYERS: readonly [number, string | null, number][] = [
  [0.5, "#1A1C22", 0],
  [0.42, null, 0.001],
];
const CORNERS = [1, 1, 1, -1, -1, -1, -1, 1];

// One coordinate (0 x, 1 y, 2 depth) of a point turned by the view's yaw and pitch.
function project(x: number, y: number, z: number, cy: number, sy: number, cp: number, sp: number, which: 0 | 1 | 2): number {
  const rx = x * cy + z * sy;
  if (which === 0) return rx;
  const rz = -x * sy + z * cy;
  return which === 1 ? y * cp - rz * sp : y * sp + rz * cp;
}

// ---- sleep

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

  // Slow breathing and drifting Zs.
  get rate(): number {
    return 24;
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

// ---- juggle

const BEAT = 0.27;
const JUGGLE_FROM = 1.2;
const FIVE_FROM = 10.5;
const JUGGLE_UNTIL = 29.9;

export class JuggleAct extends PoolAct {
  constructor(env: ActEnv = {}) {
    super("juggle", env, 33.47, 1.95);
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

// ---- phone

const CHAT_FROM = 2;
const CHAT_EVERY = 1.55;
const CHATS = 15;

export class PhoneAct extends PoolAct {
  private chats = 0;
  constructor(env: ActEnv = {}) {
    super("phone", env, 60.3, 1.35);
  }
  armWindow(): [number, number] {
    return [0, 59.6];
  }
  // 0..1: the phone turned sideways.
  sideways(t = this.t): number {
    return smoothRange(t, 40, 40.6) * (1 - smoothRange(t, 55, 55.6));
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const side = this.sideways(t);
    set(this.handR, 0.55 + 0.1 * side, 0.3);
    set(this.handL, -1.3 + 0.75 * side, 0.55 - 0.25 * side);
    while (this.chats < CHATS && CHAT_FROM + this.chats * CHAT_EVERY <= t) {
      this.chats++;
      if (this.chats % 4 === 0) puff(engine, "spark", 0.7, -0.6, 1);
    }
    if (t < 25) {
      this.look(0.2, 0.28, 0.04);
      if (prand(Math.floor(t / CHAT_EVERY)) > 0.8 && t % CHAT_EVERY < 0.6) this.eye("happy");
    } else if (t < 40) {
      this.look(0.18, 0.3, 0);
      const post = Math.floor((t - 25) / 2.5);
      if (prand(post + 50) > 0.6 && (t - 25) % 2.5 > 1.4 && (t - 25) % 2.5 < 2) {
        this.eye("heart");
        this.once(`like${post}`, true, () => engine.emitAt("heart", 0.7, -0.4, 0.1, -0.7, 1.2, 0.17));
      }
    } else if (t < 55) {
      this.look(0.05, 0.25, 0);
      this.once(`note${Math.floor(t / 2.2)}`, true, () => engine.emitAt("note", 0.3, -0.3, 0.2, -0.55, 1.5, 0.16));
      if (t > 47 && t < 49) this.eye("happy");
    }
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 59.6, 0.5, 0.5) * this.fade;
    if (k <= 0.01) return;
    const side = this.sideways(t);
    const p = side > 0 ? { x: (this.handAt("r").x + this.handAt("l").x) / 2, y: this.handAt("r").y - 0.28 } : this.held("r", -0.1, -0.35);
    const feed = t >= 25 && t < 40;
    prop(ctx, R, p.x, p.y, -0.12 + (Math.PI / 2) * side + this.inertia("r"), 0.75 * k, 1, () => {
      if (feed || side > 0.5) {
        phoneBody(ctx, R);
        ctx.save();
        roundedRect(ctx, -0.26 * R, -0.43 * R, 0.52 * R, 0.86 * R, 0.06 * R);
        ctx.clip();
        if (feed) {
          // Posts scrolling up every 2.5 s.
          const n = Math.floor((t - 25) / 2.5);
          const scroll = smoothRange((t - 25) % 2.5, 0, 0.4);
          for (let i = -1; i < 2; i++) {
            const y = (-0.38 + 0.5 * (i + 1 - scroll)) * R;
            const c = ["#F4505E", "#3B9EF5", "#34D399", "#F5B841", "#8B5CF6"][Math.floor(prand(n + i + 9) * 5)];
            rrect(ctx, -0.22 * R, y, 0.44 * R, 0.3 * R, 0.04 * R, c);
            rrect(ctx, -0.22 * R, y + 0.33 * R, 0.3 * R, 0.05 * R, 0.02 * R, "#5A6070");
          }
        } else {
          // A video, played sideways.
          const g = ctx.createLinearGradient(-0.3 * R, 0, 0.3 * R, 0);
          const h = (t * 40) % 360;
          g.addColorStop(0, `hsl(${h},70%,55%)`);
          g.addColorStop(1, `hsl(${(h + 120) % 360},70%,45%)`);
          ctx.fillStyle = g;
          ctx.beginPath();
          ctx.rect(-0.3 * R, -0.5 * R, 0.6 * R, 1 * R);
          ctx.fill();
          ctx.fillStyle = "rgba(255,255,255,0.85)";
          ctx.beginPath();
          ctx.moveTo(-0.06 * R, -0.1 * R);
          ctx.lineTo(0.1 * R, 0);
          ctx.lineTo(-0.06 * R, 0.1 * R);
          ctx.closePath();
          ctx.fill();
        }
        ctx.restore();
      } else {
        phoneBack(ctx, R);
      }
    });
    // The chat's bubbles rising over the phone, its own on the right.
    if (t >= CHAT_FROM && t < 25.5) {
      for (let i = Math.max(0, this.chats - 3); i < this.chats; i++) {
        const age = t - (CHAT_FROM + i * CHAT_EVERY);
        const mine = prand(i + 3) > 0.5;
        const a = (1 - smoothRange(age, 3.2, 4.2)) * backEase(age / 0.3) * k;
        if (a <= 0.01) continue;
        const x = (p.x + (mine ? 0.25 : -0.45)) * R;
        const y = (p.y - 0.75 - 0.22 * age) * R;
        const w = (0.36 + 0.2 * prand(i + 40)) * R;
        ctx.save();
        ctx.globalAlpha *= a;
        rrect(ctx, x - w / 2, y - 0.09 * R, w, 0.18 * R, 0.09 * R, mine ? "#8FE3A8" : "#F2F4F8");
        disc(ctx, x + (mine ? w / 2 - 0.03 * R : -w / 2 + 0.03 * R), y + 0.07 * R, 0.04 * R, mine ? "#8FE3A8" : "#F2F4F8");
        ctx.restore();
      }
    }
  }
}

// ---- game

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

// ---- pizza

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

// ---- bubbles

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

// ---- reading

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

// ---- paint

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
