// The acts the drivers hold: the laptop while the coding agent works, the pot
// while a reminder rings, the gift while an update is offered and the away
// run that carries the island off screen and back.
import { clamp, PeriodSpring } from "../../engine/spring";
import { activePalette } from "../../engine/theme";
import type { MascotEngine } from "../engine";
import { traceBody } from "../outline";
import { STATE_GLOW } from "../shapes";
import type { ActEnv } from "./act";
import { EventAct, prop, puff, set, shade } from "./kit";
import { appear, backEase, disc, keyPath, line, prand, rrect, smoothRange, vgrad, withAlpha, type Key, type Point } from "./support";

const TAU = 2 * Math.PI;

// ---- laptop

export type LaptopMode = "typing" | "thinking" | "searching" | "waiting";
export type LaptopWait = "approval" | "question" | "ratelimit";
export const CODE_GLYPHS = ["</>", "{ }", ";", "( )", "=>", "[ ]", "#"] as const;

export class LaptopAct extends EventAct {
  static readonly TAKE_OUT = 1.6;
  mode: LaptopMode = "typing";
  wait: LaptopWait | null = null;
  // The state colour of the keyboard's light.
  glow: string = STATE_GLOW.working;
  private finishAt: number | null = null;
  private kind: "done" | "error" = "done";
  private pokeAt = -Infinity;
  private nextFidget: number;
  private fidget: { kind: number; at: number } | null = null;
  private nextGlyph = 2;
  private nextSweat = 2;

  constructor(env: ActEnv = {}) {
    super("laptop", env, Infinity, 0);
    this.hidesDots = true;
    this.upright = true;
    this.nextFidget = LaptopAct.TAKE_OUT + 7 + 7 * this.random();
  }

  get finishing(): boolean {
    return this.finishAt !== null;
  }

  // Typing taps seven keys a second and needs 30 frames to read as taps; a
  // slow scan reads at 24, and a held thought or wait at 15.
  get rate(): number {
    const t = this.t;
    if (this.finishAt !== null || t < LaptopAct.TAKE_OUT || t - this.pokeAt < 0.9) return 30;
    if (this.mode === "typing") return 30;
    return this.mode === "searching" ? 24 : 15;
  }

  // Both hands on the keyboard.
  get atKeys(): boolean {
    return this.finishAt === null && this.t >= LaptopAct.TAKE_OUT;
  }

  finish(kind: "done" | "error" = "done"): void {
    if (this.finishAt !== null) return;
    this.kind = kind;
    this.finishAt = Math.max(this.t, LaptopAct.TAKE_OUT);
    this.length = this.finishAt + (kind === "error" ? 2.25 : 2.9);
  }

  // The mascot was clicked: it glances up from the keys.
  poke(): void {
    this.pokeAt = this.t;
  }

  armWindow(): [number, number] {
    return [0, this.length];
  }

  // 0..1: the keyboard in place.
  keyboardIn(t = this.t): number {
    const away = this.finishAt === null ? Infinity : this.length - (this.kind === "error" ? 0.95 : 1.0);
    return smoothRange(t, 0.35, 1.2) * (1 - smoothRange(t, away, away + 0.75));
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    const k = this.keyboardIn(t);
    const restY = 0.62;
    set(this.handR, 0.55, restY);
    set(this.handL, -0.55, restY);
    if (t < LaptopAct.TAKE_OUT) {
      // Reaching down for the keyboard and bringing it up.
      const down = 1 - smoothRange(t, 0.4, 1.3);
      set(this.handR, 0.7, restY + 0.35 * down);
      set(this.handL, -0.7, restY + 0.35 * down);
      this.look(0, 0.3, 0);
      return;
    }
    if (this.finishAt !== null) return this.wrapUp(engine, t - this.finishAt, k);
    const poked = t - this.pokeAt;
    if (poked >= 0 && poked < 0.9) {
      this.look(0, -0.05, 0);
      this.eye(poked < 0.3 ? "wide" : "pill");
      return;
    }
    switch (this.mode) {
      case "thinking":
        this.look(0.3, -0.3, 0);
        if (t % 2.2 < 0.1) this.handR.y -= 0.04;
        return;
      case "searching":
        this.scanning = true;
        this.look(0.4 * Math.sin(1.9 * t), 0.15, 0);
        this.tap(t, 2.5);
        return;
      case "waiting":
        return this.waiting(engine, t);
      default:
        this.typing(engine, t);
    }
  }

  private tap(t: number, rate: number): void {
    const n = Math.floor(t * rate);
    const u = t * rate - n;
    const side = n % 2 ? this.handR : this.handL;
    const home = n % 2 ? 0.55 : -0.55;
    side.x = home + (prand(n) - 0.5) * 0.3;
    side.y -= 0.07 * Math.sin(Math.PI * u);
  }

  private typing(engine: MascotEngine, t: number): void {
    if (t >= this.nextFidget && !this.fidget) {
      this.fidget = { kind: Math.floor(this.random() * 3), at: t };
      this.nextFidget = t + 7 + 7 * this.random();
    }
    const f = this.fidget;
    if (f) {
      const u = t - f.at;
      if (u >= 1.3) this.fidget = null;
      else if (f.kind === 0) {
        // A glance at the viewer.
        this.look(0.1, -0.1, 0);
        return;
      } else if (f.kind === 1) {
        // Fingers stretched.
        const up = Math.sin(Math.PI * clamp(u / 1.3));
        this.handR.y -= 0.3 * up;
        this.handL.y -= 0.3 * up;
        this.once(`crack${f.at}`, u > 0.4, () => this.squash(engine, 0.04, 320));
        this.eye("happy");
        return;
      } else {
        // A scratch of the head.
        set(this.handR, 0.85, -0.55 + 0.04 * Math.sin(30 * u));
        this.look(0.15, 0.1, 0.08);
        return;
      }
    }
    this.look(0.06 * Math.sin(0.7 * t), 0.28, 0);
    this.tap(t, 7);
    if (t >= this.nextGlyph) {
      this.nextGlyph = t + 0.35 + 0.35 * this.random();
      const glyph = CODE_GLYPHS[Math.floor(this.random() * CODE_GLYPHS.length)];
      const r = this.random();
      engine.emitAt("code", -0.7 + 1.4 * r, 0.35, (r - 0.5) * 0.5, -0.8 - 0.3 * this.random(), 1.1, 0.11, { glyph });
    }
  }

  private waiting(engine: MascotEngine, t: number): void {
    this.handR.y -= 0.12;
    this.handL.y -= 0.12;
    if (this.wait === "approval") {
      this.look(0, -0.05, 0);
      this.eye("wide");
    } else if (this.wait === "question") {
      this.look(0.05, -0.05, -0.14);
    } else {
      this.look(0, 0.2, 0);
      this.eye("tired");
      if (t >= this.nextSweat) {
        this.nextSweat = t + 2;
        puff(engine, "sweat", 0.7, -0.7, 1, 0.1);
      }
    }
  }

  private wrapUp(engine: MascotEngine, u: number, k: number): void {
    if (this.kind === "done") {
      this.eye(u < 2.2 ? "happy" : "pill");
      this.once("yay", u >= 0.25, () => {
        this.hop(engine, 0.1, 420);
        engine.emit("star", 5);
      });
      this.look(0, -0.05, 0);
    } else {
      this.eye(u < 0.9 ? "flat" : "tired");
      this.once("no", u >= 0.15, () => this.shake(engine, 0.3, 520));
      this.once("sigh", u >= 0.8, () => this.squash(engine, 0.06, 420));
      this.look(0, 0.2, 0);
    }
    // The hands follow the keyboard down.
    this.handR.y += 0.35 * (1 - k);
    this.handL.y += 0.35 * (1 - k);
  }

  drawOnBody(ctx: CanvasRenderingContext2D, R: number, bodyPath: Float64Array): void {
    const k = this.keyboardIn() * this.fade;
    if (k <= 0.02) return;
    // The keyboard's light on the body, in the state colour.
    ctx.save();
    traceBody(ctx, bodyPath);
    ctx.clip();
    const g = ctx.createRadialGradient(0, 1.2 * R, 0.1 * R, 0, 1.2 * R, 1.4 * R);
    g.addColorStop(0, withAlpha(this.glow, 0.22 * k));
    g.addColorStop(1, withAlpha(this.glow, 0));
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.rect(-1.3 * R, -1.2 * R, 2.6 * R, 2.4 * R);
    ctx.fill();
    ctx.restore();
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const k = this.keyboardIn();
    if (k <= 0.01) return;
    const kb = activePalette.keyboard;
    ctx.save();
    this.ground(ctx, R);
    ctx.globalAlpha *= this.fade;
    ctx.translate(0, (0.78 + 0.8 * (1 - k)) * R);
    ctx.scale(0.7 + 0.3 * k, 0.7 + 0.3 * k);
    // The light spilling from under the keys.
    ctx.save();
    ctx.scale(1, 0.45);
    const glow = ctx.createRadialGradient(0, 0, 0.2 * R, 0, 0, 1.25 * R);
    glow.addColorStop(0, withAlpha(this.glow, 0.3));
    glow.addColorStop(1, withAlpha(this.glow, 0));
    ctx.fillStyle = glow;
    ctx.beginPath();
    ctx.arc(0, 0, 1.25 * R, 0, TAU);
    ctx.fill();
    ctx.restore();
    rrect(ctx, -1.05 * R, -0.16 * R, 2.1 * R, 0.42 * R, 0.09 * R, kb.side);
    rrect(ctx, -1.05 * R, -0.22 * R, 2.1 * R, 0.4 * R, 0.09 * R, vgrad(ctx, -0.22 * R, 0.18 * R, kb.top, kb.bottom));
    const keyW = 0.16 * R;
    for (let row = 0; row < 3; row++) {
      const n = 11 - row;
      const x0 = -((n - 1) * 0.18 * R) / 2;
      for (let i = 0; i < n; i++) rrect(ctx, x0 + i * 0.18 * R - keyW / 2, (-0.17 + row * 0.1) * R, keyW, 0.075 * R, 0.02 * R, row === 2 && i > 2 && i < n - 3 ? kb.keyLo : kb.keyHi);
    }
    rrect(ctx, -0.9 * R, 0.15 * R, 1.8 * R, 0.025 * R, 0.012 * R, withAlpha(this.glow, 0.9));
    rrect(ctx, -0.35 * R, 0.13 * R, 0.7 * R, 0.01 * R, 0.005 * R, withAlpha(kb.light, 0.6));
    disc(ctx, 0.92 * R, -0.02 * R, 0.025 * R, kb.logo);
    ctx.restore();
  }
}

// ---- pot

// A burst's hits, in seconds from its start; the last one is strong.
export const POT_HITS = [0, 0.32, 0.58, 0.79, 0.96, 1.1, 1.5] as const;
export const POT_FIRST_BURST = 1.55;
export const POT_BURST_EVERY = 3.3;

export function potHitTime(k: number): number {
  return POT_FIRST_BURST + POT_BURST_EVERY * Math.floor(k / POT_HITS.length) + POT_HITS[k % POT_HITS.length];
}

export class PotAct extends EventAct {
  static readonly TAKE_OUT = 1;
  onHit: ((burst: number, index: number, strong: boolean) => void) | null = null;
  onPause: ((burst: number) => void) | null = null;
  private finishAt: number | null = null;
  private kind: "done" | "later" = "done";
  private hits = 0;
  private pauses = 0;
  private readonly rock = new PeriodSpring(0, 0.24, 0.3);
  private readonly spoonPath: Key[];

  constructor(env: ActEnv = {}) {
    super("pot", env, Infinity, 0);
    this.hidesDots = true;
    // The spoon's lift over one burst, from its lift 0.45 s before the first hit.
    const keys: Key[] = [[-0.45, 0.25, 0]];
    POT_HITS.forEach((at, i) => {
      if (i > 0) {
        const prev = POT_HITS[i - 1];
        const strong = i === POT_HITS.length - 1;
        keys.push([(prev + at) / 2, strong ? 1.35 : clamp((at - prev) / 0.32, 0.45, 1), 0]);
      } else {
        keys.push([-0.2, 1, 0]);
      }
      keys.push([at, 0, 0, true]);
    });
    keys.push([POT_HITS[POT_HITS.length - 1] + 0.35, 0.25, 0]);
    this.spoonPath = keys;
  }

  // The spoon's strikes are quick: 30 frames give each swing three or more.
  get rate(): number {
    return 30;
  }

  get finishing(): boolean {
    return this.finishAt !== null;
  }

  finish(kind: "done" | "later" = "done"): void {
    if (this.finishAt !== null) return;
    this.kind = kind;
    this.finishAt = Math.max(this.t, PotAct.TAKE_OUT);
    this.length = this.finishAt + (kind === "later" ? 2 : 1.3);
  }

  armWindow(): [number, number] {
    return [0, this.length];
  }

  // The spoon's lift (0 on the rim) at act time t.
  lift(t = this.t): number {
    if (t < POT_FIRST_BURST - 0.45) return 0.25 * smoothRange(t, 0.4, PotAct.TAKE_OUT);
    const b = Math.max(0, Math.floor((t - POT_FIRST_BURST + 0.45) / POT_BURST_EVERY));
    const local = t - (POT_FIRST_BURST + b * POT_BURST_EVERY);
    if (this.finishAt !== null) return 0.25;
    return keyPath(local, this.spoonPath).y;
  }

  perform(engine: MascotEngine, dt: number, t: number): void {
    this.rock.step(dt);
    const end = this.finishAt ?? Infinity;
    while (potHitTime(this.hits) <= t && potHitTime(this.hits) < end) {
      const k = this.hits++;
      const burst = Math.floor(k / POT_HITS.length);
      const index = k % POT_HITS.length;
      const strong = index === POT_HITS.length - 1;
      this.hit(engine, burst, index, strong);
    }
    while (this.pauses < Math.floor(this.hits / POT_HITS.length) && potHitTime(this.pauses * POT_HITS.length + POT_HITS.length - 1) + 0.2 <= t) {
      const burst = this.pauses++;
      this.onPause?.(burst);
    }
    const lift = this.lift(t);
    set(this.handL, -0.9, 0.45);
    set(this.handR, 0.55, 0.05 - 0.32 * lift);
    if (this.finishAt !== null) {
      const u = t - this.finishAt;
      if (this.kind === "done") {
        this.eye("happy");
        this.once("hop", true, () => this.hop(engine, 0.12, 420));
      } else {
        this.eye("tired");
        this.once("sigh", true, () => this.squash(engine, 0.07, 600));
        this.look(0, 0.25 * smoothRange(u, 0, 0.6), 0);
      }
      return;
    }
    if (t < POT_FIRST_BURST - 0.45) {
      this.look(-0.3, 0.2, 0);
      return;
    }
    const local = (t - POT_FIRST_BURST + 0.45) % POT_BURST_EVERY - 0.45;
    const banging = local < POT_HITS[POT_HITS.length - 1] + 0.2;
    this.eye(banging ? (local > 1.4 && local < 1.7 ? "squeeze" : "wide") : "pill");
    this.look(banging ? -0.25 : 0, banging ? 0.15 : 0, banging ? -0.04 : 0);
  }

  private hit(engine: MascotEngine, burst: number, index: number, strong: boolean): void {
    const rim = this.rimPoint();
    this.rock.velocity += strong ? 2.6 : 1.3;
    const n = strong ? 6 : 2 + (index % 2);
    for (let i = 0; i < n; i++) {
      const a = -Math.PI / 2 + (i / Math.max(1, n - 1) - 0.5) * 2.2;
      const v = strong ? 1.4 : 1;
      engine.emitAt("spark", rim.x, rim.y, Math.cos(a) * v, Math.sin(a) * v, 0.45, strong ? 0.18 : 0.13);
    }
    if (strong) {
      this.squash(engine, 0.1, 360);
      this.hop(engine, 0.12, 380);
    } else {
      this.squash(engine, 0.045, 260);
      this.hop(engine, 0.045, 260);
    }
    this.onHit?.(burst, index, strong);
  }

  private rimPoint(): Point {
    const p = this.handAt("l");
    return { x: p.x + 0.25, y: p.y - 0.35 };
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, this.length, 0.45, 0.4) * this.fade;
    if (k <= 0.01) return;
    const l = this.handAt("l");
    const rock = clamp(0.12 * this.rock.value, -0.3, 0.3);
    // The pot.
    prop(ctx, R, l.x + 0.25, l.y - 0.1, rock, k, 1, () => {
      const metal = vgrad(ctx, -0.25 * R, 0.3 * R, "#D8DCE3", "#7D8593");
      line(ctx, -0.55 * R, -0.12 * R, -0.38 * R, -0.12 * R, 0.07 * R, "#3A3F48");
      line(ctx, 0.38 * R, -0.12 * R, 0.55 * R, -0.12 * R, 0.07 * R, "#3A3F48");
      ctx.beginPath();
      ctx.moveTo(-0.42 * R, -0.22 * R);
      ctx.lineTo(0.42 * R, -0.22 * R);
      ctx.lineTo(0.36 * R, 0.26 * R);
      ctx.quadraticCurveTo(0, 0.36 * R, -0.36 * R, 0.26 * R);
      ctx.closePath();
      ctx.fillStyle = metal;
      ctx.fill();
      ctx.beginPath();
      ctx.ellipse(0, -0.22 * R, 0.44 * R, 0.07 * R, 0, 0, TAU);
      ctx.fillStyle = "#EEF0F4";
      ctx.fill();
      ctx.beginPath();
      ctx.ellipse(0, -0.21 * R, 0.36 * R, 0.045 * R, 0, 0, TAU);
      ctx.fillStyle = "#4B515C";
      ctx.fill();
      line(ctx, -0.3 * R, -0.08 * R, -0.28 * R, 0.16 * R, 0.04 * R, "rgba(255,255,255,0.5)");
    });
    // The wooden spoon, from the right hand towards the rim.
    const r = this.handAt("r");
    const rim = this.rimPoint();
    const a = Math.atan2(rim.y - r.y - 0.1, rim.x - r.x);
    const lift = this.lift(t);
    prop(ctx, R, r.x, r.y, a + 0.55 * lift, k, 1, () => {
      const len = Math.hypot(rim.x - r.x, rim.y - r.y) * R;
      line(ctx, 0, 0, len - 0.14 * R, 0, 0.07 * R, "#C68B59");
      ctx.beginPath();
      ctx.ellipse(len - 0.06 * R, 0, 0.14 * R, 0.09 * R, 0, 0, TAU);
      ctx.fillStyle = "#B07444";
      ctx.fill();
    });
  }
}

// ---- gift

export type GiftMode = "full" | "short" | "still";
export type GiftEnd = "update" | "later" | "hide";
const GIFT_OPEN: Readonly<Record<GiftMode, number>> = { full: 5.3, short: 1.7, still: 0.5 };
const GIFT_AWAY: Readonly<Record<GiftEnd, number>> = { update: 0.95, later: 1.9, hide: 0.8 };

export class GiftAct extends EventAct {
  onPop: (() => void) | null = null;
  private finishAt: number | null = null;
  private kind: GiftEnd = "hide";
  private downloaded = 0;
  private install = false;

  constructor(
    readonly version = "",
    readonly mode: GiftMode = "full",
    env: ActEnv = {},
  ) {
    super("gift", env, Infinity, 0);
    this.hidesDots = true;
    this.unbreakable = true;
    if (mode === "still") {
      this.rigidHands = true;
      this.life = 0;
      this.saccades = false;
    }
  }

  // Act time at which the opening is over.
  get end(): number {
    return GIFT_OPEN[this.mode];
  }

  // The lid's pop and the sparkles read at 30 frames a second.
  get rate(): number {
    return 30;
  }

  get finishing(): boolean {
    return this.finishAt !== null;
  }

  finish(kind: GiftEnd = "hide"): void {
    if (this.finishAt !== null) return;
    this.kind = kind;
    this.finishAt = Math.max(this.t, this.end - 0.4);
    this.length = this.finishAt + GIFT_AWAY[kind];
  }

  progress(k: number): void {
    this.downloaded = clamp(Number.isFinite(k) ? k : 0);
  }

  installing(): void {
    this.install = true;
  }

  armWindow(): [number, number] {
    return [this.mode === "still" ? -1 : 0, this.length];
  }

  // Where the lid is: 0 on the box, 1 popped off.
  lid(t = this.t): number {
    if (this.mode === "still" || this.mode === "short") return 1;
    return t < 3.6 ? 0 : smoothRange(t, 3.6, 4.4);
  }

  // How far the tag has sprung out on its coil.
  tag(t = this.t): number {
    if (this.mode === "still") return 1;
    const from = this.mode === "full" ? 3.65 : 0.7;
    return backEase((t - from) / (this.mode === "full" ? 0.6 : 0.5));
  }

  private box(t = this.t): number {
    if (this.mode === "still") return this.finishAt === null ? 1 : 1 - smoothRange(t, this.length - 0.5, this.length);
    return appear(t, 0, this.length, 0.45, 0.45);
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    const still = this.mode === "still";
    set(this.handR, 0.72, 0.42);
    set(this.handL, -0.72, 0.42);
    if (this.mode === "full" && !this.reduced) {
      if (t >= 1.05 && t < 2.4) {
        const s = 0.08 * Math.sin(TAU * 4 * t);
        this.handR.y += s;
        this.handL.y -= s;
        this.eye("wide");
      } else if (t >= 2.4 && t < 3.6) {
        // Pulling the ribbon.
        set(this.handR, 0.72 + 0.6 * smoothRange(t, 2.4, 3.5), 0.1 - 0.3 * smoothRange(t, 2.4, 3.5));
        this.eye("squint");
      }
    }
    if (this.mode === "full") {
      this.at(3.6, () => {
        this.onPop?.();
        engine.emit("star", 6);
        this.hop(engine, 0.1, 380);
      });
    }
    const open = t >= this.end - 0.3;
    if (this.finishAt !== null) {
      const u = t - this.finishAt;
      if (this.kind === "update") {
        this.eye("happy");
        this.once("yay", true, () => this.hop(engine, 0.08, 380));
      } else if (this.kind === "later") {
        this.eye(u < 1.2 ? "tired" : "pill");
        this.once("sigh", true, () => this.squash(engine, 0.06, 560));
        this.look(0, 0.2, 0);
      }
      return;
    }
    if (open) {
      this.eye(still ? "pill" : this.install ? "happy" : t < this.end + 1.5 ? "star" : "happy");
      this.look(0, 0.15, 0);
    } else if (!still && t < 1.05) {
      this.look(0, 0.25, 0);
    }
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = this.box(t) * this.fade;
    if (k <= 0.01) return;
    const mid = { x: (this.handAt("l").x + this.handAt("r").x) / 2, y: 0.2 };
    const shake = this.mode === "full" && !this.reduced && t >= 1.05 && t < 2.4 ? 0.12 * Math.sin(TAU * 4 * t) : 0;
    const lid = this.lid(t);
    const tag = this.tag(t);
    prop(ctx, R, mid.x, mid.y, shake, k, 1, () => {
      const red = "#F4505E";
      const gold = "#F5B841";
      // The tag on its coil.
      if (tag > 0.01) {
        const top = -0.25 - 0.95 * tag;
        ctx.strokeStyle = "#9AA3B2";
        ctx.lineWidth = 0.03 * R;
        ctx.beginPath();
        for (let i = 0; i <= 24; i++) {
          const y = -0.25 + ((top + 0.18 + 0.25) * i) / 24;
          const x = 0.08 * Math.sin((i / 24) * TAU * 4) * R;
          if (i === 0) ctx.moveTo(x, y * R);
          else ctx.lineTo(x, y * R);
        }
        ctx.stroke();
        const bob = this.reduced || this.mode === "still" ? 0 : 0.03 * Math.sin(5 * t);
        ctx.save();
        ctx.translate(0, (top + bob) * R);
        rrect(ctx, -0.5 * R, -0.22 * R, 1 * R, 0.44 * R, 0.1 * R, "#FFF6EE");
        ctx.fillStyle = red;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.font = `900 ${(0.2 * R).toFixed(1)}px "Poppins", system-ui, sans-serif`;
        ctx.fillText("NOVO", 0, -0.06 * R);
        if (this.version) {
          ctx.fillStyle = "#6A2D17";
          ctx.font = `700 ${(0.12 * R).toFixed(1)}px "Poppins", system-ui, sans-serif`;
          ctx.fillText(this.version, 0, 0.11 * R);
        }
        if (this.downloaded > 0 || this.install) {
          rrect(ctx, -0.4 * R, 0.26 * R, 0.8 * R, 0.06 * R, 0.03 * R, "rgba(0,0,0,0.15)");
          const w = this.install ? 0.8 : 0.8 * this.downloaded;
          rrect(ctx, -0.4 * R, 0.26 * R, w * R, 0.06 * R, 0.03 * R, this.install ? "#34D399" : red);
        }
        ctx.restore();
      }
      // The box.
      rrect(ctx, -0.52 * R, -0.22 * R, 1.04 * R, 0.72 * R, 0.06 * R, vgrad(ctx, -0.22 * R, 0.5 * R, red, shade(red, 0.25)));
      rrect(ctx, -0.08 * R, -0.22 * R, 0.16 * R, 0.72 * R, 0, gold);
      // The lid, popping off to the upper left.
      if (lid < 1 || this.mode === "full") {
        const lx = -1.1 * lid;
        const ly = -0.3 - 0.9 * Math.sin(Math.PI * Math.min(1, lid * 0.9)) + 0.5 * lid * lid;
        const la = -1.2 * lid;
        const alpha = 1 - smoothRange(lid, 0.7, 1);
        if (alpha > 0.01) {
          ctx.save();
          ctx.globalAlpha *= alpha;
          ctx.translate(lx * R, ly * R);
          ctx.rotate(la);
          rrect(ctx, -0.58 * R, -0.1 * R, 1.16 * R, 0.2 * R, 0.05 * R, shade(red, 0.1));
          rrect(ctx, -0.08 * R, -0.1 * R, 0.16 * R, 0.2 * R, 0, gold);
          if (lid === 0) {
            // The bow, smaller as the ribbon is pulled.
            const pull = this.mode === "full" ? 1 - smoothRange(t, 2.4, 3.5) : 1;
            const s = (0.5 + 0.5 * pull) * R;
            for (const d of [-1, 1]) {
              ctx.beginPath();
              ctx.ellipse(d * 0.15 * s, -0.16 * R, 0.17 * s, 0.09 * s, d * 0.5, 0, TAU);
              ctx.fillStyle = gold;
              ctx.fill();
            }
            disc(ctx, 0, -0.15 * R, 0.06 * R, shade(gold, 0.15));
          }
          ctx.restore();
        }
      }
    });
    // The ribbon's loose end in the pulling hand.
    if (this.mode === "full" && t >= 2.4 && t < 3.6) {
      const r = this.handAt("r");
      line(ctx, mid.x * R, (mid.y - 0.45) * R, r.x * R, r.y * R, 0.05 * R, "#F5B841");
    }
  }
}

// ---- away

export interface AwayPlan {
  kind: "leave" | "back";
  // The outward direction of the docking edge.
  dir: Point;
  // Distances in body units: the mascot's centre to the screen edge, how
  // far the mascot goes out, how far the island goes out and the depth at
  // which the mascot grips it.
  toEdge: number;
  out: number;
  islandOut: number;
  depth: number;
}

export const AWAY_LEAVE_S = 4.2 * 1.4;
export const AWAY_BACK_S = 3.5 * 1.4;

export class AwayAct extends EventAct {
  readonly plan: AwayPlan;
  constructor(plan: Partial<AwayPlan> = {}, env: ActEnv = {}) {
    const p: AwayPlan = { kind: "leave", dir: { x: 0, y: -1 }, toEdge: 1, out: 4.6, islandOut: 2.4, depth: 1.4, ...plan };
    super("away", env, p.kind === "leave" ? AWAY_LEAVE_S : AWAY_BACK_S, 0);
    this.plan = p;
    this.hidesDots = true;
    this.unbreakable = true;
  }

  armWindow(): [number, number] | null {
    return this.plan.kind === "leave" ? [3.0 * 1.4, this.length + 1] : [1.6 * 1.4, 2.85 * 1.4];
  }

  // A hand placed in the edge's frame: `across` along the edge, `along` outwards.
  private place(hand: Point, across: number, along: number): void {
    const d = this.plan.dir;
    hand.x = -d.y * across + d.x * along;
    hand.y = d.x * across + d.y * along;
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    const e = t / 1.4;
    const d = this.plan.dir;
    this.place(this.handR, 1.2, -0.2);
    this.place(this.handL, -1.2, -0.2);
    if (this.plan.kind === "leave") {
      if (e < 1.4) {
        const phase = e < 0.5 ? -0.45 : e < 1 ? 0.45 : 0;
        this.scanning = e > 0.2;
        this.look(phase, 0.05, 0.05 * phase);
        this.at(1.3 * 1.4, () => this.squash(engine, 0.08, 300));
      } else if (e < 1.8) {
        this.look(0.5 * d.x, 0.45 * d.y, 0.2 * d.x);
        this.eye("squint");
        this.at(1.4 * 1.4, () => this.stretch(engine, 0.14, 380));
      } else if (e < 3.5) {
        // Peeking back in from beyond the edge.
        this.look(-0.35 * d.x, -0.35 * d.y, 0);
        this.eye("dot");
      } else {
        // Gripping the island and dragging it out.
        this.place(this.handR, 0.8, -0.95);
        this.place(this.handL, -0.8, -0.95);
        this.look(-0.2 * d.x, -0.2 * d.y, 0);
        this.eye("squeeze");
        this.at(3.55 * 1.4, () => puff(engine, "sweat", 0.8, -0.8, 1, 0.1));
      }
    } else {
      if (e < 0.45) {
        this.eye("wide");
        this.at(0.4 * 1.4, () => this.squash(engine, 0.1, 360));
      } else if (e < 1.45) {
        this.eye("happy");
        this.look(0, -0.05, -0.1);
        this.at(0.5 * 1.4, () => engine.emit("star", 5));
      } else if (e < 2.85) {
        // Pulling the island back in from beyond the edge.
        const pull = smoothRange(e, 1.75, 2.75);
        this.place(this.handR, 0.8, 0.95 - 0.75 * pull);
        this.place(this.handL, -0.8, 0.95 - 0.75 * pull);
        this.look(0.3 * d.x, 0.3 * d.y, 0);
        this.eye(e > 1.75 ? "squeeze" : "pill");
      } else {
        this.eye("happy");
        this.at(2.9 * 1.4, () => this.hop(engine, 0.08, 380));
      }
    }
  }
}

