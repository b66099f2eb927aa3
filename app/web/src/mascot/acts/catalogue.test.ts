import { describe, expect, test } from "vitest";
import { ManualClock, seededRandom } from "../../../test/mascot-fixtures";
import { MascotEngine } from "../engine";
import { RecordingCanvas, type Paint } from "../recording_canvas";
import type { IdleAct } from "./act";
import { applyMove, cubePlan, isSolved, solvedCube } from "./cube";
import { ACT_IDS, createAct, fileKind, GiftAct, IDLE_POOL, LaptopAct, PotAct, POT_HITS, PrinterAct, timeOfDayAct, WaterAct, type ActId } from "./index";

const W = 248;
const H = 240;

function rig(name: ActId, deep = false, reducedMotion = false) {
  const clock = new ManualClock(100);
  const engine = new MascotEngine({ now: clock.now, random: seededRandom(7) });
  engine.sideOverhang = 44;
  engine.particleOverhang = 40;
  engine.reducedMotion = reducedMotion;
  engine.setState("idle", true);
  const act = createAct(name, deep, { now: clock.now, random: seededRandom(3) });
  engine.startAct(act);
  // Steps frames; `draw` paints each on a fresh recording canvas and hands it over.
  const run = (seconds: number, dt = 1 / 30, draw?: (c: RecordingCanvas) => void) => {
    for (let i = Math.round(seconds / dt); i > 0; i--) {
      clock.t += dt;
      engine.update(dt);
      if (draw) {
        const c = new RecordingCanvas();
        engine.draw(c.context, W, H - 40);
        draw(c);
      }
    }
  };
  return { clock, engine, act, run };
}

function finiteDrawing(c: RecordingCanvas): void {
  const bad = (p: Paint) =>
    ![p.alpha, p.lineWidth, ...p.radii, ...p.points.flat(), ...(typeof p.style === "string" ? [] : p.style.args)].every(Number.isFinite) ||
    (typeof p.style !== "string" && !p.style.stops.every(([o]) => Number.isFinite(o)));
  const broken = c.paints.filter(bad);
  if (broken.length) throw new Error(`a paint with a number that is not finite: ${JSON.stringify(broken[0]).slice(0, 300)}`);
  if (c.depth !== 0) throw new Error("save and restore do not pair");
}

// [intro, length, break, flags]
const CATALOGUE: Record<ActId, [number, number, number, string]> = {
  cube: [2.3, 62, 2.75, ""],
  sleep: [2.3, 60.6, 1.45, ""],
  juggle: [2.3, 33.47, 1.95, ""],
  phone: [2.3, 60.3, 1.35, ""],
  game: [2.3, 60, 1.3, ""],
  pizza: [2.3, 60.4, 2.45, ""],
  bubbles: [2.3, 59.4, 1.4, ""],
  reading: [2.3, 59.2, 1.5, ""],
  paint: [2.3, 59.2, 1.5, ""],
  laptop: [0, Infinity, 0, "HU"],
  printer: [0, Infinity, 0, ""],
  plane: [0, Infinity, 0, ""],
  envelope: [0, 2.5, 0.45, ""],
  pot: [0, Infinity, 0, "H"],
  water: [0, 10.1, 0.35, "B"],
  waterCheer: [0, 10.1, 0.35, "B"],
  notepad: [0, 3.55, 0.35, "B"],
  newspaper: [0, 4.1, 0.35, "B"],
  gift: [0, Infinity, 0, "HB"],
  away: [0, 5.88, 0, "HB"],
  bulb: [0, 21.65, 0.35, ""],
  learn: [0, 1.45, 0.35, ""],
  coffee: [0, 2.5, 0.35, ""],
  stretch: [0, 2.5, 0.35, ""],
  yawn: [0, 2.6, 0.35, ""],
  waphone: [0, 2.6, 0.35, ""],
  urgent: [0, 2.6, 0.35, ""],
  urgentpeek: [0, 1.2, 0.25, ""],
  urgentmail: [0, 2.6, 0.35, ""],
  tuck: [0, 1.6, 0.15, ""],
  folders: [0, Infinity, 0.35, "HUB"],
  pcdone: [0, 1.9, 0.3, ""],
  watch: [0, 2.2, 0.3, ""],
  confetti: [0, 2.1, 0.3, ""],
  tomatoes: [0, 2.1, 0.3, ""],
  bora: [0, 1.8, 0.3, ""],
  ponder: [0, 16, 0.35, ""],
  mouse: [0, Infinity, 0.35, "HB"],
  cover: [0, Infinity, 0.35, "H"],
  shake: [0, 0.9, 0.2, ""],
};

// How an endless act is brought to its end, and the act time before which it cannot be.
const ENDINGS: Partial<Record<ActId, [(a: IdleAct) => void, number]>> = {
  laptop: [(a) => (a as LaptopAct).finish("done"), 1.6],
  pot: [(a) => (a as PotAct).finish("later"), 1],
  gift: [(a) => (a as GiftAct).finish("update"), 4.9],
  folders: [(a) => (a as unknown as { finish(): void }).finish(), 0],
  mouse: [(a) => (a as unknown as { finish(): void }).finish(), 0],
  printer: [(a) => ((a as PrinterAct).scene = { ...(a as PrinterAct).view, leave: 0 }), 0],
};

describe("the catalogue", () => {
  test("has the forty ids, and the pool in its order", () => {
    expect(ACT_IDS).toHaveLength(40);
    expect(new Set(ACT_IDS).size).toBe(40);
    expect(IDLE_POOL).toEqual(["cube", "sleep", "juggle", "phone", "game", "pizza", "bubbles", "reading", "paint"]);
    expect(() => createAct("nope" as ActId)).toThrow();
  });

  // A frame costs about the same whatever moves in it: the pool's slow play ticks at 15, the sleep at 12, quick motion at 24.
  test("the pool's acts tick at 15 frames a second, the sleep at 12, the juggle and the game at 24", () => {
    const rates = Object.fromEntries(IDLE_POOL.map((name) => [name, createAct(name).rate]));
    expect(rates).toEqual({ cube: 15, sleep: 12, juggle: 24, phone: 15, game: 24, pizza: 15, bubbles: 15, reading: 15, paint: 15 });
  });

  test.each(ACT_IDS)("%s: its timing and flags, and it plays to its end drawing only finite numbers", (name) => {
    const [intro, length, breakLength, flags] = CATALOGUE[name];
    const { act, run } = rig(name);
    expect([act.name, act.intro, act.length, act.breakLength]).toEqual([name, intro, length, breakLength]);
    expect([act.hidesDots, act.upright, act.unbreakable]).toEqual([flags.includes("H"), flags.includes("U"), flags.includes("B")]);
    const ending = ENDINGS[name];
    if (ending) {
      // Asked to end at once, an endless act still finishes taking out its props.
      run(0.2, 1 / 30, finiteDrawing);
      ending[0](act);
      run(Math.max(0, ending[1] - act.t - 0.05), 1 / 30, finiteDrawing);
      expect(act.done).toBe(false);
    }
    if (length === Infinity && !ending) {
      run(2, 1 / 30, finiteDrawing);
      expect(act.done).toBe(false);
      act.interrupt(act.eng!);
    }
    const cap = act.intro + (Number.isFinite(act.length) ? act.length : 30) + 3;
    for (let s = 0; s < cap && !act.done; s += 1) run(1, 1 / 30, finiteDrawing);
    expect(act.done).toBe(true);
  });

  test.each(ACT_IDS)("%s: interrupted at a few times, it winds down drawing only finite numbers", (name) => {
    for (const at of [0.6, 3.1, 24]) {
      const { act, engine, run } = rig(name);
      const whole = act.intro + act.length;
      if (at >= whole) continue;
      run(at, 1 / 30, finiteDrawing);
      const left = act.interrupt(engine);
      if (act.unbreakable) {
        expect(act.broken).toBe(false);
        continue;
      }
      expect(act.broken).toBe(true);
      expect(left).toBe(act.t < 0 ? 0.75 : act.breakLength);
      run(left + 0.1, 1 / 30, finiteDrawing);
      expect(act.done).toBe(true);
    }
  });
});

describe("acts with something of their own", () => {
  test('"confetti" and "tomatoes" differ only in their colours', () => {
    const frames = (name: ActId) => {
      const { run } = rig(name);
      const out: Paint[][] = [];
      run(1.9, 1 / 30, (c) => out.push(c.paints));
      return out;
    };
    const a = frames("confetti");
    const b = frames("tomatoes");
    expect(b.length).toBe(a.length);
    let recoloured = 0;
    a.forEach((frame, i) => {
      expect(b[i].length).toBe(frame.length);
      frame.forEach((p, j) => {
        const q = b[i][j];
        expect({ ...q, style: null }).toEqual({ ...p, style: null });
        if (q.style !== p.style) recoloured++;
      });
    });
    expect(recoloured).toBeGreaterThan(100);
  });

  test("reduced motion: the confetti throws no bits", () => {
    const count = (reduced: boolean) => {
      const { run } = rig("confetti", false, reduced);
      let bits = 0;
      run(1, 1 / 30, (c) => (bits += c.painted("#8B5CF6", "fill").length));
      return bits;
    };
    expect(count(false)).toBeGreaterThan(0);
    expect(count(true)).toBe(0);
  });

  test("water answered before 0.45 s still shows the bottle taken out before putting it away", () => {
    const { act, run } = rig("water");
    (act as WaterAct).finish();
    // The "ah" and the putting away follow the take-out.
    expect(act.length).toBeGreaterThanOrEqual(WaterAct.TAKE_OUT + 0.9);
    let bottle = false;
    run(0.5, 1 / 60, (c) => {
      if (act.t >= 0.44 && c.painted("#2563EB", "fill").length > 0) bottle = true;
    });
    expect((act as WaterAct).bottleScale(0.45)).toBeGreaterThan(0.95);
    expect(bottle).toBe(true);
    run(act.length + 1);
    expect(act.done).toBe(true);
  });

  test("water calls its gulp hook every 0.9 s from 1.02 s until answered", () => {
    const gulps: number[] = [];
    const { act, run } = rig("water");
    WaterAct.onGulp = () => gulps.push(act.t);
    try {
      run(3.5, 1 / 120);
      (act as WaterAct).finish();
      run(3, 1 / 120);
    } finally {
      WaterAct.onGulp = null;
    }
    expect(gulps).toHaveLength(3);
    gulps.forEach((t, i) => expect(Math.abs(t - (1.02 + 0.9 * i))).toBeLessThan(0.01));
  });

  test("deep sleep never ends and has no wake-up stretch; a normal sleep stretches at its end", () => {
    const deep = rig("sleep", true);
    let handsOut = 0;
    for (let i = 0; i < 20000; i++) {
      deep.run(0.05, 0.05);
      handsOut = Math.max(handsOut, deep.act.outR, deep.act.outL);
    }
    expect(deep.act.t).toBeGreaterThan(990);
    expect(deep.act.done).toBe(false);
    // Long before that it holds still: no breath, no Zs, nothing for the engine to move.
    expect(deep.act.resting).toBe(true);
    expect(deep.engine.tgSy).toBe(1);
    expect(deep.engine.particles).toHaveLength(0);
    expect(deep.engine.moving).toBe(false);
    expect(handsOut).toBe(0);
    expect(deep.engine.actEye).toBe("closed");
    const light = rig("sleep");
    light.run(2.3 + 20, 0.05);
    expect(light.act.resting).toBe(false);
    light.run(38.5, 0.05);
    expect(light.act.outR).toBeGreaterThan(0.9);
  });

  test("the pot hits seven times a burst, the last one strong, and pauses 0.2 s after each burst", () => {
    const hits: [number, number, number, boolean][] = [];
    const pauses: [number, number][] = [];
    const { act, run } = rig("pot");
    const pot = act as PotAct;
    pot.onHit = (burst, index, strong) => hits.push([act.t, burst, index, strong]);
    pot.onPause = (burst) => pauses.push([act.t, burst]);
    run(1.55 + 3.3 + 1.8, 1 / 240);
    const first = hits.filter(([, b]) => b === 0);
    expect(first.map(([, , i]) => i)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    first.forEach(([t, , i]) => expect(t).toBeCloseTo(1.55 + POT_HITS[i], 2));
    expect(hits.filter(([, , , strong]) => strong).map(([, b, i]) => [b, i])).toEqual([
      [0, 6],
      [1, 6],
    ]);
    expect(hits.filter(([, b]) => b === 1)[0][0]).toBeCloseTo(1.55 + 3.3, 2);
    expect(pauses.map(([, b]) => b)).toEqual([0, 1]);
    pauses.forEach(([t, b]) => expect(t).toBeCloseTo(1.55 + 3.3 * b + 1.5 + 0.2, 2));
    // Once finished, it bangs no more.
    pot.finish("done");
    const before = hits.length;
    run(3);
    expect(hits.length).toBe(before);
  });

  test("the cube's plan solves the scramble on the catalogue's beats", () => {
    const { scramble, moves } = cubePlan(seededRandom(9));
    expect(scramble).toHaveLength(22);
    const cube = solvedCube();
    for (const m of scramble) applyMove(cube, m);
    expect(isSolved(cube)).toBe(false);
    for (const m of moves) applyMove(cube, m.move);
    expect(isSolved(cube)).toBe(true);
    const within = (a: number, b: number) => moves.filter((m) => m.at >= a && m.at + m.dur <= b + 1e-9);
    expect([within(2, 33).length, within(38.8, 40).length, within(42, 49.4).length, within(50, 56.9).length]).toEqual([12, 2, 4, 8]);
    expect(within(2, 33).filter((m) => m.slip)).toHaveLength(2);
    expect(within(50, 56.9).every((m) => m.dur === 0.22)).toBe(true);
  });

  test("the gift's lid pops once at 3.6 s in the full unwrap; the finish never cuts the opening by more than 0.4 s", () => {
    let pops = 0;
    const clock = new ManualClock(100);
    const engine = new MascotEngine({ now: clock.now, random: seededRandom(7) });
    const gift = new GiftAct("1.2.3", "full", { now: clock.now });
    gift.onPop = () => pops++;
    engine.startAct(gift);
    const step = (s: number) => {
      for (let i = Math.round(s * 60); i > 0; i--) {
        clock.t += 1 / 60;
        engine.update(1 / 60);
      }
    };
    step(1);
    gift.finish("later");
    expect(gift.length).toBeCloseTo(5.3 - 0.4 + 1.9, 6);
    step(3);
    expect(pops).toBe(1);
    expect(new GiftAct("1", "short").end).toBe(1.7);
    expect(new GiftAct("1", "still").end).toBe(0.5);
  });

  test("the laptop's hands are at the keys once it has taken the keyboard out, until it finishes", () => {
    const { act, run } = rig("laptop");
    const laptop = act as LaptopAct;
    run(1.5);
    expect(laptop.atKeys).toBe(false);
    run(0.2);
    expect(laptop.atKeys).toBe(true);
    laptop.finish("error");
    expect(laptop.atKeys).toBe(false);
    expect(laptop.length).toBeCloseTo(act.t + 2.25, 6);
    const early = rig("laptop");
    early.run(0.5);
    (early.act as LaptopAct).finish("done");
    expect(early.act.length).toBeCloseTo(LaptopAct.TAKE_OUT + 2.9, 6);
  });

  test.each([
    ["photo.PNG", "image"],
    ["a.b.tsx", "code"],
    ["notes.ipynb", "code"],
    ["budget.xlsx", "grid"],
    ["README", "text"],
    ["letter.pdf", "text"],
    ["archive.tar.gz", "text"],
  ])("the printer prints %s as %s", (file, kind) => {
    expect(fileKind(file)).toBe(kind);
  });

  test.each([
    [4, "yawn"],
    [5, "coffee"],
    [11, "coffee"],
    [12, "stretch"],
    [17, "stretch"],
    [18, "yawn"],
  ])("at %s h the daily summary plays %s", (hour, act) => {
    expect(timeOfDayAct(hour)).toBe(act);
  });
});
