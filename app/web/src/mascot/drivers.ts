// Who plays which act on the island's mascot, and when. Five drivers, each
// holding at most one act; the island controller owns them and ticks them once
// per animation frame in the order idle, work, alarm, gift, away, before it
// updates the engine. Each talks to the page only through its host.
import { easings } from "../engine/spring";
import { localStorageOf } from "../engine/web_storage";
import { AwayAct, createAct, GiftAct, IDLE_POOL, WaterAct, type ActEnv, type ActId, type GiftEnd, type IdleAct, type LaptopAct, type LaptopWait, type PotAct } from "./acts";
import { smoothstep } from "./acts/support";
import type { MascotAct, MascotEngine } from "./engine";
import { STATE_GLOW } from "./shapes";

// ---- shared constants

export const IDLE_REST_MIN_S = 30;
export const IDLE_REST_SPAN_S = 60;
export const DEEP_SLEEP_AFTER_S = 900;
export const STAGE_OPENING_MS = 140;
export const PLAY_RETRY_MS = 5000;
// A schedule never fires sooner than this.
export const IDLE_FIRST_MIN_S = 1;
export const WORK_OFF_DELAY_MS = 3000;
export const WORK_STALE_MS = 120_000;
export const ALARM_LOUD_MS = 20_000;
export const ALARM_REPEAT_MS = 120_000;
export const ALARM_REPEATS = 3;
export const AWAY_PACE = 1.4;

// The idle schedule's waits (between acts, before the deep sleep) pass this many
// times faster; the acts keep their own time. Only a test build's benchmark
// sets it, to play half an hour of rest in minutes.
let idlePace = 1;
export function setIdlePace(pace: number): void {
  idlePace = Number.isFinite(pace) && pace >= 1 ? pace : 1;
}

// ---- the settings the drivers depend on

export interface ActSettings {
  // Idle acts on or off (part of the idle host's `canPlay`).
  idleAnimations: boolean;
  // Seconds before the first idle act (the idle host's `delay`).
  idleDelay: number;
  // Whether the alarm says its reminder aloud, and with which voice.
  speaks: boolean;
  voiceName: string;
  // Whether a full-screen program sends the island away.
  hideFullscreen: boolean;
}

// Reads them from a settings record as the page holds it; a missing or
// mistyped key takes its default.
export function actSettings(settings: Readonly<Record<string, unknown>> | null | undefined): ActSettings {
  const s = settings ?? {};
  const delay = s.idleDelay;
  return {
    idleAnimations: s.idleAnimations !== false,
    idleDelay: typeof delay === "number" && Number.isFinite(delay) && delay >= 0 ? delay : 60,
    speaks: s.voiceReplies !== false && s.soundEnabled !== false,
    voiceName: typeof s.voiceName === "string" ? s.voiceName : "",
    hideFullscreen: s.hideFullscreen !== false,
  };
}

// ---- hosts

export interface IdleSchedulerHost {
  // Whether an idle act may start now (idle animations on, island resting compact, nothing else going on).
  canPlay(): boolean;
  // Seconds before the first idle act after start-up or a touch.
  delay(): number;
  // Ask for (true) or give up (false) the island's larger compact stage.
  setStage(on: boolean): void;
  // Ask for animation frames.
  wake(): void;
  readonly reducedMotion: boolean;
}

export interface WorkActDriverHost {
  // Runs fn once the mascot is free: after a running alarm, gift or away
  // act, or after deferring the idle act; at once when none plays.
  whenFree(fn: () => void): void;
  setStage(on: boolean): void;
  wake(): void;
}

export interface AlarmActDriverHost {
  // Aborts the idle scheduler's act.
  idleAbort(): void;
  // The work driver's laptop act while it is running, else null.
  workAct(): MascotAct | null;
  // Shakes the island.
  shake(): void;
  // Says the text aloud; false when it stays silent (voice replies or sound
  // off), and the pot then keeps banging without a pause for it.
  speak(text: string): boolean | void;
  // A repeat: reopens the reminder view.
  again(): void;
  wake(): void;
}

export interface GiftActDriverHost {
  idleAbort(): void;
  workAct(): MascotAct | null;
  wake(): void;
}

export type DockEdge = "top" | "bottom" | "left" | "right";

export interface AwayGeometry {
  // The compact island's rectangle, in logical px of its screen.
  rect: { x: number; y: number; w: number; h: number };
  // The mascot's centre on that screen, and its body radius in px.
  bot: { x: number; y: number };
  botR: number;
  screenW: number;
  screenH: number;
  edge: DockEdge;
}

export interface AwayActDriverHost {
  geometry(): AwayGeometry;
  // Hides the island (the presence goes "hidden") / reveals it again.
  hide(): void;
  reveal(): void;
  workAct(): MascotAct | null;
  idleAbort(): void;
  wake(): void;
}

// The focused coding-agent task as the work driver reads it.
export interface WorkTask {
  id: string;
  stepIndex: number;
  steps: readonly unknown[];
}

// The sounds the drivers play.
export interface ActSounds {
  clang(strength?: number, pitch?: number): unknown;
  sparkle(): unknown;
}

// The water act's gulps, heard through the page's sound player.
export function connectGulps(sounds: { play(id: "gulp"): unknown } | null): void {
  WaterAct.onGulp = sounds ? () => void sounds.play("gulp") : null;
}

// Timers for the drivers' schedules; the clock itself is the engine's.
export interface DriverTimers {
  // Runs fn after ms; the result cancels it.
  after(ms: number, fn: () => void): () => void;
}

// The outward direction of a docking edge.
export function outward(edge: DockEdge): { x: number; y: number } {
  switch (edge) {
    case "bottom":
      return { x: 0, y: 1 };
    case "left":
      return { x: -1, y: 0 };
    case "right":
      return { x: 1, y: 0 };
    default:
      return { x: 0, y: -1 };
  }
}

// ---- the drivers

const realTimers: DriverTimers = {
  after(ms, fn) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
};

export interface DriverOptions {
  timers?: DriverTimers;
}

function envOf(engine: MascotEngine): ActEnv {
  return { now: engine.clock, random: engine.random };
}

// Detaches an act from the engine if the engine still shows it.
function detach(engine: MascotEngine, act: MascotAct | null): void {
  if (act && engine.act === act) engine.endAct();
}

function runAll(list: (() => void)[]): void {
  for (const fn of list.splice(0)) fn();
}

// Plays an idle act when nobody has touched the island for a while, and
// event acts by name.
export class IdleScheduler {
  act: IdleAct | null = null;
  last: ActId | null = null;
  timer: (() => void) | null = null;
  opening: (() => void) | null = null;
  absentSince: number;
  readonly waiting: (() => void)[] = [];
  private staged = false;
  private readonly timers: DriverTimers;

  constructor(
    readonly engine: MascotEngine,
    readonly host: IdleSchedulerHost,
    options: DriverOptions = {},
  ) {
    this.timers = options.timers ?? realTimers;
    this.absentSince = this.nowMs();
    this.schedule(this.host.delay());
  }

  private nowMs(): number {
    return this.engine.clock() * 1000;
  }

  get active(): boolean {
    return this.act !== null || this.opening !== null;
  }

  get current(): IdleAct | null {
    return this.act;
  }

  get playing(): ActId | null {
    return this.active ? this.last : null;
  }

  // The act holds a still pose and needs no frames.
  get resting(): boolean {
    return this.act?.resting === true && this.opening === null;
  }

  // The user is here.
  touch(): void {
    this.absentSince = this.nowMs();
    this.interrupt();
    if (!this.active) this.schedule(this.host.delay());
  }

  // Runs fn once the idle act has wound down; false when nothing plays or the
  // act cannot be broken, and the caller runs fn itself.
  defer(fn: () => void): boolean {
    if (!this.active || this.act?.unbreakable) return false;
    this.waiting.push(fn);
    this.interrupt();
    return true;
  }

  interrupt(): void {
    if (this.opening) {
      this.opening();
      this.opening = null;
      this.stage(false);
      this.schedule(this.host.delay());
      runAll(this.waiting);
      return;
    }
    const act = this.act;
    if (act && !act.unbreakable && !act.broken) {
      const still = act.resting;
      act.interrupt(this.engine);
      // A still act wakes from its pose: it needs frames again.
      if (still) this.host.wake();
    }
  }

  abort(): void {
    if (this.opening) {
      this.opening();
      this.opening = null;
    }
    const act = this.act;
    this.act = null;
    if (act && this.engine.act === act) {
      this.engine.endAct();
      this.engine.emit("spark", 3);
    }
    this.stage(false);
    runAll(this.waiting);
    this.schedule(this.host.delay());
  }

  // Plays an act by name now; "deep" is an endless sleep.
  play(name: ActId | "deep"): void {
    this.abort();
    if (name === "deep") this.begin("sleep", true);
    else this.begin(name, false);
  }

  tick(): void {
    const act = this.act;
    if (!act) return;
    if (act.closing) this.stage(false);
    if (!act.done) return;
    this.act = null;
    detach(this.engine, act);
    this.stage(false);
    runAll(this.waiting);
    this.schedule(act.broken ? this.host.delay() : IDLE_REST_MIN_S + IDLE_REST_SPAN_S * this.engine.random());
  }

  private schedule(seconds: number): void {
    this.timer?.();
    const s = Number.isFinite(seconds) ? Math.max(IDLE_FIRST_MIN_S, seconds) : IDLE_FIRST_MIN_S;
    this.timer = this.timers.after((s * 1000) / idlePace, () => this.due());
  }

  private due(): void {
    this.timer = null;
    if (this.active) return;
    if (!this.host.canPlay()) {
      this.timer = this.timers.after(PLAY_RETRY_MS / idlePace, () => this.due());
      return;
    }
    const absent = (this.nowMs() - this.absentSince) * idlePace >= DEEP_SLEEP_AFTER_S * 1000;
    if (absent || this.host.reducedMotion) {
      this.begin("sleep", absent);
      return;
    }
    const choices = IDLE_POOL.filter((name) => name !== this.last);
    this.begin(choices[Math.floor(this.engine.random() * choices.length) % choices.length], false);
  }

  private begin(name: ActId, deep: boolean): void {
    this.timer?.();
    this.timer = null;
    this.last = name;
    this.stage(true);
    this.opening = this.timers.after(STAGE_OPENING_MS, () => {
      this.opening = null;
      const act = createAct(name, deep, envOf(this.engine));
      this.act = act;
      this.engine.startAct(act);
      this.host.wake();
    });
  }

  private stage(on: boolean): void {
    if (this.staged === on) return;
    this.staged = on;
    this.host.setStage(on);
  }
}

const WORKING = new Set(["thinking", "working", "searching"]);
const WAITING = new Set(["approval", "question", "ratelimit"]);

// Keeps the laptop act running while the coding agent works.
export class WorkActDriver {
  act: LaptopAct | null = null;
  starting = false;
  offSince: number | null = null;
  lastNews = 0;
  newsKey = "";
  private staged = false;

  constructor(
    readonly engine: MascotEngine,
    readonly host: WorkActDriverHost,
  ) {
    this.lastNews = this.nowMs();
  }

  private nowMs(): number {
    return this.engine.clock() * 1000;
  }

  get active(): boolean {
    return this.act !== null || this.starting;
  }

  get laptop(): LaptopAct | null {
    return this.act;
  }

  get atKeys(): boolean {
    return !!this.act?.atKeys;
  }

  poke(): void {
    this.act?.poke();
  }

  // Each frame: the focused task (if any), the effective agent state and whether the island is paused.
  tick(task: WorkTask | null, state: string, paused = false): void {
    const now = this.nowMs();
    const key = `${task?.id ?? ""}|${state}|${task?.steps.length ?? 0}|${task?.stepIndex ?? 0}`;
    if (key !== this.newsKey) {
      this.newsKey = key;
      this.lastNews = now;
    }
    const stale = now - this.lastNews >= WORK_STALE_MS;
    const busy = WORKING.has(state) || WAITING.has(state);
    const active = busy && !stale && !paused;
    const act = this.act;
    if (!act) {
      if (active && !this.starting) {
        this.starting = true;
        this.host.whenFree(() => this.begin());
      }
      return;
    }
    if (act.finishing) {
      if (act.done) this.drop();
      return;
    }
    if (active) {
      this.offSince = null;
      act.mode = state === "thinking" ? "thinking" : state === "searching" ? "searching" : WAITING.has(state) ? "waiting" : "typing";
      act.wait = WAITING.has(state) ? (state as LaptopWait) : null;
      // The state glow's colour; white for a state without one.
      act.glow = STATE_GLOW[state] ?? "#FFFFFF";
      return;
    }
    if (state === "finished") return act.finish("done");
    if (state === "error") return act.finish("error");
    this.offSince ??= now;
    if (stale || now - this.offSince >= WORK_OFF_DELAY_MS) act.finish("done");
  }

  // Drops the laptop act at once.
  end(): void {
    this.starting = false;
    this.drop();
  }

  private begin(): void {
    if (!this.starting) return;
    this.starting = false;
    if (this.act) return;
    const act = createAct("laptop", false, envOf(this.engine)) as LaptopAct;
    this.act = act;
    this.offSince = null;
    this.engine.startAct(act);
    this.stage(true);
    this.host.wake();
  }

  private drop(): void {
    const act = this.act;
    this.act = null;
    this.offSince = null;
    detach(this.engine, act);
    this.stage(false);
  }

  private stage(on: boolean): void {
    if (this.staged === on) return;
    this.staged = on;
    this.host.setStage(on);
  }
}

// Bangs the pot while a reminder rings.
export class AlarmActDriver {
  act: PotAct | null = null;
  title = "";
  label = "Lembrete";
  loudUntil = 0;
  sayPending = false;
  quietUntil = 0;
  repeats = 0;
  repeatTimer: (() => void) | null = null;
  readonly queued: (() => void)[] = [];
  private readonly timers: DriverTimers;

  constructor(
    readonly engine: MascotEngine,
    readonly host: AlarmActDriverHost,
    readonly sounds: ActSounds,
    options: DriverOptions = {},
  ) {
    this.timers = options.timers ?? realTimers;
  }

  private nowMs(): number {
    return this.engine.clock() * 1000;
  }

  get active(): boolean {
    return this.act !== null;
  }

  ring(title: string, label = "Lembrete"): void {
    this.title = title;
    this.label = label;
    this.repeats = 0;
    this.loud();
    this.scheduleRepeat();
    this.host.shake();
    if (this.act && !this.act.finishing) return;
    this.host.idleAbort();
    const pot = createAct("pot", false, envOf(this.engine)) as PotAct;
    pot.onHit = (_burst, index, strong) => this.hit(index, strong);
    pot.onPause = () => this.pause();
    this.act = pot;
    this.engine.startAct(pot);
    this.host.wake();
  }

  answer(kind: "done" | "later"): void {
    this.stopRepeats();
    this.loudUntil = 0;
    this.sayPending = false;
    this.act?.finish(kind);
  }

  whenDone(fn: () => void): void {
    if (this.act) this.queued.push(fn);
    else fn();
  }

  tick(): void {
    const act = this.act;
    if (!act || !act.done) return;
    this.act = null;
    this.stopRepeats();
    detach(this.engine, act);
    const work = this.host.workAct();
    if (work) this.engine.startAct(work);
    runAll(this.queued);
  }

  // A loud window starts; its reminder is said once.
  private loud(): void {
    this.loudUntil = this.nowMs() + ALARM_LOUD_MS;
    this.sayPending = true;
  }

  private hit(index: number, strong: boolean): void {
    const now = this.nowMs();
    if (now >= this.loudUntil || now < this.quietUntil) return;
    const pitch = 0.96 + 0.08 * this.engine.random();
    this.sounds.clang(strong ? 1.5 : 0.9 + 0.04 * index, pitch);
    if (index === 0) this.host.shake();
  }

  private pause(): void {
    if (!this.sayPending) return;
    this.sayPending = false;
    const text = `${this.label}: ${this.title}`;
    if (this.host.speak(text) !== false) this.quietUntil = this.nowMs() + 600 + 65 * text.length;
  }

  private scheduleRepeat(): void {
    this.stopRepeats();
    if (this.repeats >= ALARM_REPEATS) return;
    this.repeatTimer = this.timers.after(ALARM_REPEAT_MS, () => {
      this.repeatTimer = null;
      if (!this.act || this.act.finishing) return;
      this.repeats++;
      this.loud();
      this.host.again();
      this.host.shake();
      this.host.wake();
      this.scheduleRepeat();
    });
  }

  private stopRepeats(): void {
    this.repeatTimer?.();
    this.repeatTimer = null;
  }
}

export const GIFT_SEEN_KEY = "tovel-gift-seen";

// The page storage the gift remembers its versions in.
export interface GiftStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface GiftDriverOptions {
  // Local storage by default.
  storage?: GiftStorage | null;
}


// Shows the gift while an update is offered.
export class GiftActDriver {
  act: GiftAct | null = null;
  readonly queued: (() => void)[] = [];
  private readonly storage: GiftStorage | null;

  constructor(
    readonly engine: MascotEngine,
    readonly host: GiftActDriverHost,
    readonly sounds: ActSounds,
    options: GiftDriverOptions = {},
  ) {
    this.storage = options.storage === undefined ? localStorageOf() : options.storage;
  }

  get active(): boolean {
    return this.act !== null;
  }

  // An act that is not finishing.
  get holding(): boolean {
    return !!this.act && !this.act.finishing;
  }

  // An act that the engine no longer shows.
  get lost(): boolean {
    return !!this.act && this.engine.act !== this.act;
  }

  show(version: string): void {
    if (this.holding) return;
    if (this.act) this.drop(false);
    this.host.idleAbort();
    const mode = this.engine.reducedMotion ? "still" : this.seen(version) ? "short" : "full";
    this.remember(version);
    const gift = new GiftAct(version, mode, envOf(this.engine));
    gift.onPop = () => void this.sounds.sparkle();
    this.act = gift;
    this.engine.startAct(gift);
    this.host.wake();
  }

  answer(kind: GiftEnd): void {
    this.act?.finish(kind);
  }

  progress(k: number): void {
    this.act?.progress(k);
  }

  installing(): void {
    this.act?.installing();
  }

  // The update failed: the box is put away.
  failed(): void {
    this.act?.finish("later");
  }

  whenDone(fn: () => void): void {
    if (this.act) this.queued.push(fn);
    else fn();
  }

  // Lets go of the gift at once.
  forget(): void {
    if (this.act) this.drop(true);
  }

  tick(): void {
    if (this.act?.done) this.drop(true);
  }

  private drop(handBack: boolean): void {
    const act = this.act;
    this.act = null;
    const shown = !!act && this.engine.act === act;
    detach(this.engine, act);
    if (handBack) {
      const work = this.host.workAct();
      if (work && (shown || !this.engine.act)) this.engine.startAct(work);
      runAll(this.queued);
    }
  }

  private seen(version: string): boolean {
    try {
      return !!version && this.storage?.getItem(GIFT_SEEN_KEY) === version;
    } catch {
      return false;
    }
  }

  private remember(version: string): void {
    try {
      this.storage?.setItem(GIFT_SEEN_KEY, version);
    } catch {
      // Not remembered: the next offer unwraps in full again.
    }
  }
}

export interface AwayRun {
  kind: "leave" | "back";
  // Engine seconds when the run began.
  at: number;
  act: AwayAct | null;
  toEdge: number;
  out: number;
  islandOut: number;
  botR: number;
  depth: number;
}

// Lets the mascot carry the island off screen when a full-screen program
// takes over, and bring it back afterwards.
export class AwayActDriver {
  // Px the island is pushed beyond its edge, px the mascot is moved out, and
  // how far the satellite pills are tucked away (0..1).
  island = 0;
  bot = 0;
  tucked = 0;
  tuckedUntil = 0;
  run: AwayRun | null = null;
  readonly queued: (() => void)[] = [];
  private edge: DockEdge = "top";

  constructor(
    readonly engine: MascotEngine,
    readonly host: AwayActDriverHost,
  ) {}

  get active(): boolean {
    return this.run !== null;
  }

  get kind(): "leave" | "back" | null {
    return this.run?.kind ?? null;
  }

  // The outward direction of the run's edge.
  get outward(): { x: number; y: number } {
    return outward(this.edge);
  }

  leave(): void {
    if (this.run?.kind === "leave") return;
    this.stop();
    if (this.engine.reducedMotion) {
      this.host.hide();
      runAll(this.queued);
      return;
    }
    this.start("leave");
  }

  back(): void {
    if (this.run?.kind === "back") return;
    this.stop();
    this.host.reveal();
    if (this.engine.reducedMotion) {
      runAll(this.queued);
      return;
    }
    this.start("back");
  }

  // The island expanded: any run stops where it is and everything goes home.
  cancel(): void {
    if (!this.run) return;
    this.stop();
    runAll(this.queued);
  }

  whenDone(fn: () => void): void {
    if (this.run) this.queued.push(fn);
    else fn();
  }

  tick(): void {
    const now = this.engine.clock();
    if (this.tucked > 0 && !this.run && now >= this.tuckedUntil) this.tucked = 0;
    const run = this.run;
    if (!run) return;
    const e = (now - run.at) / AWAY_PACE;
    if (run.kind === "leave") this.leaving(run, e, now);
    else this.coming(run, e);
  }

  private leaving(run: AwayRun, e: number, now: number): void {
    const grip = run.toEdge - run.depth;
    this.island = 0;
    this.tucked = 0;
    if (e < 1.4) this.bot = 0;
    else if (e < 1.8) this.bot = run.out * easings.easeIn((e - 1.4) / 0.4);
    else if (e < 2.8) this.bot = run.out;
    else if (e < 3.2) this.bot = run.out + (grip - run.out) * easings.inOut((e - 2.8) / 0.4);
    else if (e < 3.5) this.bot = grip;
    else if (e < 4.2) {
      const p = (e - 3.5) / 0.7;
      const a = Math.max(run.out - grip, run.islandOut) + 6;
      if (p < 0.15) this.bot = grip - 0.05 * a * Math.sin((Math.PI * p) / 0.15);
      else {
        const pull = a * easings.easeIn((p - 0.15) / 0.85);
        this.bot = grip + pull;
        this.island = Math.max(0, pull);
        this.tucked = Math.min(1, this.island / run.islandOut);
      }
    } else {
      // Off screen with the island: hide it, the pills stay tucked a little longer.
      this.finish(run);
      this.tucked = 1;
      this.tuckedUntil = now + 0.4;
      this.host.hide();
      runAll(this.queued);
    }
  }

  private coming(run: AwayRun, e: number): void {
    if (e < 0.45) this.bot = run.out * (1 - easings.back(e / 0.45));
    else this.bot = 0;
    if (e < 1.75) {
      this.island = run.islandOut;
      this.tucked = 1;
    } else if (e < 2.75) {
      const s = smoothstep(e - 1.75);
      this.island = run.islandOut * (1 - s);
      this.tucked = 1 - s;
    } else {
      this.island = 0;
      this.tucked = 0;
    }
    if (e >= 3.5) {
      this.finish(run);
      runAll(this.queued);
    }
  }

  private start(kind: "leave" | "back"): void {
    const g = this.host.geometry();
    this.edge = g.edge;
    const { rect, bot, botR, screenW, screenH } = g;
    let toEdge: number;
    let islandOut: number;
    switch (g.edge) {
      case "bottom":
        toEdge = screenH - bot.y;
        islandOut = screenH - rect.y + 8;
        break;
      case "left":
        toEdge = bot.x;
        islandOut = rect.x + rect.w + 8;
        break;
      case "right":
        toEdge = screenW - bot.x;
        islandOut = screenW - rect.x + 8;
        break;
      default:
        toEdge = bot.y;
        islandOut = rect.y + rect.h + 8;
    }
    const out = toEdge + 2.6 * botR + 10;
    const depth = Math.min(Math.max(islandOut - 8 - 1.8 * botR, botR), islandOut - 8 - botR);
    const r = botR > 0 ? botR : 1;
    this.host.idleAbort();
    const act = new AwayAct({ kind, dir: outward(g.edge), toEdge: toEdge / r, out: out / r, islandOut: islandOut / r, depth: depth / r }, envOf(this.engine));
    this.run = { kind, at: this.engine.clock(), act, toEdge, out, islandOut, botR, depth };
    this.engine.startAct(act);
    if (kind === "back") {
      this.island = islandOut;
      this.bot = out;
      this.tucked = 1;
    } else {
      this.island = this.bot = this.tucked = 0;
    }
    this.host.wake();
  }

  // Ends the run's act; the offsets go home and the laptop comes back while the agent works.
  private finish(run: AwayRun): void {
    detach(this.engine, run.act);
    this.run = null;
    this.island = 0;
    this.bot = 0;
    const work = this.host.workAct();
    if (work && !this.engine.act) this.engine.startAct(work);
  }

  private stop(): void {
    const run = this.run;
    if (!run) return;
    this.finish(run);
    this.tucked = 0;
  }
}
