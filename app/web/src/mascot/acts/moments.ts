// The short acts played on events: mail, messages, reminders, notes, the
// daily summary, the Pomodoro, the lock screen and the PC assistant.
import { clamp } from "../../engine/spring";
import type { MascotEngine } from "../engine";
import { heartPath, roundedRect } from "../shapes";
import type { ActEnv } from "./act";
import { between, bottle, bulb, crescent, envelope, EventAct, folder, mug, notepad, paper, pencil, phoneBack, phoneBody, prop, puff, set, tick } from "./kit";
import { alertBadge, appear, backEase, disc, line, prand, rrect, smoothRange, sunburst, vgrad, windowed, type Point } from "./support";

const TAU = 2 * Math.PI;

// ---- mail and messages

export class EnvelopeAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("envelope", env, 2.5, 0.45);
  }
  armWindow(): [number, number] {
    return [0.15, 2.35];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handR, 0.62, 0.4);
    set(this.handL, -0.62, 0.4);
    this.look(0, t < 0.5 ? -0.2 : 0.22, 0);
    if (t >= 1 && t < 1.7) this.eye("wide");
    else if (t >= 1.7 && t < 2.2) this.eye("happy");
    this.at(0.5, () => this.squash(engine, 0.05, 300));
    this.at(1.7, () => {
      this.hop(engine, 0.08, 380);
      puff(engine, "heart", 0, -1, 1);
    });
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const fall = backEase(t / 0.5);
    const y = -2.2 + (0.28 + 2.2) * fall;
    const k = this.broken ? this.fade : 1 - smoothRange(t, 1.95, 2.3);
    const flap = smoothRange(t, 0.6, 0.95);
    const letter = smoothRange(t, 0.95, 1.2) * (1 - smoothRange(t, 1.7, 1.95));
    prop(ctx, R, 0, y, 0.05 * Math.sin(6 * t) * (1 - fall), k, k, () => {
      if (letter > 0) {
        ctx.save();
        ctx.translate(0, -0.42 * R * letter);
        paper(ctx, R, 0.72, 0.56, 3);
        ctx.restore();
      }
      envelope(ctx, R, flap);
    });
  }
}

// A phone buzzes in its hand; `urgent` jumps higher with dot eyes and a "!" badge; `mail` holds an envelope instead.
export class MessageAct extends EventAct {
  constructor(
    name: "waphone" | "urgent" | "urgentmail",
    env: ActEnv = {},
    readonly urgent = name !== "waphone",
    readonly mail = name === "urgentmail",
  ) {
    super(name, env, 2.6, 0.35);
  }
  armWindow(): [number, number] {
    return [0, 2.35];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const buzz = t < 0.7 ? 0.04 * Math.sin(70 * t) : 0;
    const show = smoothRange(t, 1.3, 1.6) * (1 - smoothRange(t, 2.0, 2.3));
    set(this.handR, 0.72 + buzz - 0.3 * show, 0.3 - 0.45 * show);
    set(this.handL, -1.3, 0.55);
    this.at(0.5, () => this.hop(engine, this.urgent ? 0.17 : 0.1, 420));
    if (this.urgent) this.eye(t < 1.8 ? "dot" : "pill");
    else this.eye(t > 0.5 && t < 0.8 ? "wide" : "pill");
    this.look(t > 0.7 && t < 1.3 ? 0.25 : 0, t > 0.7 && t < 1.3 ? 0.3 : 0.05, 0);
  }
  get badgeScale(): number {
    return this.urgent ? appear(this.t, 0.3, 2.5, 0.3, 0.25) * this.fade : 0;
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 2.35, 0.3, 0.3) * this.fade;
    const p = this.handAt("r");
    const show = smoothRange(t, 1.3, 1.6) * (1 - smoothRange(t, 2.0, 2.3));
    prop(ctx, R, p.x - 0.05, p.y - 0.3, -0.2 + 0.2 * show, k * 0.8, k, () => {
      if (this.mail) {
        envelope(ctx, R, show, 0.8, 0.54);
        return;
      }
      if (show > 0.5) {
        phoneBody(ctx, R);
        rrect(ctx, -0.22 * R, -0.25 * R, 0.36 * R, 0.16 * R, 0.06 * R, "#25D366");
        rrect(ctx, -0.12 * R, -0.02 * R, 0.32 * R, 0.14 * R, 0.06 * R, "#E9EDF2");
      } else {
        phoneBack(ctx, R);
      }
    });
    if (t < 0.7 && k > 0.5) {
      for (const s of [-1, 1]) line(ctx, (p.x + 0.42 * s) * R, (p.y - 0.55) * R, (p.x + 0.5 * s) * R, (p.y - 0.3) * R, 0.04 * R, "rgba(255,255,255,0.7)");
    }
    alertBadge(ctx, R, this.badgeScale, this.reduced ? 0 : 0.25 * Math.sin(9 * t));
  }
}

export class UrgentPeekAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("urgentpeek", env, 1.2, 0.25);
  }
  armWindow(): null {
    return null;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    engine.actOy = -0.12 * windowed(t, 0, 1.1);
    this.eye("dot");
    this.look(0.2, -0.1, 0.06);
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    alertBadge(ctx, R, 0.7 * appear(this.t, 0.05, 1.15, 0.25, 0.25) * this.fade, this.reduced ? 0 : 0.2 * Math.sin(9 * this.t));
  }
}

// ---- water

export class WaterAct extends EventAct {
  // Called at each gulp; the page plays the gulp sound.
  static onGulp: (() => void) | null = null;
  static readonly TAKE_OUT = 0.45;
  private finishAt: number | null = null;
  private cheer = false;
  private gulps = 0;

  constructor(
    readonly cheers = false,
    env: ActEnv = {},
  ) {
    super(cheers ? "waterCheer" : "water", env, 10.1, 0.35);
    this.unbreakable = true;
  }

  get finishing(): boolean {
    return this.finishAt !== null;
  }

  // The water reminder was answered; `cheer` lifts the bottle first.
  finish(cheer = false): void {
    if (this.finishAt !== null) return;
    this.cheer = cheer;
    this.finishAt = Math.max(Math.max(0, this.t), WaterAct.TAKE_OUT);
    this.length = this.finishAt + (cheer ? 1.5 : 0.9);
  }

  // The drinking ends here: the answer, or shortly before the act's end.
  private get drinkEnd(): number {
    return this.finishAt ?? this.length - 0.9;
  }

  armWindow(): [number, number] {
    return [0, this.length - 0.05];
  }

  perform(engine: MascotEngine, _dt: number, t: number): void {
    if (this.cheers) this.at(1.95, () => this.finish(true));
    const end = this.drinkEnd;
    for (;;) {
      const at = 1.02 + 0.9 * this.gulps;
      if (t < at || at >= end) break;
      this.gulps++;
      WaterAct.onGulp?.();
      this.squash(engine, 0.03, 260);
    }
    const drinking = t >= 0.7 && t < end ? smoothRange(t, 0.45, 0.75) * (1 - smoothRange(t, end, end + 0.25)) : 0;
    set(this.handR, 0.8 - 0.45 * drinking, 0.35 - 0.15 * drinking);
    set(this.handL, -1.3, 0.55);
    this.look(0, 0.05 - 0.22 * drinking, 0);
    if (drinking > 0.5) this.eye("closed");
    if (t >= end) {
      const e = t - end;
      if (this.cheer) {
        const up = windowed(e, 0, 1.4);
        set(this.handR, 0.95, 0.35 - 1.3 * up);
        this.eye("happy");
        this.once("cheer", true, () => {
          this.hop(engine, 0.12, 400);
          puff(engine, "spark", 0.9, -1.4, 3);
        });
        if (e >= 0.55) this.once("cheer2", true, () => this.hop(engine, 0.1, 380));
      } else {
        this.eye(e < 0.6 ? "happy" : "pill");
        this.once("ah", true, () => this.squash(engine, 0.06, 380));
      }
    }
  }

  // How big the bottle is drawn (0..1).
  bottleScale(t = this.t): number {
    return appear(t, 0, this.length - 0.05, WaterAct.TAKE_OUT, 0.35);
  }

  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const p = this.handAt("r");
    const drinking = t >= 0.7 && t < this.drinkEnd ? smoothRange(t, 0.45, 0.75) : 0;
    const level = clamp(1 - 0.08 * this.gulps);
    prop(ctx, R, p.x, p.y - 0.35, -1.5 * drinking * (1 - smoothRange(t, this.drinkEnd, this.drinkEnd + 0.25)) + this.inertia("r"), 0.8 * this.bottleScale(t), 1, () => bottle(ctx, R, level));
  }
}

// ---- notes and news

export class NotepadAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("notepad", env, 3.55, 0.35);
    this.unbreakable = true;
  }
  armWindow(): [number, number] {
    return [0, 3.45];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const w = smoothRange(t, 0.95, 2.35);
    const row = Math.min(2, Math.floor(w * 3));
    const along = w * 3 - row;
    const writing = t >= 0.95 && t < 2.35;
    set(this.handL, -0.55, 0.35);
    set(this.handR, writing ? -0.75 + 0.55 * along + 0.02 * Math.sin(40 * t) : 0.9, writing ? 0.1 + 0.13 * row : 0.45);
    if (t >= 2.4 && t < 2.8) set(this.handR, 0.2 + 0.8 * smoothRange(t, 2.4, 2.8), 0.1 - 0.5 * smoothRange(t, 2.4, 2.8));
    this.look(writing ? -0.25 + 0.25 * along : 0, writing ? 0.3 : 0.1, 0);
    if (t >= 2.4 && t < 2.9) this.eye("happy");
    this.at(2.45, () => this.squash(engine, 0.05, 300));
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 3.55, 0.9, 0.7) * this.fade;
    const l = this.handAt("l");
    const lines = 3 * smoothRange(t, 0.95, 2.35);
    const tear = smoothRange(t, 2.4, 2.8);
    prop(ctx, R, l.x + 0.2, l.y - 0.15, 0.08, 0.85 * k, 1, () => {
      if (tear < 1) notepad(ctx, R, lines, tear);
      else notepad(ctx, R, 0);
    });
    if (tear >= 1 && t < 3.2) {
      const f = (t - 2.8) / 0.4;
      prop(ctx, R, 0.9 + 0.6 * f, -0.8 + 1.4 * f * f, 0.5 + 2 * f, 0.85, 1 - f, () => paper(ctx, R, 0.64, 0.7, 3, "rgba(60,60,80,0.55)", "#FFFBEA"));
    }
    const r = this.handAt("r");
    prop(ctx, R, r.x + 0.1, r.y - 0.2, 0, 0.8 * k, 1, () => pencil(ctx, R));
  }
}

export class NewspaperAct extends EventAct {
  private foldAt: number | null = null;
  constructor(env: ActEnv = {}) {
    super("newspaper", env, 4.1, 0.35);
    this.unbreakable = true;
  }
  get finishing(): boolean {
    return this.foldAt !== null;
  }
  finish(): void {
    if (this.foldAt !== null) return;
    this.foldAt = Math.max(this.t, 0.7);
    this.length = Math.min(this.length, this.foldAt + 0.8);
  }
  private get fold(): number {
    return this.foldAt ?? 3.3;
  }
  armWindow(): [number, number] {
    return [0, this.length];
  }
  open(t = this.t): number {
    return smoothRange(t, 0.1, 0.7) * (1 - smoothRange(t, this.fold, this.fold + 0.5));
  }
  perform(_engine: MascotEngine, _dt: number, t: number): void {
    const o = this.open(t);
    set(this.handR, 0.45 + 0.55 * o, 0.3);
    set(this.handL, -0.45 - 0.55 * o, 0.3);
    const reading = t >= 0.7 && t < this.fold;
    this.look(reading ? 0.18 * Math.sin(2.4 * t) : 0, reading ? 0.28 : 0.1, 0);
    if (reading && t > 2.2 && t < 2.6) this.eye("wide");
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const o = this.open(t);
    const k = appear(t, 0, this.length, 0.3, 0.3) * this.fade;
    prop(ctx, R, 0, 0.15, 0, k, 1, () => {
      const w = (0.5 + 1.3 * o) * R;
      const h = 1.05 * R;
      rrect(ctx, -w / 2, -h / 2, w, h, 0.03 * R, "#F2EFE8");
      if (o > 0.4) {
        rrect(ctx, -w / 2 + 0.08 * R, -h / 2 + 0.08 * R, w - 0.16 * R, 0.16 * R, 0.02 * R, "#2F3340");
        for (let c = 0; c < 2; c++) {
          const x0 = -w / 2 + 0.08 * R + c * (w / 2);
          for (let i = 0; i < 5; i++) line(ctx, x0, -h / 2 + (0.38 + 0.12 * i) * R, x0 + w / 2 - 0.2 * R, -h / 2 + (0.38 + 0.12 * i) * R, 0.03 * R, "rgba(60,60,70,0.4)");
        }
        line(ctx, 0, -h / 2 + 0.3 * R, 0, h / 2 - 0.06 * R, 0.015 * R, "rgba(0,0,0,0.2)");
      }
    });
  }
}

// ---- bulbs

export class BulbAct extends EventAct {
  private lightAt: number;
  private lit = false;
  constructor(
    readonly learn = false,
    env: ActEnv = {},
  ) {
    super(learn ? "learn" : "bulb", env, learn ? 1.45 : 21.65, 0.35);
    this.lightAt = learn ? 0.32 : 20.05;
  }
  get finishing(): boolean {
    return this.lit || this.lightAt < (this.learn ? 1 : 20);
  }
  // The idea came (the local AI is ready): light up now.
  finish(): void {
    if (this.learn || this.finishing) return;
    this.lightAt = Math.max(this.t, 0.4);
    this.length = this.lightAt + 1.6;
  }
  armWindow(): [number, number] {
    return [0, this.length - 0.05];
  }
  brightness(t = this.t): number {
    if (t >= this.lightAt) return 1;
    // A flicker every 1.7 s.
    const u = (t % 1.7) / 1.7;
    return t > 0.5 && u > 0.86 ? 0.55 * Math.abs(Math.sin(40 * t)) : 0.05;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handR, 0.95, -0.75);
    set(this.handL, this.learn ? -0.85 : -1.3, this.learn ? 0.3 : 0.55);
    this.look(0.2, -0.25, -0.05);
    if (t >= this.lightAt) {
      this.lit = true;
      this.eye(t < this.lightAt + 0.9 ? "wide" : "happy");
      this.once("idea", true, () => {
        this.hop(engine, 0.12, 420);
        puff(engine, "spark", 1, -1.6, 2);
      });
    } else {
      this.eye("pill");
    }
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, this.length - 0.05, 0.3, 0.3) * this.fade;
    const p = this.handAt("r");
    const b = this.brightness(t);
    if (t >= this.lightAt) {
      const r = 0.6 + 0.25 * backEase((t - this.lightAt) / 0.4);
      sunburst(ctx, (p.x - 0.05) * R, (p.y - 0.55) * R, r * R * k, "rgba(255,214,60,0.9)", 0.3 * t);
    }
    prop(ctx, R, p.x - 0.05, p.y - 0.45, 0.1 + this.inertia("r"), 0.85 * k, 1, () => bulb(ctx, R, b));
    if (this.learn) {
      const l = this.handAt("l");
      prop(ctx, R, l.x + 0.15, l.y - 0.2, -0.1, 0.7 * k, 1, () => {
        notepad(ctx, R, 2);
        ctx.save();
        ctx.translate(0.18 * R, 0.2 * R);
        ctx.scale(0.55, 0.55);
        tick(ctx, R, smoothRange(t, 0.32, 0.7));
        ctx.restore();
      });
    }
  }
}

// ---- daily summary

export class CoffeeAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("coffee", env, 2.5, 0.35);
  }
  armWindow(): [number, number] {
    return [0, 2.3];
  }
  private sip(t = this.t): number {
    return smoothRange(t, 0.45, 0.7) * (1 - smoothRange(t, 1.35, 1.6));
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const s = this.sip(t);
    set(this.handR, 0.85 - 0.45 * s, 0.4 - 0.12 * s);
    set(this.handL, -1.3, 0.55);
    this.look(0, 0.05 + 0.12 * s, 0);
    if (s > 0.3) this.eye("closed");
    else if (t > 1.6 && t < 2.2) this.eye("happy");
    this.at(1.65, () => this.hop(engine, 0.07, 380));
    if (t > 0.3 && t < 1.8) this.once(`steam${Math.floor(t / 0.45)}`, true, () => puff(engine, "steam", this.handAt("r").x, this.handAt("r").y - 0.6, 1, 0.1));
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, 2.3, 0.3, 0.3) * this.fade;
    const p = this.handAt("r");
    prop(ctx, R, p.x - 0.12, p.y - 0.25, -0.5 * this.sip(t), 0.75 * k, 1, () => mug(ctx, R, "#8B5CF6"));
  }
}

export class StretchAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("stretch", env, 2.5, 0.35);
  }
  armWindow(): [number, number] {
    return [0, 2.2];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const up = smoothRange(t, 0.1, 0.45) * (1 - smoothRange(t, 1.35, 1.7));
    set(this.handR, 1.3 - 0.35 * up, 0.5 - 1.95 * up);
    set(this.handL, -1.3 + 0.35 * up, 0.5 - 1.95 * up);
    this.at(0.35, () => this.stretch(engine, 0.12, 900));
    engine.actOy = -0.06 * up;
    this.look(0, 0.05 - 0.2 * up, 0);
    if (up > 0.4) this.eye("closed");
    else if (t > 1.6) this.eye("happy");
    this.at(1.75, () => this.hop(engine, 0.08, 380));
  }
}

export class YawnAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("yawn", env, 2.6, 0.35);
  }
  armWindow(): [number, number] {
    return [0.15, 1.7];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handR, 0.42, 0.28);
    set(this.handL, -1.3, 0.55);
    this.at(0.3, () => this.stretch(engine, 0.08, 1000));
    this.eye(t < 0.3 ? "tired" : t < 1.4 ? "closed" : "tired");
    this.look(0, t < 1.3 ? -0.18 : 0.12, 0.06);
    this.at(1.2, () => puff(engine, "z", 0.7, -1.1, 1, 0.05));
  }
  drawBackProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const rise = smoothRange(t, 0.4, 1.6);
    const k = (1 - smoothRange(t, 2.1, 2.6)) * this.fade;
    if (rise <= 0 || k <= 0) return;
    ctx.save();
    ctx.globalAlpha *= k * rise;
    crescent(ctx, -1.55 * R, (-0.3 - 0.9 * rise) * R, 0.32 * R, "#FFE9A8");
    ctx.restore();
  }
}

// ---- the PC assistant

export class PcDoneAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("pcdone", env, 1.9, 0.3);
  }
  armWindow(): [number, number] {
    return [0.05, 1.0];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handR, 1.45, -0.3);
    set(this.handL, -1.3, 0.55);
    this.look(0.35, 0, 0.04);
    if (t > 0.7) this.eye("happy");
    this.at(0.8, () => {
      this.hop(engine, 0.1, 420);
      puff(engine, "spark", 1.6, -0.8, 2);
    });
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0.1, 1.9, 0.3, 0.35) * this.fade;
    prop(ctx, R, 1.75, -0.45, 0, 0.85 * k, 1, () => tick(ctx, R, smoothRange(t, 0.3, 0.75)));
  }
}

// An act held for as long as its task runs: finish() plays it out, after
// its 0.35 s coming in at the least, over its own tail.
abstract class HeldAct extends EventAct {
  private endAt: number | null = null;
  constructor(name: string, env: ActEnv, private readonly tail: number) {
    super(name, env, Infinity, 0.35);
  }
  get finishing(): boolean {
    return this.endAt !== null;
  }
  finish(): void {
    if (this.endAt !== null) return;
    this.endAt = Math.max(this.t, 0.35);
    this.length = this.endAt + this.tail;
  }
  armWindow(): [number, number] {
    return [0, this.length];
  }
}

export class FoldersAct extends HeldAct {
  static readonly COLOURS = ["#3B9EF5", "#F5B841", "#34D399", "#F4505E"];
  constructor(env: ActEnv = {}) {
    super("folders", env, 0.45);
    this.hidesDots = true;
    this.upright = true;
    this.unbreakable = true;
  }
  perform(_engine: MascotEngine, _dt: number, t: number): void {
    const sway = this.reduced ? 0 : Math.sin(TAU * t / 1.6);
    set(this.handR, 0.7 + 0.05 * sway, 0.45);
    set(this.handL, -0.7 + 0.05 * sway, 0.45);
    this.look(0.12 * sway, 0.12, 0.05 * sway);
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0, this.length, 0.35, 0.35) * this.fade;
    const mid = between(this.handAt("l"), this.handAt("r"));
    const beat = Math.floor(t / 0.6);
    const u = (t % 0.6) / 0.6;
    prop(ctx, R, mid.x, mid.y - 0.2, 0.04 * Math.sin(TAU * t / 1.6), k, 1, () => {
      FoldersAct.COLOURS.forEach((c, i) => {
        const hopping = !this.reduced && beat % 4 === i && t > 0.4;
        const lift = hopping ? Math.sin(Math.PI * u) * 0.22 : 0;
        ctx.save();
        ctx.translate(0.03 * R * (i % 2 ? 1 : -1), (-0.16 * i - lift) * R);
        folder(ctx, R, c);
        ctx.restore();
      });
    });
  }
}

export class MouseAct extends HeldAct {
  // The cursor's offset from the island's centre, / 700 and / 500 px; the page sets it.
  static aim: Point = { x: 0, y: 0 };
  constructor(env: ActEnv = {}) {
    super("mouse", env, 0.4);
    this.hidesDots = true;
    this.unbreakable = true;
  }
  perform(_engine: MascotEngine, _dt: number, t: number): void {
    const a = MouseAct.aim;
    const ax = clamp(a.x, -1, 1);
    const ay = clamp(a.y, -1, 1);
    set(this.handR, 0.85 + 0.12 * ax, 0.5 + 0.06 * ay);
    set(this.handL, -1.3, 0.55);
    this.look(0.6 * ax, 0.45 * ay, 0.05 * ax);
    // A click now and then.
    if (t > 0.5 && t % 2.3 < 0.12) this.handR.y += 0.05;
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const k = appear(this.t, 0, this.length, 0.35, 0.3) * this.fade;
    const p = this.handAt("r");
    prop(ctx, R, p.x + 0.05, p.y + 0.28, 0.15, k, 1, () => {
      rrect(ctx, -0.24 * R, -0.34 * R, 0.48 * R, 0.68 * R, 0.24 * R, vgrad(ctx, -0.34 * R, 0.34 * R, "#F4F5F8", "#B9BEC8"));
      line(ctx, 0, -0.34 * R, 0, -0.06 * R, 0.02 * R, "rgba(0,0,0,0.25)");
      rrect(ctx, -0.035 * R, -0.25 * R, 0.07 * R, 0.12 * R, 0.035 * R, "#8E939C");
      line(ctx, 0, -0.34 * R, 0.1 * R, -0.6 * R, 0.025 * R, "#8E939C");
    });
  }
}

// ---- reminders

export class WatchAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("watch", env, 2.2, 0.3);
  }
  armWindow(): [number, number] {
    return [0, 1.95];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handL, -0.55, 0.15);
    const tap = t > 0.7 && t < 1.3 ? Math.abs(Math.sin(TAU * 2.5 * (t - 0.7))) : 0;
    set(this.handR, t > 0.55 && t < 1.45 ? -0.2 : 1.3, t > 0.55 && t < 1.45 ? 0.02 - 0.1 * tap : 0.55);
    this.look(-0.3, 0.3, 0.06);
    this.at(1.45, () => this.hop(engine, 0.05, 300));
    this.at(1.55, () => this.squash(engine, 0.05, 320));
    if (t > 1.45) this.look(0, 0.2 * Math.sin(TAU * 2 * (t - 1.45)), 0);
  }
  drawProps(ctx: CanvasRenderingContext2D, R: number): void {
    const k = appear(this.t, 0.1, 1.95, 0.25, 0.3) * this.fade;
    const p = this.handAt("l");
    prop(ctx, R, p.x - 0.05, p.y - 0.42, 0.2, 0.8 * k, 1, () => {
      rrect(ctx, -0.1 * R, -0.38 * R, 0.2 * R, 0.76 * R, 0.06 * R, "#2F3340");
      disc(ctx, 0, 0, 0.24 * R, "#C9CED8");
      disc(ctx, 0, 0, 0.19 * R, "#FFFFFF");
      const a = TAU * ((this.t * 0.6) % 1);
      line(ctx, 0, 0, Math.sin(a) * 0.14 * R, -Math.cos(a) * 0.14 * R, 0.03 * R, "#F4505E");
      line(ctx, 0, 0, 0, -0.1 * R, 0.035 * R, "#2F3340");
    });
  }
}

const CONFETTI = ["#F97316", "#3B82F6", "#22C55E", "#EF4444", "#F59E0B", "#8B5CF6"];
const TOMATOES = ["#E5392F", "#2E9E44"];
const BITS = 34;

// Bits thrown from both hands; "tomatoes" is the same throw in red and green.
export class ConfettiAct extends EventAct {
  readonly colours: readonly string[];
  constructor(name: "confetti" | "tomatoes", env: ActEnv = {}) {
    super(name, env, 2.1, 0.3);
    this.colours = name === "tomatoes" ? TOMATOES : CONFETTI;
  }
  armWindow(): [number, number] {
    return [0, 1.2];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const up = smoothRange(t, 0.15, 0.35) * (1 - smoothRange(t, 0.75, 1.1));
    set(this.handR, 1.2 - 0.2 * up, 0.5 - 1.7 * up);
    set(this.handL, -1.2 + 0.2 * up, 0.5 - 1.7 * up);
    this.eye(t > 0.3 && t < 1.9 ? "happy" : "pill");
    this.look(0, -0.15 * up, 0);
    this.at(0.35, () => this.hop(engine, 0.12, 420));
    this.at(0.85, () => this.hop(engine, 0.09, 400));
  }
  drawFront(ctx: CanvasRenderingContext2D, R: number): void {
    this.drawArmsFront(ctx, R);
    if (this.reduced) return;
    const t = this.t - 0.35;
    if (t <= 0) return;
    const fadeAll = (1 - smoothRange(this.t, 1.7, 2.1)) * this.fade;
    for (let i = 0; i < BITS; i++) {
      const side = i % 2 ? 1 : -1;
      const a = prand(i * 3 + 1);
      const b = prand(i * 3 + 2);
      const c = prand(i * 3 + 3);
      const vx = side * (0.5 + 1.5 * a);
      const vy = -1.6 - 1.4 * b;
      const x = side * 0.95 + vx * t;
      const y = -1.25 + vy * t + 2.6 * t * t;
      const spin = (c - 0.5) * 14 * t;
      ctx.save();
      ctx.translate(x * R, y * R);
      ctx.rotate(spin);
      ctx.scale(1, Math.cos(8 * t + 6 * c));
      ctx.globalAlpha *= fadeAll;
      roundedRect(ctx, -0.08 * R, -0.045 * R, 0.16 * R, 0.09 * R, 0.02 * R);
      ctx.fillStyle = this.colours[i % this.colours.length];
      ctx.fill();
      ctx.restore();
    }
  }
}

// ---- Pomodoro

export class BoraAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("bora", env, 1.8, 0.3);
  }
  armWindow(): [number, number] {
    return [0, 1.4];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    const pump = Math.max(0, Math.sin(TAU * (t - 0.15) / 0.5)) * (t > 0.15 && t < 1.15 ? 1 : 0);
    set(this.handR, 1.05, 0.1 - 1.0 * pump);
    set(this.handL, -1.05, 0.35);
    this.eye(t > 0.1 ? "happy" : "pill");
    this.look(0.1, -0.1, -0.05);
    this.at(1.15, () => this.hop(engine, 0.12, 420));
  }
}

// ---- the chat waits

export class PonderAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("ponder", env, 16, 0.35);
  }
  perform(_engine: MascotEngine, _dt: number, t: number): void {
    set(this.handR, 0.32, 0.42);
    set(this.handL, -1.3, 0.55);
    const phase = Math.floor(t / 3.2) % 3;
    this.look(phase === 0 ? -0.35 : phase === 1 ? 0.3 : 0, -0.25, 0.08);
    this.scanning = phase !== 2;
  }
  drawBackProps(ctx: CanvasRenderingContext2D, R: number): void {
    const t = this.t;
    const k = appear(t, 0.3, this.length, 0.4, 0.4) * this.fade;
    if (k <= 0) return;
    for (let i = 0; i < 3; i++) {
      const u = ((t * 0.7 + i / 3) % 1);
      const a = Math.sin(Math.PI * u) * k;
      ctx.save();
      ctx.globalAlpha *= a;
      disc(ctx, (0.75 + 0.35 * u) * R, (-1.0 - 0.7 * u) * R, (0.06 + 0.06 * u) * R, "#FFFFFF");
      ctx.restore();
    }
  }
}

// ---- the lock screen

export class CoverAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("cover", env, Infinity, 0.35);
    this.hidesDots = true;
  }
  armWindow(): [number, number] {
    return [0, this.length];
  }
  // 0..1: how far the right hand slides off its eye.
  peek(t = this.t): number {
    if (this.reduced || t < 2) return 0;
    const u = (t - 2) % 4.5;
    return u < 1.1 ? Math.sin((Math.PI * u) / 1.1) : 0;
  }
  perform(_engine: MascotEngine, _dt: number, t: number): void {
    const p = this.peek(t);
    set(this.handR, 0.38 + 0.45 * p, -0.08 - 0.15 * p);
    set(this.handL, -0.38, -0.08);
    this.rigidHands = this.reduced;
    this.eye(p > 0.5 ? "dot" : "closed");
    this.look(p > 0.5 ? 0.15 : 0, 0.12, 0);
    this.life = this.reduced ? 0 : 1;
  }
}

export class ShakeAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("shake", env, 0.9, 0.2);
  }
  armWindow(): null {
    return null;
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    // 0.42 rad at 2.6 swings a second, dying out: the head says no.
    this.once("no", !engine.reducedMotion, () => {
      const half = 1000 / 5.2;
      const keys: [number, number, "inOut"][] = [0.42, -0.33, 0.24, -0.14, 0.05, 0].map((v) => [v, half * 0.86, "inOut"]);
      engine.anim("yaw", keys);
    });
    this.eye(t < 0.7 ? "squeeze" : "pill");
  }
}

// ---- the island is suspended

export class TuckAct extends EventAct {
  constructor(env: ActEnv = {}) {
    super("tuck", env, 1.6, 0.15);
  }
  armWindow(): [number, number] {
    return [0.1, 0.9];
  }
  perform(engine: MascotEngine, _dt: number, t: number): void {
    set(this.handR, 0.4, 0.3);
    set(this.handL, -1.3, 0.55);
    this.eye(t < 0.35 ? "squint" : t < 0.9 ? "tired" : "closed");
    this.at(0.35, () => this.stretch(engine, 0.06, 500));
    this.at(0.95, () => this.stretch(engine, -0.22, 600));
    engine.actOy = 0.08 * smoothRange(t, 0.95, 1.5);
    this.look(0, 0.15, 0.04);
  }
}

// Heart used by the plane and paint acts too.
export function heart(ctx: CanvasRenderingContext2D, x: number, y: number, s: number, colour = "#FF4D6D"): void {
  ctx.save();
  ctx.translate(x, y);
  heartPath(ctx, s);
  ctx.fillStyle = colour;
  ctx.fill();
  ctx.restore();
}

