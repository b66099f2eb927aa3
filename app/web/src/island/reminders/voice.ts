// What the voice says back about reminders; always in Portuguese, as the
// reader is.
import { startOfDay, type Reminder } from "./list";
import { readReminder, type ReadReminder } from "./reader";

export const NO_TIME_SPOKEN = "Não entendi para quando. Diga, por exemplo, “daqui a 20 minutos” ou “às 15h”.";
export const ASK_WHEN = "Para quando?";

export function clockText(t: number): string {
  const d = new Date(t);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function repetitionText(every: number, until?: number): string {
  const h = Math.floor(every / 60);
  const m = every % 60;
  const base = every === 60 ? "a cada hora" : m === 0 ? `a cada ${h} h` : h > 0 ? `a cada ${h} h ${m}` : `a cada ${m} min`;
  return until === undefined ? base : `${base}, até ${clockText(until)}`;
}

// The confirmation of a new reminder.
export function confirmation(r: Reminder, read: Pick<ReadReminder, "untilSaid">): string {
  if (r.every) {
    const rep = repetitionText(r.every, read.untilSaid ? r.until : undefined);
    return `Anotado: ${r.title}, ${rep}. O primeiro às ${clockText(r.due)}.`;
  }
  const early = Math.round((r.due - r.at) / 60_000);
  return `Anotado: ${clockText(r.due)} — ${r.title}.` + (early > 0 ? ` Aviso ${early} min antes.` : "");
}

// The day's reminders read out.
export function dayList(list: readonly Reminder[], now: number): string {
  const end = startOfDay(now, 1);
  const pending = list.filter((r) => !r.done && !r.dismissed && r.due < end).sort((a, b) => a.due - b.due);
  if (pending.length === 0) return "Nenhum lembrete para hoje.";
  const head = pending.length === 1 ? "Um lembrete: " : `${pending.length} lembretes: `;
  const items = pending.map((r) => `${clockText(r.due)} ${r.title}` + (r.every ? ` (${repetitionText(r.every)})` : ""));
  return `${head}${items.join("; ")}.`;
}

// A spoken request's slots; what the text says wins, the slots fill the rest.
export interface SpokenReminder {
  title?: string;
  minutes?: number;
  every?: number;
  // "HH:MM"
  time?: string;
  early?: number;
  until?: string;
}

function clockOf(text: unknown, now: number): number | null {
  const m = typeof text === "string" ? /^(\d{1,2}):(\d{2})$/.exec(text.trim()) : null;
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  const d = new Date(now);
  const today = new Date(d.getFullYear(), d.getMonth(), d.getDate(), Number(m[1]), Number(m[2])).getTime();
  return today > now ? today : new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, Number(m[1]), Number(m[2])).getTime();
}

const whole = (v: unknown, max: number): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 1 && v <= max ? Math.round(v) : null);

export function readSpoken(slots: SpokenReminder | null | undefined, text: unknown, now: number): ReadReminder {
  const read = readReminder(typeof text === "string" ? text : "", now);
  const s = slots ?? {};
  if (read.due === null) {
    const minutes = whole(s.minutes, 1440);
    read.due = minutes !== null ? now + minutes * 60_000 : clockOf(s.time, now);
  }
  const every = whole(s.every, 720);
  if (read.every === undefined && every !== null) {
    const cap = new Date(now).setHours(23, 59, 0, 0);
    const end = clockOf(s.until, now);
    const said = end !== null && end <= cap;
    const due = read.due ?? now + every * 60_000;
    if (due <= (said ? end : cap)) {
      read.every = every;
      read.until = said ? end : cap;
      read.untilSaid = said;
      read.early = 0;
    }
    read.due = due;
  }
  const early = whole(s.early, 120);
  if (early !== null && read.early === 0 && read.every === undefined) read.early = early;
  if (!read.title && typeof s.title === "string") read.title = s.title.trim();
  return read;
}
