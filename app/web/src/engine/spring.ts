// Springs, an animated value and easings. Plain numeric objects, stepped by
// their owner once per frame with the elapsed seconds.

const SUB_STEP_RATE = 240;

// Sub-steps for dt seconds; the tiny allowance keeps 1/240 from counting as two.
function subSteps(dt: number): number {
  return Math.max(1, Math.ceil(dt * SUB_STEP_RATE - 1e-9));
}

export function lerp(a: number, b: number, t: number): number {
  return a + (b - a) * t;
}

export function clamp(x: number, lo = 0, hi = 1): number {
  return Math.min(hi, Math.max(lo, x));
}

export function invLerpClamped(a: number, b: number, x: number): number {
  return clamp((x - a) / (b - a));
}

export const easings = {
  out: (t: number) => 1 - (1 - t) ** 3,
  inOut: (t: number) => (t < 0.5 ? 4 * t ** 3 : 1 - (-2 * t + 2) ** 3 / 2),
  back: (t: number) => 1 + 2.7 * (t - 1) ** 3 + 1.7 * (t - 1) ** 2,
  lin: (t: number) => t,
  easeIn: (t: number) => t ** 3,
};

// A spring set by its period (s) and damping ratio.
export class PeriodSpring {
  value: number;
  target: number;
  velocity = 0;
  omega: number;
  zeta: number;

  constructor(value = 0, period = 0.5, zeta = 0.72) {
    this.value = value;
    this.target = value;
    this.omega = (2 * Math.PI) / period;
    this.zeta = zeta;
  }

  configure(period: number, zeta: number): void {
    this.omega = (2 * Math.PI) / period;
    this.zeta = zeta;
  }

  set(v: number): void {
    this.value = v;
    this.target = v;
    this.velocity = 0;
  }

  get settled(): boolean {
    return Math.abs(this.target - this.value) < 0.01 && Math.abs(this.velocity) < 0.05;
  }

  step(dt: number): void {
    if (!(dt > 0)) return;
    const n = subSteps(dt);
    const h = dt / n;
    const { omega, zeta } = this;
    for (let i = 0; i < n; i++) {
      const acceleration = omega * omega * (this.target - this.value) - 2 * zeta * omega * this.velocity;
      this.velocity += acceleration * h;
      this.value += this.velocity * h;
    }
  }
}

// A spring set by stiffness, damping and mass; integrates at most 0.1 s per call.
export class StiffSpring {
  value: number;
  target: number;
  velocity = 0;
  stiffness = 400;
  damping = 22;
  mass = 0.8;

  constructor(value = 0) {
    this.value = value;
    this.target = value;
  }

  set(v: number): void {
    this.value = v;
    this.target = v;
    this.velocity = 0;
  }

  step(dt: number): void {
    if (!(dt > 0)) return;
    const n = subSteps(dt);
    const h = Math.min(dt, 0.1) / n;
    for (let i = 0; i < n; i++) {
      const acceleration = (-this.stiffness * (this.value - this.target) - this.damping * this.velocity) / this.mass;
      this.velocity += acceleration * h;
      this.value += this.velocity * h;
    }
  }
}

function bezier(p1: number, p2: number, t: number): number {
  const u = 1 - t;
  return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

// cubic-bezier(0.45, 0, 0.2, 1), its parameter found by 12 bisection steps.
export function curveEase(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 12; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(0.45, 0.2, mid) < x) lo = mid;
    else hi = mid;
  }
  return bezier(0, 1, (lo + hi) / 2);
}

export type AnimatedMode = "idle" | "spring" | "curve";

// A value that either springs or follows a timed curve towards its goal.
export class AnimatedValue {
  readonly spring: PeriodSpring;
  mode: AnimatedMode = "idle";
  private curveFrom = 0;
  private curveTo = 0;
  private curveStart = 0;
  private curveDur = 340;

  constructor(value = 0) {
    this.spring = new PeriodSpring(value);
  }

  get value(): number {
    return this.spring.value;
  }

  get animating(): boolean {
    return this.mode !== "idle";
  }

  get goal(): number {
    return this.mode === "idle" ? this.spring.value : this.spring.target;
  }

  jump(v: number): void {
    this.spring.set(v);
    this.mode = "idle";
  }

  springTo(target: number, period = 0.5, zeta = 0.72): void {
    this.spring.configure(period, zeta);
    this.spring.target = target;
    this.mode = "spring";
  }

  curveTowards(target: number, ms = 340, start: number = performance.now()): void {
    this.curveFrom = this.spring.value;
    this.curveTo = target;
    this.curveStart = start;
    this.curveDur = ms;
    this.spring.target = target;
    this.spring.velocity = 0;
    this.mode = "curve";
  }

  step(dt: number, nowMs: number): void {
    if (this.mode === "spring") {
      this.spring.step(dt);
      if (this.spring.settled) this.jump(this.spring.target);
    } else if (this.mode === "curve") {
      const x = this.curveDur > 0 ? clamp((nowMs - this.curveStart) / this.curveDur) : 1;
      this.spring.value = lerp(this.curveFrom, this.curveTo, curveEase(x));
      if (x >= 1) this.jump(this.curveTo);
    }
  }
}
