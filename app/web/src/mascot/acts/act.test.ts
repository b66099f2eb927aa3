import { describe, expect, test } from "vitest";
import { ManualClock, seededRandom } from "../../../test/mascot-fixtures";
import { activePalette } from "../../engine/theme";
import { MascotEngine } from "../engine";
import { RecordingCanvas } from "../recording_canvas";
import { IdleAct, type ActEnv } from "./act";
import { keyPath, PropMotion, type Key } from "./support";

class Probe extends IdleAct {
  atTwo = 0;
  breaks = 0;
  constructor(env: ActEnv, o: { intro: number; length: number; breakLength: number }) {
    super("probe", env);
    this.intro = o.intro;
    this.length = o.length;
    this.breakLength = o.breakLength;
  }
  // Asked for from both parts: a one-shot must keep to its own.
  perform(): void {
    this.at(2, () => this.atTwo++);
  }
  performBreak(): void {
    this.at(2, () => this.atTwo++);
  }
  onBreak(): void {
    this.breaks++;
  }
}

function rig(o: { intro?: number; length?: number; breakLength?: number } = {}) {
  const clock = new ManualClock(100);
  const engine = new MascotEngine({ now: clock.now, random: seededRandom(1) });
  engine.setState("idle", true);
  const act = new Probe({ now: clock.now, random: seededRandom(2) }, { intro: 2.3, length: 10, breakLength: 1.5, ...o });
  engine.startAct(act);
  const run = (seconds: number, dt = 1 / 60) => {
    for (let i = Math.round(seconds / dt); i > 0; i--) {
      clock.t += dt;
      engine.update(dt);
    }
  };
  return { clock, engine, act, run };
}

// Hand-ball paints: the fill gradient of an act's hand.
const handPaints = (c: RecordingCanvas) => c.painted(activePalette.bot.armTop, "fill").length;

describe("act timeline", () => {
  test.each([
    {
      edge: "an act interrupted during its intro is done 0.75 s later whatever its break length",
      check() {
        for (const breakLength of [0, 3]) {
          const { act, engine, run } = rig({ breakLength });
          run(1);
          expect(act.interrupt(engine)).toBe(0.75);
          expect(act.early).toBe(true);
          run(0.7);
          expect(act.done).toBe(false);
          run(0.1);
          expect(act.done).toBe(true);
          expect(act.breaks).toBe(0);
        }
      },
    },
    {
      edge: "a second interrupt returns the break time left and changes nothing",
      check() {
        const { act, engine, run } = rig({ breakLength: 1.5 });
        run(3);
        expect(act.interrupt(engine)).toBe(1.5);
        const brokeAt = act.brokeAt;
        run(0.5);
        expect(act.interrupt(engine)).toBeCloseTo(1, 6);
        expect(act.brokeAt).toBe(brokeAt);
        expect(act.breaks).toBe(1);
      },
    },
    {
      edge: "a break length of 0 is done on the frame it is broken, after onBreak",
      check() {
        const { act, engine, run } = rig({ breakLength: 0 });
        run(3);
        expect(act.interrupt(engine)).toBe(0);
        expect(act.breaks).toBe(1);
        expect(act.done).toBe(true);
      },
    },
    {
      edge: "a hand less than 0.55 out is drawn behind the body though not flagged",
      check() {
        const { act, engine, run } = rig({ intro: 0 });
        run(0.04);
        expect(act.outL).toBeGreaterThan(0.1);
        expect(act.outL).toBeLessThan(0.55);
        expect(act.behindL).toBe(false);
        const back = new RecordingCanvas();
        act.drawBack(back.context, 40);
        const front = new RecordingCanvas();
        act.drawFront(front.context, 40);
        expect(handPaints(back)).toBeGreaterThanOrEqual(1);
        expect(handPaints(front)).toBe(0);
        run(0.5);
        const later = new RecordingCanvas();
        act.drawFront(later.context, 40);
        expect(handPaints(later)).toBe(2);
        expect(engine.act).toBe(act);
      },
    },
    {
      edge: "at (2, fn) never fires when the act is broken before 2 s",
      check() {
        const broken = rig({ intro: 0 });
        broken.run(1.9);
        broken.act.interrupt(broken.engine);
        broken.run(3);
        expect(broken.act.atTwo).toBe(0);
        const whole = rig({ intro: 0 });
        whole.run(2.1);
        expect(whole.act.atTwo).toBe(1);
      },
    },
  ])("$edge", ({ check }) => check());

  test("the outro follows the main part, and an interrupt there returns only its rest", () => {
    const { act, engine, run } = rig({ intro: 0, length: 1 });
    run(1.2);
    expect(act.interrupt(engine)).toBeCloseTo(0.6, 6);
    expect(act.broken).toBe(false);
    run(0.5);
    expect(act.closing).toBe(true);
    expect(act.done).toBe(false);
    run(0.15);
    expect(act.done).toBe(true);
  });

  test("an unbreakable act ignores an interrupt", () => {
    const { act, engine, run } = rig({ intro: 0, length: 2 });
    act.unbreakable = true;
    run(0.5);
    expect(act.interrupt(engine)).toBeCloseTo(2.3, 6);
    expect(act.broken).toBe(false);
  });

  test("a change of eye blinks, and the shown eye switches at the blink's middle", () => {
    const { act, engine, run } = rig({ intro: 0 });
    run(0.2);
    expect(engine.actEye).toBe("pill");
    act.perform = () => act.eye("happy");
    run(2 / 60);
    expect(engine.actEye).toBe("pill");
    expect(engine.actBlink).toBeGreaterThan(0);
    run(0.06);
    expect(engine.actEye).toBe("happy");
    run(0.1);
    expect(engine.actBlink).toBe(0);
  });
});

describe("keyPath", () => {
  // x rises throughout (with a hold at 2 s); y turns at 2–3 s and 4 s; 5 s is an empty interval.
  const keys: Key[] = [
    [1, 0, 0],
    [2, 1, 2, true],
    [3, 3, 2],
    [4, 4, -1],
    [5, 6, 0],
    [5, 7, 1],
    [6, 8, 0],
  ];

  test("holds the first point before the first key and the last after the last", () => {
    expect(keyPath(0, keys)).toEqual({ x: 0, y: 0 });
    expect(keyPath(9, keys)).toEqual({ x: 8, y: 0 });
    expect(keyPath(3, keys)).toEqual({ x: 3, y: 2 });
    expect(keyPath(5, keys)).toEqual({ x: 7, y: 1 });
    expect(keyPath(0, [])).toEqual({ x: 0, y: 0 });
  });

  test("never overshoots between keys: rises, sign changes, a hold key and an empty interval", () => {
    for (let k = 0; k + 1 < keys.length; k++) {
      const [t0, x0, y0] = keys[k];
      const [t1, x1, y1] = keys[k + 1];
      for (let i = 0; i <= 50; i++) {
        // Up to just before the next key: an empty interval after it jumps there.
        const t = t0 + ((t1 - t0) * i) / 50 - (i === 50 ? 1e-9 : 0);
        const p = keyPath(t, keys);
        expect(Number.isFinite(p.x) && Number.isFinite(p.y)).toBe(true);
        if (t1 === t0) continue;
        expect(p.x).toBeGreaterThanOrEqual(Math.min(x0, x1) - 1e-6);
        expect(p.x).toBeLessThanOrEqual(Math.max(x0, x1) + 1e-6);
        expect(p.y).toBeGreaterThanOrEqual(Math.min(y0, y1) - 1e-6);
        expect(p.y).toBeLessThanOrEqual(Math.max(y0, y1) + 1e-6);
      }
    }
  });

  test("is flat at a hold key and where the slopes change sign, and not at a plain key", () => {
    const slope = (t: number, c: "x" | "y") => (keyPath(t + 1e-4, keys)[c] - keyPath(t - 1e-4, keys)[c]) / 2e-4;
    expect(slope(2, "x")).toBeCloseTo(0, 3);
    expect(slope(4, "y")).toBeCloseTo(0, 3);
    expect(slope(3, "x")).toBeGreaterThan(0.5);
  });
});

describe("PropMotion", () => {
  const drive = (m: PropMotion, speed: number, from: number, seconds: number, x0 = 0) => {
    let x = x0;
    for (let i = 1; i <= Math.round(seconds * 60); i++) {
      x += speed / 60;
      m.track(x, 0, from + i / 60);
    }
    return x;
  };

  test("stretches along the motion up to 0.18 and not at a crawl", () => {
    const m = new PropMotion();
    drive(m, 0.5, 0, 1);
    expect(m.stretch).toBe(0);
    drive(m, 200, 1, 1);
    expect(m.speed).toBeGreaterThan(100);
    expect(m.stretch).toBe(0.18);
  });

  test("a sudden stop wobbles the jelly, clamped to 0.12, and a pause of over 0.25 s resets the motion", () => {
    const m = new PropMotion();
    const x = drive(m, 60, 0, 1);
    let peak = 0;
    let wobble = 0;
    for (let i = 1; i <= 30; i++) {
      m.track(x, 0, 1 + i / 60);
      peak = Math.max(peak, Math.abs(m.jelly.value));
      wobble = Math.max(wobble, Math.abs(m.wobble));
    }
    expect(peak).toBeGreaterThan(0.12);
    expect(wobble).toBe(0.12);
    m.track(x + 5, 0, 3);
    expect(m.speed).toBe(0);
    expect(m.wobble).toBe(0);
  });
});
