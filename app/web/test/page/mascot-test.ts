// The mascot test page: fixed poses drawn for the golden images, and one live
// mascot for the frame-time benchmark.
import "@fontsource/poppins/700.css";
import "@fontsource/poppins/900.css";
import { apply_theme, type ThemeId } from "../../src/engine/theme";
import { clamp } from "../../src/engine/spring";
import {
  createAct,
  drawStateGlow,
  GiftAct,
  isActId,
  LaptopAct,
  MascotEngine,
  MouseAct,
  PlaneAct,
  potHitTime,
  PrinterAct,
  STATE_GLOW,
  type ActId,
  type IdleAct,
  type MascotState,
  type PlaneScene,
  type PrinterScene,
} from "../../src/mascot";
import { ManualClock, runFrames, seededRandom } from "../mascot-fixtures";

const W = 240;
const H = 220;
const canvas = document.getElementById("stage") as HTMLCanvasElement;
const ctx = canvas.getContext("2d")!;

function size(w: number, h: number, scale: number): void {
  canvas.width = w * scale;
  canvas.height = h * scale;
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
}

type Go = (seconds: number) => void;
interface Pose {
  theme: ThemeId;
  glow?: MascotState;
  setup(e: MascotEngine, go: Go): void;
}

const POSES: Record<string, Pose> = {
  "idle-claude": {
    theme: "claude",
    setup(e, go) {
      e.lookX = 0.45;
      e.lookY = 0.25;
      go(1.5);
    },
  },
  "approval-light": {
    theme: "light",
    glow: "approval",
    setup(e, go) {
      e.lookX = -0.9;
      e.setState("approval");
      go(1.2);
    },
  },
  "morph-dark": {
    theme: "dark",
    setup(e, go) {
      e.setState("working");
      go(0.5);
      e.animateMorph(1);
      e.slotHTarget = 0.2;
      go(1);
    },
  },
  "greet-love": {
    theme: "claude",
    setup(e, go) {
      e.setHeadphones(true);
      go(1.3);
      e.setGroove(true);
      e.greet();
      go(0.7);
      e.triggerEmote("love", 1.8);
      go(0.45);
    },
  },
  rage: {
    theme: "claude",
    setup(e, go) {
      e.setState("error");
      go(0.6);
      e.enrage();
      go(0.5);
    },
  },
};

function pose(name: string): void {
  const p = POSES[name];
  if (!p) throw new Error(`no pose ${name}`);
  apply_theme(p.theme, null);
  const clock = new ManualClock(100);
  const e = new MascotEngine({ now: clock.now, random: seededRandom(7) });
  e.particleOverhang = 40;
  e.setState("idle", true);
  e.nextBlink = Infinity;
  p.setup(e, (s) => runFrames(e, clock, s));
  size(W, H, 1);
  ctx.clearRect(0, 0, W, H);
  if (p.glow) drawStateGlow(ctx, W / 2, H / 2 + 20, 0.6 * W, p.glow);
  e.draw(ctx, W, H);
}

function pixels(source: CanvasImageSource): Uint8ClampedArray {
  const c = document.createElement("canvas");
  c.width = canvas.width;
  c.height = canvas.height;
  const x = c.getContext("2d")!;
  x.drawImage(source, 0, 0);
  return x.getImageData(0, 0, c.width, c.height).data;
}

// Pixels whose largest channel difference from the image exceeds `threshold`.
async function compare(url: string, threshold: number): Promise<{ differing: number; total: number; sameSize: boolean }> {
  const img = new Image();
  img.src = url;
  await img.decode();
  const total = canvas.width * canvas.height;
  if (img.naturalWidth !== canvas.width || img.naturalHeight !== canvas.height) return { differing: total, total, sameSize: false };
  const a = pixels(canvas);
  const b = pixels(img);
  let differing = 0;
  for (let i = 0; i < a.length; i += 4) {
    const d = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]), Math.abs(a[i + 3] - b[i + 3]));
    if (d > threshold) differing++;
  }
  return { differing, total, sameSize: true };
}

// The benchmark's script: something new every 0.6 s.
const SCRIPT: ((e: MascotEngine) => void)[] = [
  (e) => e.setState("working"),
  (e) => e.triggerEmote("love"),
  (e) => e.setState("thinking"),
  (e) => e.greet(),
  (e) => e.setState("searching"),
  (e) => e.setHeadphones(true),
  (e) => e.setGroove(true),
  (e) => e.setState("approval"),
  (e) => e.triggerEmote("proud"),
  (e) => e.setState("question"),
  (e) => e.slap(),
  (e) => e.setState("error"),
  (e) => e.enrage(),
  (e) => e.calm(),
  (e) => e.setState("finished"),
  (e) => {
    e.setGroove(false);
    e.setHeadphones(false);
  },
  (e) => e.setState("ratelimit"),
  (e) => e.triggerEmote("yawn"),
  (e) => e.setState("sleeping"),
  (e) => e.animateMorph(1),
  (e) => (e.slotHTarget = 0.2),
  (e) => {
    e.slotHTarget = 0;
    e.animateMorph(0);
  },
  (e) => e.setState("focus"),
  (e) => e.setState("idle"),
];

interface BenchResult {
  intervals: number[];
  work: number[];
}

// The island's largest mascot (96 px across): its canvas, overhangs and drawing size.
const BENCH_DIAMETER = 96;
const BENCH_W = BENCH_DIAMETER / 0.6 + 88;
const BENCH_H = BENCH_DIAMETER / 0.6 + 80;

// One live mascot drawn on every animation frame for `seconds`.
function bench(seconds: number): Promise<BenchResult> {
  size(BENCH_W, BENCH_H, Math.min(2, devicePixelRatio));
  const e = new MascotEngine();
  e.sideOverhang = 44;
  e.particleOverhang = 40;
  e.setState("idle", true);
  // One frame before the clock starts, as a page's first frame.
  e.draw(ctx, BENCH_W, BENCH_H - 40);
  performance.mark("bench-start");
  const intervals: number[] = [];
  const work: number[] = [];
  return new Promise((resolve) => {
    let start = -1;
    let last = -1;
    let step = 0;
    const frame = (ts: number) => {
      if (start < 0) start = last = ts;
      const elapsed = (ts - start) / 1000;
      if (elapsed >= seconds) {
        resolve({ intervals, work });
        return;
      }
      if (ts > last) intervals.push(ts - last);
      const dt = Math.min(0.05, Math.max(0, (ts - last) / 1000));
      last = ts;
      while (step < Math.floor(elapsed / 0.6)) SCRIPT[step++ % SCRIPT.length](e);
      const t0 = performance.now();
      e.lookX = Math.tanh(Math.sin(ts / 900) * 1.5);
      e.lookY = Math.tanh(Math.cos(ts / 1300));
      e.update(dt);
      ctx.clearRect(0, 0, BENCH_W, BENCH_H);
      e.draw(ctx, BENCH_W, BENCH_H - 40);
      work.push(performance.now() - t0);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}


// ---- acts: any act at a given act time, on the island's largest stage

// The island's largest mascot (96 px across): its canvas, overhangs and drawing size.
const STAGE_DIAMETER = 96;
const STAGE_W = STAGE_DIAMETER / 0.6 + 88;
const STAGE_H = STAGE_DIAMETER / 0.6 + 80;

export interface ActOptions {
  theme?: ThemeId;
  deep?: boolean;
  seed?: number;
  state?: MascotState;
  // Gift: the version and the mode.
  version?: string;
  mode?: "full" | "short" | "still";
  reducedMotion?: boolean;
  // The scripted scenes of the printer and the plane.
  printer?: "drag" | "print" | "jam";
  plane?: PlaneScene["phase"];
}

// A printer scene at the act's time: a file dragged in, dropped at 0.6 s and printed by 3.2 s.
function printerScene(t: number, story: ActOptions["printer"], calm: boolean): PrinterScene {
  const dropAt = story === "drag" ? null : 0.6;
  return {
    t,
    drop: dropAt !== null && t >= dropAt ? dropAt : null,
    flyEnd: 1.1,
    progStart: 1.2,
    progEnd: 3.2,
    progress: clamp((t - 1.2) / 2),
    cursor: dropAt === null || t < dropAt ? { x: 0.4 + 0.5 * Math.sin(t), y: -1.3 } : null,
    leave: -1,
    jam: story === "jam" && t >= 1.6 ? t - 1.6 : -1,
    kind: "code",
    calm,
  };
}

function planeScene(t: number, phase: PlaneScene["phase"], calm: boolean): PlaneScene {
  const sending = phase === "sending" || phase === "sent" || phase === "failed";
  return { phase, t, sinceSend: sending ? t : 0, card: { x: -2.3, y: -0.1 }, exitX: 3.2, calm };
}

interface Rig {
  engine: MascotEngine;
  act: IdleAct;
  clock: ManualClock;
  // Sets the act's scene for this frame, if it has one.
  scene(): void;
}

function rig(name: ActId, o: ActOptions): Rig {
  apply_theme(o.theme ?? "claude", null);
  const clock = new ManualClock(100);
  const engine = new MascotEngine({ now: clock.now, random: seededRandom(7) });
  engine.sideOverhang = 44;
  engine.particleOverhang = 40;
  engine.reducedMotion = !!o.reducedMotion;
  engine.setState(o.state ?? "idle", true);
  engine.nextBlink = Infinity;
  const env = { now: clock.now, random: seededRandom(o.seed ?? 3) };
  const act = name === "gift" ? new GiftAct(o.version ?? "1.0.34", o.mode ?? "full", env) : createAct(name, !!o.deep, env);
  if (act instanceof LaptopAct) act.glow = STATE_GLOW[o.state ?? "working"] ?? STATE_GLOW.working;
  engine.startAct(act);
  const scene = () => {
    if (act instanceof PrinterAct) act.scene = printerScene(act.t, o.printer ?? "print", engine.reducedMotion);
    if (act instanceof PlaneAct) act.scene = planeScene(act.t, o.plane ?? "holding", engine.reducedMotion);
  };
  return { engine, act, clock, scene };
}

// Draws `name` at act time `at` (seconds after its look-around).
function act(name: string, at: number, o: ActOptions = {}): void {
  if (!isActId(name)) throw new Error(`no act ${name}`);
  const r = rig(name, o);
  const dt = 1 / 60;
  while (r.act.t < at && !r.act.done) {
    r.clock.t += dt;
    r.scene();
    r.engine.update(dt);
  }
  size(STAGE_W, STAGE_H, 1);
  ctx.clearRect(0, 0, STAGE_W, STAGE_H);
  if (o.state && o.state !== "idle") drawStateGlow(ctx, STAGE_W / 2, STAGE_H / 2 + 20, 0.6 * (STAGE_W - 88), o.state);
  r.engine.draw(ctx, STAGE_W, STAGE_H - 40);
}

// The acts' golden poses: a representative set.
const ACT_POSES: Record<string, [ActId, number, ActOptions]> = {
  "cube-solving": ["cube", 44.3, {}],
  "pizza-bite": ["pizza", 15.9, {}],
  "sleep-deep": ["sleep", 14.5, { deep: true, theme: "dark" }],
  "laptop-typing": ["laptop", 3.2, { state: "working", theme: "light" }],
  "pot-strong": ["pot", potHitTime(6) + 0.04, {}],
  "gift-pop": ["gift", 3.85, { theme: "dark" }],
  "printer-page": ["printer", 2.6, {}],
  "plane-holding": ["plane", 1.2, { plane: "holding" }],
  "away-peek": ["away", 3.36 * 1.4, {}],
  confetti: ["confetti", 0.8, {}],
};

function actPose(name: string): void {
  const p = ACT_POSES[name];
  if (!p) throw new Error(`no act pose ${name}`);
  act(p[0], p[1], p[2]);
}

// ---- the acts' benchmark: one live act after another at the island's largest size

export interface ActBench extends BenchResult {
  name: string;
}

// Where each benchmarked act starts (act time) and how it is driven.
const BENCH_ACTS: Record<string, [ActId, number, ActOptions]> = {
  cube: ["cube", 49.5, {}],
  pizza: ["pizza", 14, {}],
  paint: ["paint", 38.5, {}],
  phone: ["phone", 38.5, {}],
  confetti: ["confetti", -0.5, {}],
  printer: ["printer", -0.5, { printer: "print" }],
  plane: ["plane", -0.5, { plane: "sending" }],
  laptop: ["laptop", 1, {}],
  pot: ["pot", 1, {}],
  gift: ["gift", 2, {}],
  juggle: ["juggle", 9, {}],
  bubbles: ["bubbles", 37.5, {}],
};

function benchAct(name: string, seconds: number): Promise<ActBench> {
  const entry = BENCH_ACTS[name];
  if (!entry) throw new Error(`no benchmarked act ${name}`);
  const [id, from, o] = entry;
  apply_theme(o.theme ?? "claude", null);
  size(STAGE_W, STAGE_H, Math.min(2, devicePixelRatio));
  const e = new MascotEngine();
  e.sideOverhang = 44;
  e.particleOverhang = 40;
  e.setState("idle", true);
  let a: IdleAct | null = null;
  const begin = () => {
    // The act's clock runs ahead by its look-around and `from`, so that it starts at act time `from`.
    let ahead = 0;
    const now = () => performance.now() / 1000 + ahead;
    const env = { now, random: seededRandom(3) };
    a = id === "gift" ? new GiftAct("1.0.34", "full", env) : createAct(id, false, env);
    ahead = a.intro + from;
    e.startAct(a);
  };
  begin();
  e.draw(ctx, STAGE_W, STAGE_H - 40);
  performance.mark(`act-${name}-start`);
  const intervals: number[] = [];
  const work: number[] = [];
  return new Promise((resolve) => {
    let start = -1;
    let last = -1;
    const frame = (ts: number) => {
      if (start < 0) start = last = ts;
      if ((ts - start) / 1000 >= seconds) {
        performance.mark(`act-${name}-end`);
        resolve({ name, intervals, work });
        return;
      }
      if (ts > last) intervals.push(ts - last);
      const dt = Math.min(0.05, Math.max(0, (ts - last) / 1000));
      last = ts;
      const t0 = performance.now();
      const act = a!;
      if (act instanceof PrinterAct) act.scene = printerScene(act.t % 5, o.printer, false);
      if (act instanceof PlaneAct) act.scene = planeScene(act.t % 2.5, o.plane ?? "sending", false);
      if (act instanceof MouseAct) MouseAct.aim = { x: Math.sin(ts / 700), y: Math.cos(ts / 900) };
      if (act.done) {
        e.endAct();
        begin();
      }
      e.update(dt);
      ctx.clearRect(0, 0, STAGE_W, STAGE_H);
      e.draw(ctx, STAGE_W, STAGE_H - 40);
      work.push(performance.now() - t0);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

const api = {
  poses: Object.keys(POSES),
  pose,
  snapshot: () => canvas.toDataURL("image/png"),
  compare,
  bench,
  act,
  actPoses: Object.keys(ACT_POSES),
  actPose,
  benchActs: Object.keys(BENCH_ACTS),
  benchAct,
};

declare global {
  interface Window {
    mascot: typeof api;
  }
}
window.mascot = api;

size(W, H, 1);
Promise.all([document.fonts.load('700 20px "Poppins"'), document.fonts.load('900 20px "Poppins"')])
  .catch(() => [])
  .then(() => {
    document.documentElement.dataset.ready = "1";
  });
