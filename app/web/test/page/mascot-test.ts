// The mascot test page: fixed poses drawn for the golden images, and one live
// mascot for the frame-time benchmark.
import "@fontsource/poppins/700.css";
import "@fontsource/poppins/900.css";
import { apply_theme, type ThemeId } from "../../src/engine/theme";
import { drawStateGlow, MascotEngine, type MascotState } from "../../src/mascot";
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

const api = {
  poses: Object.keys(POSES),
  pose,
  snapshot: () => canvas.toDataURL("image/png"),
  compare,
  bench,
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
