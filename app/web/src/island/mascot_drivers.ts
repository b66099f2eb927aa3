// The five act drivers the controller owns and ticks (idle, work, alarm, gift,
// away), behind one seam. The acts themselves are not part of the page yet, so
// these are stand-ins with the drivers' interfaces: they never start an act,
// and the away and alarm drivers do at once what their runs end with (hide or
// reveal the island, shake it), as the real drivers do under reduced motion.
import type { MascotEngine } from "../mascot";

export interface StageGeometry {
  rect: { x: number; y: number; w: number; h: number };
  bot: { x: number; y: number };
  botR: number;
  screenW: number;
  screenH: number;
  edge: string;
}

export interface IdleHost {
  canPlay(): boolean;
  delay(): number;
  setStage(on: boolean): void;
  wake(): void;
  readonly reducedMotion: boolean;
}

export interface WorkHost {
  whenFree(fn: () => void): void;
  setStage(on: boolean): void;
  wake(): void;
}

export interface AlarmHost {
  idleAbort(): void;
  workAct(): WorkDriver;
  shake(): void;
  speak(text: string): void;
  again(): void;
  wake(): void;
}

export interface GiftHost {
  idleAbort(): void;
  workAct(): WorkDriver;
  wake(): void;
}

export interface AwayHost {
  geometry(): StageGeometry;
  hide(): void;
  reveal(): void;
  workAct(): WorkDriver;
  idleAbort(): void;
  wake(): void;
}

// What the page asks of a running act beyond the engine's hooks: an act that
// aims at the cursor takes its offset from the island's centre.
export interface AimingAct {
  aim?(x: number, y: number): void;
}

export interface IdleDriver {
  readonly active: boolean;
  readonly playing: string | null;
  readonly current: AimingAct | null;
  touch(): void;
  // False when nothing plays or the act cannot be broken: the caller runs fn itself.
  defer(fn: () => void): boolean;
  interrupt(): void;
  abort(): void;
  tick(dt: number): void;
  play(name: string): void;
}

export interface WorkDriver {
  readonly active: boolean;
  // The act is showing its finish.
  readonly finishing: boolean;
  tick(dt: number): void;
  poke(): void;
  end(): void;
}

export interface AlarmDriver {
  readonly active: boolean;
  ring(title: string, label?: string): void;
  answer(kind: "done" | "later"): void;
  whenDone(fn: () => void): void;
  tick(dt: number): void;
}

export interface GiftDriver {
  readonly active: boolean;
  readonly holding: boolean;
  show(version: string): void;
  answer(kind: "update" | "later" | "hide"): void;
  progress(k: number): void;
  installing(): void;
  failed(): void;
  whenDone(fn: () => void): void;
  forget(): void;
  tick(dt: number): void;
}

export interface AwayDriver {
  readonly active: boolean;
  readonly kind: "leave" | "back" | null;
  // How far the island is pushed beyond its edge, the mascot moved out, the pills tucked (0..1).
  readonly island: number;
  readonly bot: number;
  readonly tucked: number;
  leave(): void;
  back(): void;
  cancel(): void;
  whenDone(fn: () => void): void;
  tick(dt: number): void;
}

export interface Drivers {
  idle: IdleDriver;
  work: WorkDriver;
  alarm: AlarmDriver;
  gift: GiftDriver;
  away: AwayDriver;
}

export interface DriverHosts {
  idle: IdleHost;
  work: WorkHost;
  alarm: AlarmHost;
  gift: GiftHost;
  away: AwayHost;
}

// Which drivers the page runs: the stand-ins until the acts are part of the page.
export const REAL_DRIVERS = false;

export function createDrivers(_engine: MascotEngine, hosts: DriverHosts): Drivers {
  const done = (queue: (() => void)[]) => {
    for (const fn of queue.splice(0)) fn();
  };
  const alarmQueue: (() => void)[] = [];
  const giftQueue: (() => void)[] = [];
  const awayQueue: (() => void)[] = [];
  return {
    idle: {
      active: false,
      playing: null,
      current: null,
      touch() {},
      defer: () => false,
      interrupt() {},
      abort() {},
      tick() {},
      play() {},
    },
    work: { active: false, finishing: false, tick() {}, poke() {}, end() {} },
    alarm: {
      active: false,
      ring: () => hosts.alarm.shake(),
      answer: () => done(alarmQueue),
      whenDone: (fn) => fn(),
      tick() {},
    },
    gift: {
      active: false,
      holding: false,
      show() {},
      answer: () => done(giftQueue),
      progress() {},
      installing() {},
      failed() {},
      whenDone: (fn) => fn(),
      forget() {},
      tick() {},
    },
    away: {
      active: false,
      kind: null,
      island: 0,
      bot: 0,
      tucked: 0,
      leave: () => {
        hosts.away.hide();
        done(awayQueue);
      },
      back: () => {
        hosts.away.reveal();
        done(awayQueue);
      },
      cancel() {},
      whenDone: (fn) => fn(),
      tick() {},
    },
  };
}
