// The water nudger: one timer towards the next nudge, the busy retry, the
// nudge on screen until answered, "Later" and the glass with its cheer.
import type { Clock, KeyStorage } from "./store";
import {
  BUSY_RETRY_MS,
  cupInUse,
  drink,
  freshDay,
  LATER_MS,
  nextNudge,
  readDay,
  timerDelay,
  WATER_KEY,
  waterGoal,
  waterPlan,
  type WaterDay,
} from "./water";

export interface NudgerHost extends Clock {
  storage: KeyStorage | null;
  settings(): Record<string, unknown>;
  // A reminder rings, a request waits, a focus runs, ...: the nudge waits.
  busy(): boolean;
  open(day: WaterDay): void;
  // The nudge was answered; `cheer` when this glass reached the goal.
  answered(day: WaterDay, cheer: boolean): void;
  // Cups or goal changed while the nudge is on screen.
  repaint(day: WaterDay): void;
}

const planKey = (s: Record<string, unknown>) => JSON.stringify([s.waterOn === true, waterPlan(s)]);

export class WaterNudger {
  day: WaterDay | null = null;
  showing = false;
  private laterAt: number | null = null;
  private cancel: (() => void) | null = null;
  private key = "";
  private shape = "";

  constructor(private readonly host: NudgerHost) {}

  private get on(): boolean {
    return this.host.settings().waterOn === true;
  }

  start(): void {
    try {
      this.day = readDay(this.host.storage?.getItem(WATER_KEY) ?? null, this.host.now());
    } catch {
      this.day = null;
    }
    const s = this.host.settings();
    this.key = planKey(s);
    this.shape = JSON.stringify([s.waterCups, s.waterCup, s.waterGoal]);
    if (this.on) this.restartCount();
    this.schedule();
  }

  settingsChanged(): void {
    const s = this.host.settings();
    const key = planKey(s);
    const shape = JSON.stringify([s.waterCups, s.waterCup, s.waterGoal]);
    if (key !== this.key) {
      const turnedOn = !JSON.parse(this.key || "[false]")[0] && this.on;
      this.key = key;
      this.shape = shape;
      this.laterAt = null;
      if (turnedOn) this.restartCount();
      this.schedule();
      return;
    }
    if (shape !== this.shape) {
      this.shape = shape;
      if (this.showing) this.host.repaint(this.today());
    }
  }

  // Today's day record, restarted on a new day.
  today(): WaterDay {
    this.day = freshDay(this.host.now(), this.day);
    return this.day;
  }

  drank(): void {
    if (!this.showing) return;
    const s = this.host.settings();
    const { day, cheer } = drink(this.today(), cupInUse(s), waterGoal(s), this.host.now());
    this.day = day;
    this.save();
    this.showing = false;
    this.laterAt = null;
    this.host.answered(day, cheer);
    this.schedule();
  }

  later(): void {
    if (!this.showing) return;
    this.showing = false;
    this.laterAt = this.host.now() + LATER_MS;
    this.host.answered(this.today(), false);
    this.schedule();
  }

  // The first nudge comes one interval after switching on.
  private restartCount(): void {
    this.day = { ...this.today(), last: this.host.now() };
    this.save();
  }

  private save(): void {
    try {
      this.host.storage?.setItem(WATER_KEY, JSON.stringify(this.day));
    } catch {
      // Nothing to do: the count lives on in the page.
    }
  }

  private next(): number {
    return this.laterAt ?? nextNudge(waterPlan(this.host.settings()), this.day, this.host.now());
  }

  private schedule(): void {
    this.cancel?.();
    this.cancel = null;
    if (!this.on || this.showing) return;
    this.cancel = this.host.after(timerDelay(this.next(), this.host.now()), () => this.fire());
  }

  private fire(): void {
    this.cancel = null;
    if (!this.on || this.showing) return;
    const now = this.host.now();
    if (now < this.next()) {
      this.schedule();
      return;
    }
    if (this.host.busy()) {
      this.cancel = this.host.after(BUSY_RETRY_MS, () => this.fire());
      return;
    }
    this.laterAt = null;
    this.day = { ...this.today(), last: now };
    this.save();
    this.showing = true;
    this.host.open(this.day);
  }
}
