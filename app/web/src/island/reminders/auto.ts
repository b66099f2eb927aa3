// The reminders made on their own: today's calendar events and today's
// expenses of the manual finance sheet.
import { startOfDay, type Reminder } from "./list";
import { dayKey } from "./water";

const EVENT_WARNING_MS = 15 * 60_000;
const MORNING_HOUR = 9;

const text = (v: unknown) => (typeof v === "string" ? v : "");
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// The agenda as a list of events: the list itself or its `events`.
function eventList(agenda: unknown): Record<string, unknown>[] {
  const list = Array.isArray(agenda) ? agenda : agenda && typeof agenda === "object" ? (agenda as { events?: unknown }).events : null;
  return Array.isArray(list) ? list.filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null) : [];
}

export function eventReminders(agenda: unknown, now: number, allDayText: string, untitled: string): Reminder[] {
  const today = startOfDay(now);
  const tomorrow = startOfDay(now, 1);
  const nine = new Date(today).setHours(MORNING_HOUR);
  const out: Reminder[] = [];
  for (const e of eventList(agenda)) {
    const id = text(e.id);
    if (!id || !finite(e.start)) continue;
    const end = finite(e.end) ? e.end : e.start;
    const title = text(e.title).trim() || untitled;
    if (e.allDay === true) {
      // An all-day event's end is the start of the day after it.
      if (e.start < tomorrow && Math.max(end, e.start + 1) > today) {
        out.push({ id: `ev:${id}:${dayKey(now)}`, kind: "event", title, due: nine, at: nine, allDay: true, detail: allDayText });
      }
    } else if (e.start >= today && e.start < tomorrow && end > now) {
      const r: Reminder = { id: `ev:${id}:${e.start}`, kind: "event", title, due: e.start, at: e.start - EVENT_WARNING_MS };
      const place = text(e.location).trim();
      if (place) r.detail = place;
      out.push(r);
    }
  }
  return out;
}

// An entry's day: "YYYY-MM-DD" (or a longer date text starting with it) or the day of the month.
function isToday(day: unknown, now: number): boolean {
  if (typeof day === "string") return day.slice(0, 10) === dayKey(now);
  return finite(day) && day === new Date(now).getDate();
}

export function paymentReminders(entries: unknown, now: number, amount: (n: number) => string): Reminder[] {
  if (!Array.isArray(entries)) return [];
  const nine = new Date(startOfDay(now)).setHours(MORNING_HOUR);
  const out: Reminder[] = [];
  for (const e of entries) {
    if (!e || typeof e !== "object") continue;
    const o = e as Record<string, unknown>;
    const kind = text(o.kind);
    const label = text(o.label).trim();
    if (kind === "recebimento" || !label || !isToday(o.day, now)) continue;
    const id = `pay:${kind}:${label}:${dayKey(now)}`;
    if (out.some((r) => r.id === id)) continue;
    const r: Reminder = { id, kind: "payment", title: label, due: nine, at: nine, allDay: true };
    if (finite(o.amount)) r.detail = amount(o.amount);
    out.push(r);
  }
  return out;
}
