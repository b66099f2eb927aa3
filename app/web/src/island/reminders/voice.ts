// What the voice says back about reminders; always in Portuguese, as the
// reader is.
import { startOfDay, type Reminder } from "./list";
import type { ReadReminder } from "./reader";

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
