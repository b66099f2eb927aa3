// A spoken event: the voice command's slots turned into the calendar form's
// values, and the line that names its day and hours.
import { translate as t } from "../../engine/i18n";
import { clockOf, dateLocale, dayKey, isDay, localTime, parseDay, timeText, type EventForm } from "./agenda";

const YES = new Set(["sim", "yes", "true", "1"]);
const HOUR_MS = 3_600_000;

// "15:30", "9:05", "15h", "15h30" as "HH:MM"; null for anything else.
export function spokenClock(text: string): string | null {
  const m = /^(\d{1,2})(?:[:h](\d{2})?)?$/.exec(text.trim().toLowerCase());
  if (!m) return null;
  const h = Number(m[1]);
  const min = m[2] === undefined ? 0 : Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, "0")}:${String(min).padStart(2, "0")}`;
}

// The form of a spoken event, or the slot to ask again for. An end that is
// missing, unreadable or not after the start makes an event of one hour.
export function spokenEvent(slots: Record<string, string | undefined>): EventForm | { ask: "data" | "hora" } {
  const day = (slots.data ?? "").trim();
  if (!isDay(day)) return { ask: "data" };
  const base = { calendarId: "", title: (slots.titulo ?? "").trim(), location: (slots.local ?? "").trim(), description: "", colorId: "" };
  if (YES.has((slots.diaTodo ?? "").trim().toLowerCase()))
    return { ...base, allDay: true, startDate: day, startTime: "09:00", endDate: day, endTime: "10:00" };
  const from = spokenClock(slots.hora ?? "");
  if (!from) return { ask: "hora" };
  const start = localTime(day, from);
  const to = spokenClock(slots.horaFim ?? "");
  let end = to ? localTime(day, to) : NaN;
  if (!(end > start)) end = start + HOUR_MS;
  return { ...base, allDay: false, startDate: day, startTime: from, endDate: dayKey(end), endTime: clockOf(end) };
}

export function longDay(day: string): string {
  return new Date(parseDay(day)).toLocaleDateString(dateLocale(), { weekday: "long", day: "numeric", month: "long" });
}

// "sexta-feira, 13 de março · 15:00 – 16:00", or the day and "all day".
export function spokenWhen(form: EventForm): string {
  if (form.allDay) return `${longDay(form.startDate)} · ${t("All day")}`;
  return `${longDay(form.startDate)} · ${timeText(localTime(form.startDate, form.startTime))} – ${timeText(localTime(form.endDate, form.endTime))}`;
}
