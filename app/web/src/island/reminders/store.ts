// The reminders store of the island page: the list in "tovel-reminders", its
// checks and the reminder that rings, on an injected clock and timers.
import {
  answerDone,
  answerSnooze,
  answerStop,
  dueToRing,
  editDue,
  nextCheckIn,
  parseList,
  prune,
  syncKind,
  untick,
  type Reminder,
  type ReminderKind,
} from "./list";

export const REMINDERS_KEY = "tovel-reminders";

export interface KeyStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface Clock {
  now(): number;
  // Runs fn once after ms; answers its cancel.
  after(ms: number, fn: () => void): () => void;
}

export interface ReminderStoreHost extends Clock {
  storage: KeyStorage | null;
  // The list or the ringing one changed.
  publish(list: readonly Reminder[], ringing: string | null): void;
  ring(r: Reminder): void;
  // The ringing reminder was answered or went away.
  stopRing(r: Reminder | null): void;
}

export class ReminderStore {
  list: Reminder[] = [];
  ringing: string | null = null;
  private cancel: (() => void) | null = null;

  constructor(private readonly host: ReminderStoreHost) {}

  start(): void {
    let text: string | null = null;
    try {
      text = this.host.storage?.getItem(REMINDERS_KEY) ?? null;
    } catch {
      text = null;
    }
    this.list = prune(parseList(text), this.host.now());
    this.changed();
  }

  find(id: string): Reminder | undefined {
    return this.list.find((r) => r.id === id);
  }

  add(r: Reminder): void {
    this.list = [...this.list, r];
    this.changed();
  }

  put(r: Reminder): void {
    this.list = this.list.some((x) => x.id === r.id) ? this.list.map((x) => (x.id === r.id ? r : x)) : [...this.list, r];
    this.changed();
  }

  // An automatic reminder is kept done and dismissed so that it does not come back; answers what undo restores.
  remove(id: string): Reminder | null {
    const r = this.find(id);
    if (!r) return null;
    if ((r.kind ?? "reminder") === "reminder") this.list = this.list.filter((x) => x.id !== id);
    else this.list = this.list.map((x) => (x.id === id ? { ...x, done: true, dismissed: true } : x));
    this.changed();
    return r;
  }

  restore(r: Reminder): void {
    this.put(r);
  }

  done(id: string): void {
    this.update(id, (r) => answerDone(r, this.host.now()));
  }

  stop(id: string): void {
    this.update(id, answerStop);
  }

  snooze(id: string): void {
    this.update(id, (r) => answerSnooze(r, this.host.now()));
  }

  untick(id: string): void {
    this.update(id, (r) => untick(r, this.host.now()));
  }

  edit(id: string, change: { title?: string; due?: number }): void {
    this.update(id, (r) => {
      let next = r;
      if (typeof change.title === "string" && change.title.trim()) next = { ...next, title: change.title.trim() };
      if (typeof change.due === "number" && Number.isFinite(change.due)) next = editDue(next, change.due, this.host.now());
      return next;
    });
  }

  sync(kind: ReminderKind, fresh: readonly Reminder[]): void {
    const next = syncKind(this.list, kind, fresh, this.ringing);
    if (JSON.stringify(next) === JSON.stringify(this.list)) return;
    this.list = next;
    this.changed();
  }

  private update(id: string, fn: (r: Reminder) => Reminder): void {
    if (!this.find(id)) return;
    this.list = this.list.map((r) => (r.id === id ? fn(r) : r));
    this.changed();
  }

  // Every change: saved, shown, checked again.
  private changed(): void {
    this.save();
    this.check();
  }

  private save(): void {
    try {
      this.host.storage?.setItem(REMINDERS_KEY, JSON.stringify(this.list));
    } catch {
      // A full or refused storage loses the write, not the page.
    }
  }

  check(): void {
    const now = this.host.now();
    const before = this.list.length;
    this.list = prune(this.list, now);
    if (this.list.length !== before) this.save();
    // The ringing one stops when it was answered, moved on or went away.
    let stopped: Reminder | null | undefined;
    if (this.ringing !== null) {
      const r = this.find(this.ringing);
      if (!r || r.done || r.silent || r.at > now) {
        this.ringing = null;
        stopped = r ?? null;
      }
    }
    let rings: Reminder | null = null;
    if (this.ringing === null) {
      rings = dueToRing(this.list, now);
      if (rings) this.ringing = rings.id;
    }
    this.host.publish(this.list, this.ringing);
    if (stopped !== undefined) this.host.stopRing(stopped);
    if (rings) this.host.ring(rings);
    this.cancel?.();
    this.cancel = null;
    const wait = nextCheckIn(this.list, now);
    if (wait !== null) this.cancel = this.host.after(wait, () => this.check());
  }
}
