// The reminders list and its rules as pure functions of `now`: reading the
// stored list, pruning past days, what rings and when to look again, the
// answers, and merging the automatic reminders of one kind.
import type { ReadReminder } from "./reader";

export type ReminderKind = "reminder" | "event" | "payment";

export interface Reminder {
  id: string;
  title: string;
  due: number;
  at: number;
  every?: number;
  until?: number;
  done?: boolean;
  silent?: boolean;
  dismissed?: boolean;
  kind?: ReminderKind;
  allDay?: boolean;
  detail?: string;
}

export const SNOOZE_MS = 10 * 60_000;
const SOON_MS = 30_000;
const CHECK_MIN_MS = 500;
const CHECK_MAX_MS = 60_000;

export function startOfDay(now: number, days = 0): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days).getTime();
}

export function endOfDayMinute(t: number): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59).getTime();
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// The stored text as a list: elements without a text id or finite times are dropped.
export function parseList(text: string | null): Reminder[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(
    (r): r is Reminder => typeof r === "object" && r !== null && typeof r.id === "string" && finite(r.at) && finite(r.due),
  );
}

// Only today and later are kept, done or not.
export function prune(list: readonly Reminder[], now: number): Reminder[] {
  const midnight = startOfDay(now);
  return list.filter((r) => r.at >= midnight);
}

const waiting = (r: Reminder) => !r.done && !r.silent && !r.dismissed;

// The reminder that starts ringing now, when nothing rings.
export function dueToRing(list: readonly Reminder[], now: number): Reminder | null {
  let best: Reminder | null = null;
  for (const r of list) if (waiting(r) && r.at <= now && (best === null || r.at < best.at)) best = r;
  return best;
}

// Milliseconds to the next check; null when the list is empty.
export function nextCheckIn(list: readonly Reminder[], now: number): number | null {
  const next = list.filter((r) => waiting(r) && r.at > now).reduce((m, r) => Math.min(m, r.at), Infinity);
  if (Number.isFinite(next)) return Math.min(CHECK_MAX_MS, Math.max(CHECK_MIN_MS, next - now));
  if (list.length === 0) return null;
  return startOfDay(now, 1) + 1000 - now;
}

// A warning that would already be past rings 30 s from now, never after `due`.
export function ringAt(due: number, earlyMinutes: number, now: number): number {
  return Math.max(due - earlyMinutes * 60_000, Math.min(due, now + SOON_MS));
}

export function newId(now: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}

// A typed or spoken reminder from what the reader made of it; null without a time.
export function fromRead(read: ReadReminder, now: number, fallbackTitle: string, random?: () => number): Reminder | null {
  if (read.due === null) return null;
  const r: Reminder = { id: newId(now, random), title: read.title || fallbackTitle, due: read.due, at: ringAt(read.due, read.early, now) };
  if (read.every !== undefined && read.until !== undefined && read.due <= read.until) {
    r.every = read.every;
    r.until = read.until;
  }
  return r;
}

// "Done": a series moves to its next occurrence after now unless that passes its end.
export function answerDone(r: Reminder, now: number): Reminder {
  if (r.every && r.every > 0) {
    const step = r.every * 60_000;
    const k = Math.max(1, Math.floor((now - r.due) / step) + 1);
    const due = r.due + k * step;
    if (r.until === undefined || due <= r.until) return { ...r, due, at: due, silent: undefined, done: undefined };
  }
  return { ...r, done: true };
}

export function answerSnooze(r: Reminder, now: number): Reminder {
  return { ...r, at: now + SNOOZE_MS, silent: undefined };
}

export function answerStop(r: Reminder): Reminder {
  return { ...r, done: true };
}

// Unticked from the list: a passed one stays quiet.
export function untick(r: Reminder, now: number): Reminder {
  const { done: _done, ...rest } = r;
  return r.at <= now ? { ...rest, silent: true } : rest;
}

// A new due time keeps the early warning; a series that ended before it ends that day.
export function editDue(r: Reminder, due: number, now: number): Reminder {
  const warning = Math.max(0, r.due - r.at);
  const next: Reminder = { ...r, due, at: Math.max(due - warning, Math.min(due, now + SOON_MS)), silent: undefined, done: undefined };
  if (next.until !== undefined && next.until < due) next.until = endOfDayMinute(due);
  return next;
}

// Replaces the automatic reminders of one kind with a fresh listing.
export function syncKind(list: readonly Reminder[], kind: ReminderKind, fresh: readonly Reminder[], ringing: string | null): Reminder[] {
  const listed = new Map(fresh.map((r) => [r.id, r]));
  const out: Reminder[] = [];
  for (const r of list) {
    if ((r.kind ?? "reminder") !== kind) {
      out.push(r);
      continue;
    }
    const now = listed.get(r.id);
    if (now) {
      out.push(r.done ? r : { ...r, title: now.title, detail: now.detail });
      listed.delete(r.id);
    } else if (r.done || r.id === ringing) out.push(r);
  }
  return [...out, ...listed.values()];
}
