// The listening view's level meter: 16 bars fed by the recording's peaks.

export const BARS = 16;
const FALL_PER_S = 1.8;
const HEAR_ON = 0.35;
const HEAR_OFF = 0.22;
const HEAR_OFF_AFTER_MS = 450;
const SHIFT_MS = 60;
const FRESH_MS = 1500;
const PILL_FRESH_MS = 400;

// A peak as a level: −48 dB is 0, −8 dB is 1.
export function peakLevel(peak: number): number {
  const db = 20 * Math.log10(Math.max(Number.isFinite(peak) ? peak : 0, 0.00001));
  return Math.min(1, Math.max(0, (db + 48) / 40));
}

export class LevelMeter {
  bars: number[] = new Array(BARS).fill(0);
  shown = 0;
  hearing = false;
  private peak = 0;
  private peakAt = -Infinity;
  private began = -Infinity;
  private last = -Infinity;
  private lastShift = -Infinity;
  private quietSince: number | null = null;

  reset(now: number): void {
    this.bars = new Array(BARS).fill(0);
    this.shown = 0;
    this.hearing = false;
    this.peak = 0;
    this.peakAt = -Infinity;
    this.began = now;
    this.last = now;
    this.lastShift = now;
    this.quietSince = null;
  }

  level(peak: number, now: number): void {
    this.peak = Number.isFinite(peak) ? peak : 0;
    this.peakAt = now;
  }

  // While a level came lately (or the listen is young) the meter moves.
  running(now: number): boolean {
    return now - this.peakAt < FRESH_MS || now - this.began < FRESH_MS;
  }

  step(now: number): void {
    const dt = Math.max(0, (now - this.last) / 1000);
    this.last = now;
    const target = now - this.peakAt < FRESH_MS ? peakLevel(this.peak) : 0;
    this.shown = target >= this.shown ? target : Math.max(target, this.shown - FALL_PER_S * dt);
    if (this.shown > HEAR_ON) {
      this.hearing = true;
      this.quietSince = null;
    } else if (this.shown < HEAR_OFF) {
      this.quietSince ??= now;
      if (now - this.quietSince >= HEAR_OFF_AFTER_MS) this.hearing = false;
    } else {
      this.quietSince = null;
    }
    // Bounded: at most one full turn of the bars however long the gap was.
    for (let i = 0; i < BARS && now - this.lastShift >= SHIFT_MS; i++) {
      this.bars = [...this.bars.slice(1), this.shown];
      this.lastShift += SHIFT_MS;
    }
    if (now - this.lastShift >= SHIFT_MS) this.lastShift = now;
  }

  // The compact pill's swing while the last level is young.
  pill(now: number): number {
    return now - this.peakAt < PILL_FRESH_MS ? Math.min(1, 2.2 * this.peak) : 0;
  }
}
