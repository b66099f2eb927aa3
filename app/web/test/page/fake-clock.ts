// A clock for the page's own case runner, as playwright's clock is for
// Chromium: timers, intervals, animation frames, performance.now and Date.now
// move only when told. Frames fall on every 16 ms.

interface Timer {
  id: number;
  at: number;
  every: number | null;
  fn: () => void;
}

// Callbacks fired by one call, so that a timer that keeps rescheduling itself ends.
const MAX_FIRED = 100_000;

export class FakeClock {
  now = 0;
  private readonly timers = new Map<number, Timer>();
  private nextId = 1;

  install(win: Window & typeof globalThis): this {
    const add = (fn: () => void, ms: unknown, repeat: boolean) => {
      const delay = Math.max(0, Number(ms) || 0);
      const id = this.nextId++;
      this.timers.set(id, { id, at: this.now + delay, every: repeat ? Math.max(1, delay) : null, fn });
      return id;
    };
    const call = (handler: TimerHandler, args: unknown[]) => () => {
      if (typeof handler === "function") handler(...args);
    };
    const remove = (id?: unknown) => {
      this.timers.delete(Number(id));
    };
    win.setTimeout = ((handler: TimerHandler, ms?: number, ...args: unknown[]) => add(call(handler, args), ms, false)) as typeof setTimeout;
    win.setInterval = ((handler: TimerHandler, ms?: number, ...args: unknown[]) => add(call(handler, args), ms, true)) as typeof setInterval;
    win.clearTimeout = remove as typeof clearTimeout;
    win.clearInterval = remove as typeof clearInterval;
    win.requestAnimationFrame = (fn) => add(() => fn(this.now), 16 - (this.now % 16), false);
    win.cancelAnimationFrame = remove;
    Object.defineProperty(win.performance, "now", { configurable: true, value: () => this.now });
    win.Date.now = () => this.now;
    return this;
  }

  private fire(t: Timer): void {
    if (t.every !== null) t.at += t.every;
    else this.timers.delete(t.id);
    try {
      t.fn();
    } catch (e) {
      reportError(e);
    }
  }

  private earliest(limit: number): Timer | null {
    let best: Timer | null = null;
    for (const t of this.timers.values()) {
      if (t.at <= limit && (!best || t.at < best.at || (t.at === best.at && t.id < best.id))) best = t;
    }
    return best;
  }

  // Advances the time by `ms`, firing every timer and frame due on the way, in order.
  runFor(ms: number): void {
    const end = this.now + ms;
    for (let fired = 0; fired < MAX_FIRED; fired++) {
      const t = this.earliest(end);
      if (!t) break;
      this.now = Math.max(this.now, t.at);
      this.fire(t);
    }
    this.now = end;
  }

  // Jumps to `time`, firing the timers due by then at most once each.
  pauseAt(time: number): void {
    const due = [...this.timers.values()].filter((t) => t.at <= time).sort((a, b) => a.at - b.at || a.id - b.id);
    for (const t of due) {
      if (!this.timers.has(t.id)) continue;
      this.now = Math.max(this.now, t.at);
      this.fire(t);
    }
    this.now = Math.max(this.now, time);
  }
}
