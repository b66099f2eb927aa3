// A clock and timers the tests move by hand, and a storage in memory.
import type { Clock, KeyStorage } from "./store";

export class FakeClock implements Clock {
  private timers: { at: number; fn: () => void; id: number }[] = [];
  private seq = 0;
  constructor(public t: number) {}
  now = (): number => this.t;
  after = (ms: number, fn: () => void): (() => void) => {
    const id = ++this.seq;
    this.timers.push({ at: this.t + ms, fn, id });
    return () => {
      this.timers = this.timers.filter((x) => x.id !== id);
    };
  };
  get pending(): number {
    return this.timers.length;
  }
  // Moves to `to`, running each timer due on the way at its own time.
  runTo(to: number): void {
    for (let guard = 0; guard < 100_000; guard++) {
      const next = this.timers.reduce<(typeof this.timers)[number] | null>((m, x) => (m === null || x.at < m.at ? x : m), null);
      if (!next || next.at > to) break;
      this.timers = this.timers.filter((x) => x !== next);
      this.t = Math.max(this.t, next.at);
      next.fn();
    }
    this.t = to;
  }
}

export function memoryStorage(entries: Record<string, string> = {}): KeyStorage & { data: Record<string, string> } {
  const data = { ...entries };
  return {
    data,
    getItem: (k) => (Object.hasOwn(data, k) ? data[k] : null),
    setItem: (k, v) => {
      data[k] = v;
    },
  };
}
