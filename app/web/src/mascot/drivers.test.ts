import { describe, expect, test } from "vitest";
import { ManualClock, seededRandom } from "../../test/mascot-fixtures";
import { createAct, GiftAct, IDLE_POOL, LaptopAct, PotAct, SleepAct, type ActId, type IdleAct } from "./acts";
import {
  actSettings,
  AlarmActDriver,
  AwayActDriver,
  GIFT_SEEN_KEY,
  GiftActDriver,
  IdleScheduler,
  setIdlePace,
  WorkActDriver,
  type AwayGeometry,
  type DriverTimers,
  type GiftStorage,
  type WorkTask,
} from "./drivers";
import { MascotEngine } from "./engine";

// A clock, an engine and timers that fire as the clock passes them.
class World implements DriverTimers {
  readonly clock = new ManualClock(1000);
  readonly engine: MascotEngine;
  private timers: { at: number; fn: () => void; live: boolean }[] = [];
  ticks: (() => void)[] = [];

  constructor(reducedMotion = false) {
    this.engine = new MascotEngine({ now: this.clock.now, random: seededRandom(5) });
    this.engine.reducedMotion = reducedMotion;
    this.engine.setState("idle", true);
  }

  after(ms: number, fn: () => void): () => void {
    const timer = { at: this.clock.t + ms / 1000, fn, live: true };
    this.timers.push(timer);
    return () => (timer.live = false);
  }

  get now(): number {
    return this.clock.t;
  }

  // Frames of dt: due timers first, then the drivers, then the engine.
  run(seconds: number, dt = 0.05): void {
    for (let i = Math.round(seconds / dt); i > 0; i--) {
      this.clock.t += dt;
      for (;;) {
        const due = this.timers.filter((x) => x.live && x.at <= this.clock.t + 1e-9).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        due.live = false;
        due.fn();
      }
      this.timers = this.timers.filter((x) => x.live);
      for (const tick of this.ticks) tick();
      this.engine.update(dt);
    }
  }

  // Runs until the condition holds (or the time runs out).
  until(cond: () => boolean, limit: number, dt = 0.05): void {
    for (let s = 0; s < limit && !cond(); s += dt) this.run(dt, dt);
  }
}

function idle(o: { delay?: number; canPlay?: boolean; reducedMotion?: boolean } = {}) {
  const w = new World(o.reducedMotion);
  const calls: string[] = [];
  const host = {
    play: o.canPlay ?? true,
    delay: o.delay ?? 1,
    canPlay: () => host.play,
    delayFn: () => host.delay,
    reducedMotion: !!o.reducedMotion,
  };
  const scheduler = new IdleScheduler(
    w.engine,
    {
      canPlay: host.canPlay,
      delay: () => host.delay,
      setStage: (on) => calls.push(`stage ${on}`),
      wake: () => calls.push("wake"),
      reducedMotion: host.reducedMotion,
    },
    { timers: w },
  );
  w.ticks.push(() => scheduler.tick());
  return { w, host, calls, scheduler };
}

describe("IdleScheduler", () => {
  test("never plays the same pool act twice in a row, and plays only pool acts", () => {
    const { w, scheduler } = idle();
    const played: string[] = [];
    for (let i = 0; i < 40; i++) {
      w.until(() => !!scheduler.current, 10);
      played.push(scheduler.current!.name);
      scheduler.touch();
      w.until(() => !scheduler.active, 5);
    }
    expect(played).toHaveLength(40);
    for (let i = 1; i < played.length; i++) expect(played[i]).not.toBe(played[i - 1]);
    expect(played.every((n) => (IDLE_POOL as readonly string[]).includes(n))).toBe(true);
    expect(new Set(played).size).toBeGreaterThan(5);
  });

  test("the first act starts no sooner than 1 s after start, even with an idle delay of 0", () => {
    const { w, calls, scheduler } = idle({ delay: 0 });
    w.run(0.95);
    expect(calls).toEqual([]);
    w.run(0.1);
    expect(calls).toEqual(["stage true"]);
    expect(scheduler.active).toBe(true);
    expect(scheduler.current).toBe(null);
    w.run(0.15);
    expect(scheduler.current).not.toBe(null);
    expect(w.engine.act).toBe(scheduler.current);
    expect(calls).toEqual(["stage true", "wake"]);
  });

  test("while it cannot play it tries again every 5 s; after 900 s away it sleeps deeply, and a touch ends that", () => {
    const { w, host, calls, scheduler } = idle({ delay: 60, canPlay: false });
    w.run(905);
    expect(scheduler.active).toBe(false);
    host.play = true;
    w.run(5.2);
    const act = scheduler.current as SleepAct;
    expect(act.name).toBe("sleep");
    expect(act.deep).toBe(true);
    w.run(20);
    // Settled into its still pose, the deep sleep asks for no frames; the touch wakes it and asks again.
    expect(scheduler.resting).toBe(true);
    expect(w.engine.moving).toBe(false);
    const before = calls.length;
    scheduler.touch();
    expect(act.broken).toBe(true);
    expect(scheduler.resting).toBe(false);
    expect(calls.slice(before)).toContain("wake");
    w.until(() => !scheduler.active, 5);
    w.run(61);
    expect(scheduler.current?.name).not.toBe(undefined);
    expect((scheduler.current as SleepAct).deep ?? false).toBe(false);
  });

  test("on a faster pace its waits shrink and the deep sleep comes sooner; the acts keep their time", () => {
    setIdlePace(60);
    try {
      const { w, scheduler } = idle({ delay: 60 });
      w.run(0.9);
      expect(scheduler.active).toBe(false);
      w.run(0.4);
      expect(scheduler.current).not.toBe(null);
      expect((scheduler.current as SleepAct).deep ?? false).toBe(false);
      // 900 s away on the schedule's clock are 15 s here: the deep sleep follows the act playing then.
      w.until(() => (scheduler.current as SleepAct | null)?.deep === true, 120);
      expect((scheduler.current as SleepAct).deep).toBe(true);
      expect(w.now - 1000).toBeGreaterThanOrEqual(15);
      expect(w.now - 1000).toBeLessThan(90);
    } finally {
      setIdlePace(1);
    }
  });

  test("with reduced motion it only ever plays sleep", () => {
    const { w, scheduler } = idle({ reducedMotion: true });
    const played = new Set<string>();
    for (let i = 0; i < 8; i++) {
      w.until(() => !!scheduler.current, 10);
      played.add(scheduler.current!.name);
      expect((scheduler.current as SleepAct).deep).toBe(false);
      scheduler.touch();
      w.until(() => !scheduler.active, 5);
    }
    expect([...played]).toEqual(["sleep"]);
  });

  test.each(["water", "notepad", "newspaper", "folders", "mouse"] as ActId[])("defer on the unbreakable %s answers false", (name) => {
    const { w, scheduler } = idle();
    scheduler.play(name);
    w.run(0.3);
    expect(scheduler.current?.name).toBe(name);
    expect(scheduler.defer(() => {})).toBe(false);
    expect(scheduler.current?.broken).toBe(false);
  });

  test("defer waits for a breakable act to wind down; with nothing playing it answers false", () => {
    const { w, scheduler } = idle({ delay: 100 });
    expect(scheduler.defer(() => {})).toBe(false);
    scheduler.play("envelope");
    w.run(0.5);
    let ran = 0;
    expect(scheduler.defer(() => ran++)).toBe(true);
    w.run(0.3);
    expect(ran).toBe(0);
    w.run(0.3);
    expect(ran).toBe(1);
    expect(w.engine.act).toBe(null);
  });

  test("an act that ran to its end is followed after a rest of 30 to 90 s; abort detaches at once with sparks", () => {
    const { w, calls, scheduler } = idle({ delay: 100 });
    scheduler.play("shake");
    w.run(0.3);
    w.until(() => !scheduler.active, 5);
    expect(calls.filter((c) => c.startsWith("stage"))).toEqual(["stage true", "stage false"]);
    const ended = w.now;
    w.until(() => scheduler.active, 120);
    expect(w.now - ended).toBeGreaterThanOrEqual(30);
    expect(w.now - ended).toBeLessThanOrEqual(90.1);
    w.run(0.3);
    const sparks = w.engine.particles.length;
    let ran = 0;
    scheduler.defer(() => ran++);
    scheduler.abort();
    expect(w.engine.act).toBe(null);
    expect(w.engine.particles.filter((p) => p.type === "spark").length).toBeGreaterThanOrEqual(3);
    expect(w.engine.particles.length).toBeGreaterThan(sparks);
    expect(ran).toBe(1);
    expect(scheduler.active).toBe(false);
  });

  test('play ("deep") plays an endless sleep', () => {
    const { w, scheduler } = idle();
    scheduler.play("deep");
    w.run(0.2);
    expect((scheduler.current as SleepAct).deep).toBe(true);
    expect(scheduler.playing).toBe("sleep");
  });
});

function work() {
  const w = new World();
  const stage: boolean[] = [];
  let free: (() => void) | null = null;
  const host = { hold: false };
  const driver = new WorkActDriver(w.engine, {
    whenFree: (fn) => (host.hold ? (free = fn) : fn()),
    setStage: (on) => stage.push(on),
    wake: () => {},
  });
  const task: WorkTask = { id: "t1", stepIndex: 0, steps: [] };
  let state = "working";
  w.ticks.push(() => driver.tick(task, state));
  return { w, driver, stage, task, host, setState: (s: string) => (state = s), release: () => free?.() };
}

describe("WorkActDriver", () => {
  test("types while the agent works and sets the mode, waiting state and light of each state", () => {
    const { w, driver, stage, setState } = work();
    w.run(0.1);
    const laptop = driver.laptop!;
    expect(w.engine.act).toBe(laptop);
    expect(stage).toEqual([true]);
    w.run(1.7);
    expect(driver.atKeys).toBe(true);
    for (const [state, mode, wait, glow] of [
      ["working", "typing", null, "#FACC15"],
      ["thinking", "thinking", null, "#A78BFA"],
      ["searching", "searching", null, "#6366F1"],
      ["approval", "waiting", "approval", "#F5A524"],
      ["question", "waiting", "question", "#FFFFFF"],
      ["ratelimit", "waiting", "ratelimit", "#F59E0B"],
    ] as const) {
      setState(state);
      w.run(0.1);
      expect([laptop.mode, laptop.wait, laptop.glow]).toEqual([mode, wait, glow]);
    }
  });

  test("waits for the mascot to be free before taking out the laptop", () => {
    const { w, driver, host, release } = work();
    host.hold = true;
    w.run(1);
    expect(driver.active).toBe(true);
    expect(driver.laptop).toBe(null);
    release();
    expect(driver.laptop).not.toBe(null);
  });

  test("finishes 3 s after the work stops, at once when finished or failed, and gives up the stage when done", () => {
    const idleCase = work();
    idleCase.w.run(2);
    idleCase.setState("idle");
    idleCase.w.run(2.9);
    expect(idleCase.driver.laptop!.finishing).toBe(false);
    idleCase.w.run(0.2);
    expect(idleCase.driver.laptop!.finishing).toBe(true);
    idleCase.w.until(() => !idleCase.driver.active, 6);
    expect(idleCase.w.engine.act).toBe(null);
    expect(idleCase.stage).toEqual([true, false]);

    for (const [state, wrapUp] of [
      ["finished", 2.9],
      ["error", 2.25],
    ] as const) {
      const c = work();
      c.w.run(2);
      c.setState(state);
      c.w.run(0.05);
      const laptop = c.driver.laptop!;
      expect(laptop.finishing).toBe(true);
      expect(laptop.length - laptop.t).toBeCloseTo(wrapUp, 1);
    }
  });

  test("a state without news for 120 s is stale and ends the act; a new step is news", () => {
    const { w, driver, task } = work();
    w.run(100);
    task.steps = ["read a file"];
    task.stepIndex = 0;
    w.run(100);
    expect(driver.laptop!.finishing).toBe(false);
    w.run(20.1);
    expect(driver.laptop!.finishing).toBe(true);
  });
});

function alarm(o: { speaks?: boolean } = {}) {
  const w = new World();
  const log: string[] = [];
  const clangs: [number, number, number][] = [];
  const spoken: [number, string][] = [];
  let laptop: LaptopAct | null = null;
  const driver = new AlarmActDriver(
    w.engine,
    {
      idleAbort: () => log.push("idleAbort"),
      workAct: () => laptop,
      shake: () => log.push(`shake ${w.now.toFixed(2)}`),
      speak: (text) => {
        spoken.push([w.now, text]);
        return o.speaks ?? true;
      },
      again: () => log.push(`again ${Math.round(w.now - 1000)}`),
      wake: () => {},
    },
    { clang: (strength = 1, pitch = 1) => clangs.push([w.now, strength, pitch]), sparkle: () => {} },
    { timers: w },
  );
  w.ticks.push(() => driver.tick());
  return { w, driver, log, clangs, spoken, setLaptop: (a: LaptopAct) => (laptop = a) };
}

describe("AlarmActDriver", () => {
  test("bangs the pot loudly for 20 s: a clang per hit, the strong one louder, the first of each burst shaking the island", () => {
    const { w, driver, log, clangs } = alarm({ speaks: false });
    driver.ring("Tea");
    expect(w.engine.act).toBeInstanceOf(PotAct);
    expect(log.slice(0, 2)).toEqual(["shake 1000.00", "idleAbort"]);
    w.run(30, 1 / 60);
    expect(clangs.length).toBeGreaterThan(20);
    expect(clangs.every(([t]) => t < 1020)).toBe(true);
    expect(clangs.slice(0, 7).map(([, s]) => s)).toEqual([0.9, 0.94, 0.98, 1.02, 1.06, 1.1, 1.5].map((v) => expect.closeTo(v, 9)));
    expect(clangs.every(([, , p]) => p >= 0.96 && p <= 1.04)).toBe(true);
    // Shakes: the ring, then the first hit of every loud burst.
    const bursts = new Set(clangs.map(([t]) => Math.floor((t - 1000 - 1.55 + 0.5) / 3.3))).size;
    expect(log.filter((l) => l.startsWith("shake")).length).toBe(1 + bursts);
  });

  test("repeats every 120 s at most 3 times, and is silent after the third window though it bangs on", () => {
    const { w, driver, log, clangs } = alarm({ speaks: false });
    driver.ring("Tea");
    const pot = driver.act!;
    let hits = 0;
    const onHit = pot.onHit!;
    pot.onHit = (...a) => {
      hits++;
      onHit(...a);
    };
    w.run(600, 0.05);
    expect(log.filter((l) => l.startsWith("again"))).toEqual(["again 120", "again 240", "again 360"]);
    const windows = [0, 120, 240, 360].map((s) => clangs.filter(([t]) => t >= 1000 + s && t < 1000 + s + 20).length);
    expect(windows.every((n) => n > 20)).toBe(true);
    expect(clangs.filter(([t]) => t >= 1380).length).toBe(0);
    const late = hits;
    w.run(30);
    expect(hits).toBeGreaterThan(late);
    expect(driver.active).toBe(true);
  });

  test("a second ring while the pot bangs only restarts the loud window and the repeats", () => {
    const { w, driver, log } = alarm({ speaks: false });
    driver.ring("Tea");
    const pot = driver.act;
    w.run(100);
    driver.ring("Tea again", "Evento");
    expect(driver.act).toBe(pot);
    expect(log.filter((l) => l === "idleAbort")).toHaveLength(1);
    expect(driver.loudUntil).toBeCloseTo((w.now + 20) * 1000, 0);
    w.run(400);
    expect(log.filter((l) => l.startsWith("again"))).toEqual(["again 220", "again 340", "again 460"]);
  });

  test('says "label: title" after the first burst and keeps the pot quiet 600 ms + 65 ms a character', () => {
    const { w, driver, clangs, spoken } = alarm();
    // Long enough for the quiet to reach into the next burst.
    driver.ring("Tea with the whole team in the garden", "Lembrete");
    w.run(12, 1 / 120);
    expect(spoken).toHaveLength(1);
    const [at, text] = spoken[0];
    expect(text).toBe("Lembrete: Tea with the whole team in the garden");
    expect(at - 1000).toBeCloseTo(1.55 + 1.5 + 0.2, 1);
    const quietEnd = at + (600 + 65 * text.length) / 1000;
    expect(quietEnd - 1000).toBeGreaterThan(1.55 + 3.3 + 0.5);
    expect(clangs.filter(([t]) => t > at && t < quietEnd)).toEqual([]);
    expect(clangs.filter(([t]) => t >= quietEnd).length).toBeGreaterThan(0);
  });

  test("an answer finishes the pot; when it is done the laptop comes back and the queued callbacks run", () => {
    const { w, driver, setLaptop } = alarm();
    const laptop = createAct("laptop", false, { now: w.engine.clock }) as LaptopAct;
    setLaptop(laptop);
    driver.ring("Tea");
    w.run(5);
    let ran = 0;
    driver.whenDone(() => ran++);
    driver.answer("done");
    expect(driver.act!.finishing).toBe(true);
    w.run(1);
    expect(ran).toBe(0);
    w.until(() => !driver.active, 5);
    expect(ran).toBe(1);
    expect(w.engine.act).toBe(laptop);
    driver.whenDone(() => ran++);
    expect(ran).toBe(2);
  });
});

function gift(o: { reducedMotion?: boolean; storage?: GiftStorage | null } = {}) {
  const w = new World(o.reducedMotion);
  let sparkles = 0;
  const store = new Map<string, string>();
  const storage: GiftStorage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) };
  const driver = new GiftActDriver(
    w.engine,
    { idleAbort: () => {}, workAct: () => null, wake: () => {} },
    { clang: () => {}, sparkle: () => sparkles++ },
    { storage: o.storage === undefined ? storage : o.storage },
  );
  w.ticks.push(() => driver.tick());
  return { w, driver, store, sparkles: () => sparkles };
}

describe("GiftActDriver", () => {
  test("unwraps in full the first time, with the sparkle on the pop, and short once seen", () => {
    const { w, driver, store, sparkles } = gift();
    driver.show("1.2.0");
    expect((w.engine.act as GiftAct).mode).toBe("full");
    expect(store.get(GIFT_SEEN_KEY)).toBe("1.2.0");
    w.run(4);
    expect(sparkles()).toBe(1);
    driver.show("1.2.0");
    expect((w.engine.act as GiftAct).mode).toBe("full");
    driver.answer("hide");
    w.until(() => !driver.active, 3);
    driver.show("1.2.0");
    expect((w.engine.act as GiftAct).mode).toBe("short");
    driver.answer("later");
    w.until(() => !driver.active, 4);
    driver.show("1.3.0");
    expect((w.engine.act as GiftAct).mode).toBe("full");
  });

  test("reduced motion shows the gift still; a storage that throws makes it count as not seen", () => {
    const still = gift({ reducedMotion: true });
    still.driver.show("2.0.0");
    expect((still.w.engine.act as GiftAct).mode).toBe("still");
    const throwing: GiftStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    const broken = gift({ storage: throwing });
    for (let i = 0; i < 2; i++) {
      expect(() => broken.driver.show("2.0.0")).not.toThrow();
      expect((broken.w.engine.act as GiftAct).mode).toBe("full");
      broken.driver.forget();
    }
  });

  test("progress and installing reach the act; when it is done it is dropped and the queued callbacks run", () => {
    const { w, driver } = gift();
    driver.show("3.0.0");
    const act = driver.act!;
    driver.progress(0.4);
    driver.installing();
    let ran = 0;
    driver.whenDone(() => ran++);
    expect(driver.holding).toBe(true);
    driver.answer("update");
    expect(driver.holding).toBe(false);
    w.until(() => !driver.active, 10);
    expect(act.done).toBe(true);
    expect(w.engine.act).toBe(null);
    expect(ran).toBe(1);
  });
});

function away(o: { reducedMotion?: boolean; geometry?: Partial<AwayGeometry> } = {}) {
  const w = new World(o.reducedMotion);
  const log: string[] = [];
  let laptop: IdleAct | null = null;
  const geometry: AwayGeometry = { rect: { x: 900, y: 0, w: 64, h: 52 }, bot: { x: 932, y: 26 }, botR: 15, screenW: 1920, screenH: 1080, edge: "top", ...o.geometry };
  const driver = new AwayActDriver(w.engine, {
    geometry: () => geometry,
    hide: () => log.push(`hide ${(w.now - 1000).toFixed(2)}`),
    reveal: () => log.push(`reveal ${(w.now - 1000).toFixed(2)}`),
    workAct: () => laptop,
    idleAbort: () => log.push("idleAbort"),
    wake: () => {},
  });
  w.ticks.push(() => driver.tick());
  return { w, driver, log, setLaptop: (a: IdleAct) => (laptop = a) };
}

describe("AwayActDriver", () => {
  test("leaves at its paced times: looks around, runs out, peeks back, drags the island off and hides it", () => {
    const { w, driver, log } = away();
    driver.leave();
    expect(w.engine.act?.constructor.name).toBe("AwayAct");
    const run = driver.run!;
    // Top edge: 26 px to the edge; the island's inner side 52 px + 8 out.
    expect([run.toEdge, run.islandOut, run.out, run.depth]).toEqual([26, 60, 26 + 2.6 * 15 + 10, 52 - 27]);
    const at = (e: number) => {
      w.run(e * 1.4 - (w.now - 1000), 0.01);
    };
    at(1.3);
    expect(driver.bot).toBe(0);
    at(1.85);
    expect(driver.bot).toBeCloseTo(run.out, 6);
    at(3.3);
    expect(driver.bot).toBeCloseTo(run.toEdge - run.depth, 6);
    expect(driver.island).toBe(0);
    at(4.0);
    expect(driver.island).toBeGreaterThan(0);
    expect(driver.tucked).toBeCloseTo(Math.min(1, driver.island / run.islandOut), 6);
    expect(log).toEqual(["idleAbort"]);
    at(4.21);
    expect(log).toEqual(["idleAbort", expect.stringMatching(/^hide 5\.8\d$/)]);
    expect(driver.active).toBe(false);
    expect(w.engine.act).toBe(null);
    expect(driver.tucked).toBe(1);
    w.run(0.45);
    expect(driver.tucked).toBe(0);
  });

  test("comes back: springs in, pulls the island in between 1.75 and 2.75 and ends at 3.5 (paced)", () => {
    const { w, driver, log } = away({ geometry: { edge: "bottom", rect: { x: 900, y: 1028, w: 64, h: 52 }, bot: { x: 932, y: 1054 } } });
    let ended = 0;
    driver.back();
    driver.whenDone(() => ended++);
    expect(log[0]).toBe("reveal 0.00");
    expect(driver.outward).toEqual({ x: 0, y: 1 });
    const islandOut = driver.run!.islandOut;
    expect(islandOut).toBe(1080 - 1028 + 8);
    w.run(1.7 * 1.4, 0.01);
    expect(driver.bot).toBe(0);
    expect(driver.island).toBe(islandOut);
    w.run(1.1 * 1.4, 0.01);
    expect(driver.island).toBe(0);
    expect(driver.active).toBe(true);
    w.run(0.75 * 1.4, 0.01);
    expect(driver.active).toBe(false);
    expect(ended).toBe(1);
  });

  test("with reduced motion it hides and reveals without an act; an expansion cancels a run", () => {
    const calm = away({ reducedMotion: true });
    calm.driver.leave();
    calm.driver.back();
    expect(calm.log).toEqual(["hide 0.00", "reveal 0.00"]);
    expect(calm.w.engine.act).toBe(null);
    expect(calm.driver.active).toBe(false);

    const { w, driver, setLaptop } = away();
    const laptop = createAct("laptop", false, { now: w.engine.clock });
    setLaptop(laptop);
    driver.leave();
    expect(w.engine.act).not.toBe(laptop);
    w.run(2.2);
    expect(driver.bot).toBeGreaterThan(0);
    driver.cancel();
    expect([driver.active, driver.bot, driver.island, driver.tucked]).toEqual([false, 0, 0, 0]);
    // The laptop comes back while the agent still works.
    expect(w.engine.act).toBe(laptop);
  });
});

describe("settings the drivers read", () => {
  test.each([
    [{}, { idleAnimations: true, idleDelay: 60, speaks: true, voiceName: "", hideFullscreen: true }],
    [
      { idleAnimations: false, idleDelay: 30, voiceReplies: true, soundEnabled: false, voiceName: "Maria", hideFullscreen: false },
      { idleAnimations: false, idleDelay: 30, speaks: false, voiceName: "Maria", hideFullscreen: false },
    ],
    [
      { idleDelay: -5, voiceReplies: false, hideFullscreen: null, voiceName: 3 },
      { idleAnimations: true, idleDelay: 60, speaks: false, voiceName: "", hideFullscreen: true },
    ],
  ])("%o reads as %o", (settings, expected) => {
    expect(actSettings(settings)).toEqual(expected);
  });
});
