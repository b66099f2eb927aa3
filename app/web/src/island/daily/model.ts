// What the daily summary shows, worked out from plain values: the greeting,
// the day strip's span and lanes, the hero tile, tomorrow's line and the
// tiles' layout. Times are epoch ms; the local time zone is the page's.

export interface DayEvent {
  id: string;
  title: string;
  start: number;
  end: number;
  allDay: boolean;
  startDay: string;
  location: string;
  color: string;
}

export interface DayReminder {
  id: string;
  title: string;
  at: number;
  done: boolean;
}

const HOUR = 3_600_000;
const MINUTE = 60_000;

export function dayKey(t: number): string {
  const d = new Date(t);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function startOfDay(t: number, plusDays = 0): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + plusDays).getTime();
}

export type GreetingKey = "Good morning!" | "Good afternoon!" | "Good evening!";

export function greetingKey(hour: number): GreetingKey {
  if (hour >= 5 && hour < 12) return "Good morning!";
  if (hour >= 12 && hour < 18) return "Good afternoon!";
  return "Good evening!";
}

// The greeting's final "!" becomes ", name!" when the user gave a name.
export function withName(greeting: string, name: unknown): string {
  const n = typeof name === "string" ? name.trim() : "";
  if (n === "") return greeting;
  return `${greeting.endsWith("!") ? greeting.slice(0, -1) : greeting}, ${n}!`;
}

// "2 h 15", "2 h", "45 min"; never below 0 min.
export function countdownText(ms: number): string {
  const minutes = Math.max(0, Math.ceil(ms / MINUTE));
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h` : `${h} h ${m}`;
}

// Timed events that touch the local day of `now`.
export function todaysTimed(events: readonly DayEvent[], now: number): DayEvent[] {
  const from = startOfDay(now);
  const to = startOfDay(now, 1);
  return events.filter((e) => !e.allDay && e.end > from && e.start < to).sort((a, b) => a.start - b.start || a.end - b.end);
}

export function todaysAllDay(events: readonly DayEvent[], now: number): DayEvent[] {
  const today = dayKey(now);
  return events.filter((e) => e.allDay && (e.startDay === today || (e.start <= now && e.end > now)));
}

export interface StripSpan {
  from: number; // hours after midnight
  to: number;
  step: number; // hours between ticks
}

// 08:00 to 20:00, widened to an hour around the events and half an hour around
// the reminders, then to the current hour, within the day; whole hours.
export function stripSpan(events: readonly DayEvent[], reminders: readonly DayReminder[], now: number): StripSpan {
  const midnight = startOfDay(now);
  const hours = (t: number) => (t - midnight) / HOUR;
  let from = 8;
  let to = 20;
  if (events.length > 0) {
    from = Math.min(from, Math.min(...events.map((e) => hours(e.start))) - 1);
    to = Math.max(to, Math.max(...events.map((e) => hours(e.end))) + 1);
  }
  if (reminders.length > 0) {
    from = Math.min(from, Math.min(...reminders.map((r) => hours(r.at))) - 0.5);
    to = Math.max(to, Math.max(...reminders.map((r) => hours(r.at))) + 0.5);
  }
  const current = Math.floor(hours(now));
  from = Math.max(0, Math.floor(Math.min(from, current)));
  to = Math.min(24, Math.ceil(Math.max(to, current + 1)));
  const span = to - from;
  return { from, to, step: span <= 12 ? 2 : span <= 18 ? 3 : 4 };
}

export interface Block {
  event: DayEvent;
  lane: 0 | 1;
  split: boolean; // shares its time with another block
}

// Overlapping events go into two lanes; a block that overlaps none keeps the full height.
export function lanes(events: readonly DayEvent[]): Block[] {
  const sorted = [...events].sort((a, b) => a.start - b.start || a.end - b.end);
  const laneEnd = [-Infinity, -Infinity];
  const blocks: Block[] = sorted.map((event) => {
    const lane: 0 | 1 = event.start >= laneEnd[0] ? 0 : event.start >= laneEnd[1] ? 1 : laneEnd[1] <= laneEnd[0] ? 1 : 0;
    laneEnd[lane] = Math.max(laneEnd[lane], event.end);
    return { event, lane, split: false };
  });
  for (const a of blocks)
    a.split = blocks.some((b) => b !== a && b.event.start < a.event.end && a.event.start < b.event.end);
  return blocks;
}

export type Hero =
  | { kind: "now"; event: DayEvent; progress: number }
  | { kind: "next"; event: DayEvent; left: number }
  | { kind: "reminder"; reminder: DayReminder; left: number }
  | { kind: "today" };

export function hero(timed: readonly DayEvent[], reminders: readonly DayReminder[], now: number): Hero {
  const current = timed.find((e) => e.start <= now && now < e.end);
  if (current) return { kind: "now", event: current, progress: Math.min(1, Math.max(0, (now - current.start) / Math.max(1, current.end - current.start))) };
  const next = timed.find((e) => e.start > now);
  if (next) return { kind: "next", event: next, left: next.start - now };
  const pending = reminders.filter((r) => !r.done && r.at > now).sort((a, b) => a.at - b.at)[0];
  if (pending) return { kind: "reminder", reminder: pending, left: pending.at - now };
  return { kind: "today" };
}

// Up to two timed events still to come after the hero's own.
export function later(timed: readonly DayEvent[], shown: Hero, now: number): DayEvent[] {
  const heroEvent = shown.kind === "now" || shown.kind === "next" ? shown.event : null;
  return timed.filter((e) => e.start > now && e !== heroEvent).slice(0, 2);
}

export interface TomorrowLine {
  first: DayEvent;
  more: number;
}

// Tomorrow's first event (timed ones before all-day ones, then by start) and how many follow.
export function tomorrow(events: readonly DayEvent[], now: number): TomorrowLine | null {
  const from = startOfDay(now, 1);
  const to = startOfDay(now, 2);
  const key = dayKey(from);
  const list = events
    .filter((e) => (e.allDay ? e.startDay === key || (e.start < to && e.end > from && e.startDay <= key) : e.start >= from && e.start < to))
    .sort((a, b) => Number(a.allDay) - Number(b.allDay) || a.start - b.start);
  return list.length === 0 ? null : { first: list[0], more: list.length - 1 };
}

// The class of each tile: an odd count draws the last one across the width.
export function tileWidths(count: number): ("" | "wide" | "solo")[] {
  const out: ("" | "wide" | "solo")[] = Array.from({ length: count }, () => "");
  if (count % 2 === 1) out[count - 1] = count === 1 ? "solo" : "wide";
  return out;
}

export const COUNT_UP_MS = 750;

// The shown value of a count-up `elapsed` ms after it began (cubic ease-out).
export function countUp(target: number, elapsed: number): number {
  const u = Math.min(1, Math.max(0, elapsed / COUNT_UP_MS));
  return target * (1 - (1 - u) ** 3);
}

// "overdue", "today", "tomorrow" or the days left, for a bill due `days` from today.
export function dueWhen(days: number): { key: "overdue" | "today" | "tomorrow" | "in"; days: number } {
  if (days < 0) return { key: "overdue", days };
  if (days === 0) return { key: "today", days };
  if (days === 1) return { key: "tomorrow", days };
  return { key: "in", days };
}
