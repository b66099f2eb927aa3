// Deterministic sources for mascot tests and the mascot test page: a seeded
// random source and a clock that moves only when told.

// mulberry32: small, fast and good enough for spreading test values.
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export class ManualClock {
  constructor(public t = 100) {}
  readonly now = (): number => this.t;
}

// Steps an engine frame by frame for `seconds`, the clock moving with it.
export function runFrames(engine: { update(dt: number): void }, clock: ManualClock, seconds: number, dt = 1 / 60): void {
  const frames = Math.round(seconds / dt);
  for (let i = 0; i < frames; i++) {
    clock.t += dt;
    engine.update(dt);
  }
}
