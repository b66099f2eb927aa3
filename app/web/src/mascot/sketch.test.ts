import { describe, expect, test } from "vitest";
import { ManualClock, seededRandom } from "../../test/mascot-fixtures";
import { createAct, IDLE_POOL, type ActId } from "./acts/index";
import { MascotEngine } from "./engine";
import { RecordingCanvas } from "./recording_canvas";
import { FrameSketch } from "./sketch";

// The island's mascot: the 96 px layout drawn at the stage's 58 px.
const W = 248;
const H = 200;
const K = 58 / 96;
const STILL_PX = 0.5;

function rig(name: ActId | null, deep = false) {
  const clock = new ManualClock(100);
  const engine = new MascotEngine({ now: clock.now, random: seededRandom(7) });
  engine.sideOverhang = 44;
  engine.particleOverhang = 40;
  engine.setState("idle", true);
  const act = name ? createAct(name, deep, { now: clock.now, random: seededRandom(3) }) : null;
  if (act) engine.startAct(act);
  const step = (dt: number) => {
    clock.t += dt;
    engine.update(dt);
  };
  const sketch = (into = new FrameSketch()) => {
    into.reset(W, H + 40);
    into.setTransform(K, 0, 0, K, 0, 0);
    engine.draw(into.context, W, H);
    return into;
  };
  return { clock, engine, act, step, sketch };
}

describe("a frame taken down", () => {
  test.each([
    ["reading", 20],
    ["sleep", 8],
    ["paint", 30],
    ["laptop", 4],
    ["pot", 3],
  ] as const)("%s: played on a canvas, paints what drawing on it directly paints", (name, seconds) => {
    const r = rig(name);
    for (let i = 0; i < seconds * 30; i++) r.step(1 / 30);
    const direct = new RecordingCanvas();
    direct.setTransform(K, 0, 0, K, 0, 0);
    r.engine.draw(direct.context, W, H);
    const played = new RecordingCanvas();
    r.sketch().play(played.context);
    expect(played.paints.length).toBeGreaterThan(5);
    expect(JSON.stringify(played.paints)).toBe(JSON.stringify(direct.paints));
    expect(played.depth).toBe(0);
  });

  test("two takes of one frame are alike; a move, a colour or an alpha that shows is not", () => {
    const r = rig(null);
    const shown = r.sketch();
    expect(r.sketch().alike(shown, STILL_PX)).toBe(true);
    const cases: [string, (e: MascotEngine) => void, boolean][] = [
      // ox is in body radii: R is 48 × K ≈ 29 canvas pixels.
      ["a third of a pixel to the side", (e) => (e.ox = 0.33 / 29), true],
      ["a pixel to the side", (e) => (e.ox = 1 / 29), false],
      ["the body a shade darker than can be seen", (e) => (e.bodyColor = [0.5, 0.5, 0.5]), false],
      ["half blushing", (e) => (e.blush = 0.5), false],
    ];
    for (const [what, change, alike] of cases) {
      const e = rig(null);
      change(e.engine);
      expect(e.sketch().alike(shown, STILL_PX), what).toBe(alike);
    }
    const resized = r.sketch();
    resized.reset(W + 1, H + 40);
    r.engine.draw(resized.context, W, H);
    expect(resized.alike(shown, STILL_PX), "a canvas of another size").toBe(false);
  });

  test("colours and alphas a step apart that cannot be seen are alike", () => {
    const a = new FrameSketch();
    const b = new FrameSketch();
    for (const [s, fill, alpha] of [
      [a, "rgba(255,120,150,0.40)", 0.5],
      [b, "rgba(254,120,151,0.41)", 0.51],
    ] as const) {
      s.reset(10, 10);
      s.globalAlpha = alpha;
      s.fillStyle = fill;
      s.beginPath();
      s.arc(5, 5, 3, 0, Math.PI);
      s.fill();
    }
    expect(a.alike(b, STILL_PX)).toBe(true);
    b.reset(10, 10);
    b.fillStyle = "rgba(250,120,150,0.4)";
    b.beginPath();
    b.arc(5, 5, 3, 0, Math.PI);
    b.fill();
    expect(a.alike(b, STILL_PX)).toBe(false);
  });
});

// Frames an act paints a second over its whole run, ticked at its own rate, when
// a frame within half a pixel of the one on screen is not painted.
function paintsPerSecond(name: ActId): number {
  const r = rig(name);
  const act = r.act!;
  const dt = 1 / act.rate;
  const span = act.intro + act.length + 0.8;
  let shown = new FrameSketch();
  let next = new FrameSketch();
  let painted = 0;
  for (let t = 0; t < span; t += dt) {
    r.step(dt);
    r.sketch(next);
    if (!next.alike(shown, STILL_PX)) {
      painted++;
      [shown, next] = [next, shown];
    }
  }
  return painted / span;
}

describe("the idle acts' paints", () => {
  // Most frames painted a second over the whole act, ticked at its rate (15; sleep 12; juggle and game 24).
  const MOST: Record<(typeof IDLE_POOL)[number], number> = {
    cube: 8,
    sleep: 12,
    juggle: 24,
    phone: 12,
    game: 11,
    pizza: 10,
    bubbles: 10,
    reading: 11,
    paint: 12,
  };
  test.each(IDLE_POOL)("%s paints only the frames that move", (name) => {
    expect(paintsPerSecond(name)).toBeLessThanOrEqual(MOST[name]);
  });
});
