// The five act drivers the controller owns and ticks (idle, work, alarm, gift,
// away), behind one seam: the mascot's own drivers, with what the controller
// asks of them in one place.
import {
  AlarmActDriver,
  AwayActDriver,
  connectGulps,
  GiftActDriver,
  IdleScheduler,
  isActId,
  MouseAct,
  WorkActDriver,
  type ActSounds,
  type AlarmActDriverHost,
  type AwayActDriverHost,
  type GiftActDriverHost,
  type IdleSchedulerHost,
  type MascotEngine,
  type WorkActDriverHost,
  type WorkTask,
} from "../mascot";

export interface IdleDriver {
  readonly active: boolean;
  readonly playing: string | null;
  touch(): void;
  // False when nothing plays or the act cannot be broken: the caller runs fn itself.
  defer(fn: () => void): boolean;
  interrupt(): void;
  abort(): void;
  tick(): void;
  // An event act by name; unknown names play nothing.
  play(name: string): void;
  // The cursor's offset from the island's centre (/ 700 and / 500 px), for an act that aims at it.
  aim(x: number, y: number): void;
}

export interface WorkDriver {
  readonly active: boolean;
  // The laptop act is showing its finish.
  readonly finishing: boolean;
  tick(): void;
  poke(): void;
  end(): void;
}

export interface AlarmDriver {
  readonly active: boolean;
  ring(title: string, label?: string): void;
  answer(kind: "done" | "later"): void;
  whenDone(fn: () => void): void;
  tick(): void;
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
  tick(): void;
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
  tick(): void;
}

export interface Drivers {
  idle: IdleDriver;
  work: WorkDriver;
  alarm: AlarmDriver;
  gift: GiftDriver;
  away: AwayDriver;
}

// What the work driver reads each frame: the focused coding-agent task, the effective state, the pause.
export interface WorkInput {
  task: WorkTask | null;
  state: string;
  paused: boolean;
}

export interface DriverHosts {
  idle: IdleSchedulerHost;
  work: WorkActDriverHost;
  // The laptop act is supplied here, from the work driver.
  alarm: Omit<AlarmActDriverHost, "workAct">;
  gift: Omit<GiftActDriverHost, "workAct">;
  away: Omit<AwayActDriverHost, "workAct">;
  workInput(): WorkInput;
  sounds: ActSounds & { play(id: "gulp"): unknown };
}

// The page runs the mascot's own drivers.
export const REAL_DRIVERS = true;

export function createDrivers(engine: MascotEngine, hosts: DriverHosts): Drivers {
  let work: WorkActDriver | null = null;
  const workAct = () => work?.laptop ?? null;
  const idle = new IdleScheduler(engine, hosts.idle);
  work = new WorkActDriver(engine, hosts.work);
  const alarm = new AlarmActDriver(engine, { ...hosts.alarm, workAct }, hosts.sounds);
  const gift = new GiftActDriver(engine, { ...hosts.gift, workAct }, hosts.sounds);
  const away = new AwayActDriver(engine, { ...hosts.away, workAct });
  connectGulps(hosts.sounds);
  const w = work;
  return {
    idle: {
      get active() {
        return idle.active;
      },
      get playing() {
        return idle.playing;
      },
      touch: () => idle.touch(),
      defer: (fn) => idle.defer(fn),
      interrupt: () => idle.interrupt(),
      abort: () => idle.abort(),
      tick: () => idle.tick(),
      play: (name) => {
        if (name === "deep" || isActId(name)) idle.play(name);
      },
      aim: (x, y) => {
        MouseAct.aim = { x, y };
      },
    },
    work: {
      get active() {
        return w.active;
      },
      get finishing() {
        return !!w.laptop?.finishing;
      },
      tick: () => {
        const input = hosts.workInput();
        w.tick(input.task, input.state, input.paused);
      },
      poke: () => w.poke(),
      end: () => w.end(),
    },
    alarm,
    gift,
    away,
  };
}
