// The Pomodoro's controller: one run at a time, kept in the page's storage,
// its one timer, the day count and the history, and the notices held during
// a focus. Everything outside (clock, timers, storage, native commands, the
// island's reactions) comes through the host so the rules run on a fake clock.
import {
  addEntries,
  advance,
  cleanHistory,
  moreFocus,
  newRun,
  pause,
  readStored,
  recordEnded,
  resume,
  retime,
  skip,
  takeBreak,
  todayCount,
  withIntent,
  type DayCount,
  type Entry,
  type Pref,
  type Run,
} from "./rules";

export const STORE_KEY = "tovel.pomodoro";
// Browsers fire a longer timeout at once.
const MAX_TIMEOUT = 2_147_483_647;
const LATE_MS = 50;

export interface TimerHost {
  now(): number;
  pref(): Pref;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  readStore(): string | null;
  writeStore(text: string): void;
  loadHistory(): Promise<unknown>;
  saveHistory(list: Entry[]): Promise<unknown>;
  tray(status: string): void;
  // The state changed: repaint.
  changed(): void;
  activity(): void;
  // A phase ended while the page watched (the last one decides).
  ended(kind: "focus" | "break", setDone: boolean): void;
  // A break began from the user's hand: report what was held.
  breakBegan(): void;
}

export class PomodoroTimer {
  run: Run | null = null;
  day: DayCount | null = null;
  history: Entry[] = [];
  // When the last focus was recorded (for the tomato's flight).
  recordedAt = -Infinity;
  private readonly held = new Map<string, number>();
  private timer: unknown = null;
  private loaded = false;
  private early: Entry[] = [];

  constructor(private readonly host: TimerHost) {}

  get today(): number {
    return todayCount(this.day, this.host.now());
  }

  // Once, when the island first has its settings: what ended while the page was closed is recorded, the run is not kept.
  async load(): Promise<void> {
    const now = this.host.now();
    const stored = readStored(this.readStore());
    this.day = stored.day;
    if (stored.run) this.record(stored.run, advance(stored.run, this.host.pref(), now).ended);
    this.run = null;
    this.after(false);
    let raw: unknown = null;
    try {
      raw = await this.host.loadHistory();
    } catch {
      raw = null;
    }
    const early = this.early;
    this.early = [];
    this.loaded = true;
    const base = raw === null || raw === undefined ? [] : cleanHistory(raw, this.host.now());
    this.history = addEntries(base, early, this.host.now());
    if (early.length > 0) this.save();
    this.host.changed();
  }

  start(intent?: string): void {
    const now = this.host.now();
    let run = this.run;
    if (run === null) run = newRun(this.host.pref(), now);
    else if (run.status === "paused" || run.status === "waiting") run = resume(run, now);
    if (intent !== undefined && run.phase === "focus") run = withIntent(run, intent);
    this.set(run);
  }

  setIntent(intent: string): void {
    if (this.run === null || this.run.phase !== "focus") return;
    this.set(withIntent(this.run, intent), false);
  }

  pause(): void {
    if (this.run) this.set(pause(this.run, this.host.now()));
  }

  resume(): void {
    if (this.run) this.set(resume(this.run, this.host.now()));
  }

  takeBreak(): void {
    if (this.run?.status !== "asking") return;
    this.set(takeBreak(this.run, this.host.pref(), this.host.now()));
    this.reportHeld();
  }

  moreFocus(): void {
    if (this.run?.status === "asking") this.set(moreFocus(this.run, this.host.now()));
  }

  toggle(): void {
    if (this.run?.status === "running") this.pause();
    else this.resume();
  }

  skip(): void {
    if (this.run === null) return;
    this.set(skip(this.run, this.host.pref(), this.host.now()));
    this.reportHeld();
  }

  stop(): void {
    this.held.clear();
    this.set(null);
  }

  retimed(): void {
    if (this.run) this.set(retime(this.run, this.host.pref()), false);
  }

  hold(app: string): void {
    this.held.set(app, (this.held.get(app) ?? 0) + 1);
  }

  takeHeld(): [string, number][] {
    const out = [...this.held.entries()];
    this.held.clear();
    return out;
  }

  private reportHeld(): void {
    if (this.run !== null && this.run.phase !== "focus" && this.held.size > 0) this.host.breakBegan();
  }

  private set(run: Run | null, byUser = true): void {
    this.run = run;
    this.after(byUser);
  }

  // After every change: storage, timer, tray, activity and a repaint.
  private after(byUser: boolean): void {
    this.writeStore();
    this.schedule();
    this.host.tray(this.run?.status ?? "off");
    if (byUser) this.host.activity();
    this.host.changed();
  }

  private schedule(): void {
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = null;
    const run = this.run;
    if (run?.status !== "running") return;
    const ms = Math.min(MAX_TIMEOUT, Math.max(0, run.endsAt - this.host.now()) + LATE_MS);
    this.timer = this.host.setTimer(() => this.fired(), ms);
  }

  private fired(): void {
    this.timer = null;
    const run = this.run;
    if (run === null) return;
    const { run: next, ended } = advance(run, this.host.pref(), this.host.now());
    if (ended.length === 0) {
      this.schedule();
      return;
    }
    this.record(run, ended);
    this.set(next, false);
    const last = ended[ended.length - 1];
    this.host.ended(last.phase === "focus" ? "focus" : "break", last.phase === "focus" && run.round >= this.host.pref().every);
  }

  // Only focuses are recorded; a save that fails leaves the entries for the next one.
  private record(run: Run, ended: Parameters<typeof recordEnded>[1]): void {
    const { entries, day } = recordEnded(run, ended, this.host.pref(), this.day);
    this.day = day;
    if (entries.length === 0) return;
    this.recordedAt = this.host.now();
    if (!this.loaded) {
      this.early = addEntries(this.early, entries, this.host.now());
      return;
    }
    this.history = addEntries(this.history, entries, this.host.now());
    this.save();
  }

  private save(): void {
    try {
      void this.host.saveHistory(this.history).catch(() => undefined);
    } catch {
      // kept in memory; the next save writes it
    }
  }

  private readStore(): string | null {
    try {
      return this.host.readStore();
    } catch {
      return null;
    }
  }

  private writeStore(): void {
    try {
      this.host.writeStore(JSON.stringify({ run: this.run, day: this.day }));
    } catch {
      // storage that refuses is only a lost copy
    }
  }
}
