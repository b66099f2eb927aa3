// The agenda as the island keeps it: loading the next two weeks into the
// store, the days an event covers, the form's values turned into the event
// the native side takes, and the bridge's short codes in the user's words.
import { errorText, NativeApi, type IslandStore } from "../../engine";
import { getCatalogLanguage, translate as t } from "../../engine/i18n";

export interface CalendarInfo {
  id: string;
  name: string;
  color: string;
  writable: boolean;
}

export interface CalendarEvent {
  calendarId: string;
  id: string;
  title: string;
  location: string;
  description: string;
  allDay: boolean;
  recurring: boolean;
  color: string;
  colorId?: string;
  start: number;
  end: number;
  startDay: string | null;
  endDay: string | null;
}

export interface Agenda {
  email: string;
  defaultCalendar: string;
  calendars: CalendarInfo[];
  events: CalendarEvent[];
}

// What the native side takes for a create or an update.
export interface EventInput {
  calendarId: string;
  title: string;
  allDay: boolean;
  start: number;
  startDay: string;
  end: number;
  endDay: string;
  location: string;
  description: string;
  colorId: string;
}

// The form's fields: days "yyyy-mm-dd" (the last day itself for an all-day
// event) and times "HH:MM".
export interface EventForm {
  calendarId: string;
  title: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  location: string;
  description: string;
  colorId: string;
}

// Google Calendar's eleven event colours, as the script's table has them.
export const EVENT_COLORS: readonly (readonly [string, string])[] = [
  ["1", "#7986CB"],
  ["2", "#33B679"],
  ["3", "#8E24AA"],
  ["4", "#E67C73"],
  ["5", "#F6BF26"],
  ["6", "#F4511E"],
  ["7", "#039BE5"],
  ["8", "#616161"],
  ["9", "#3F51B5"],
  ["10", "#0B8043"],
  ["11", "#D50000"],
];

export const AGENDA_DAYS = 14;
const FRESH_MS = 60_000;

const pad = (n: number) => String(n).padStart(2, "0");

export function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function isDay(text: string): boolean {
  return /^\d{4}-\d{2}-\d{2}$/.test(text) && !Number.isNaN(parseDay(text));
}

// Local midnight of a day, NaN for a text that names none.
export function parseDay(text: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return NaN;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const at = new Date(y, mo - 1, d);
  return at.getFullYear() === y && at.getMonth() === mo - 1 && at.getDate() === d ? at.getTime() : NaN;
}

export function addDays(day: string, n: number): string {
  const at = new Date(parseDay(day));
  return dayKey(new Date(at.getFullYear(), at.getMonth(), at.getDate() + n).getTime());
}

// A local time of a day, NaN when either part is not one.
export function localTime(day: string, time: string): number {
  const m = /^(\d{2}):(\d{2})$/.exec(time);
  const midnight = parseDay(day);
  if (!m || Number.isNaN(midnight) || Number(m[1]) > 23 || Number(m[2]) > 59) return NaN;
  const d = new Date(midnight);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), Number(m[1]), Number(m[2])).getTime();
}

export function clockOf(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function calendarConnected(settings: Record<string, unknown>): boolean {
  return typeof settings.calendarAccount === "string" && settings.calendarAccount !== "";
}

// The first day an event shows on and the day after its last.
function span(e: CalendarEvent): [string, string] {
  if (e.allDay && e.startDay && e.endDay) return [e.startDay, e.endDay];
  const first = dayKey(e.start);
  // A timed event ending at midnight does not show on the day it ends.
  const last = e.end > e.start ? dayKey(e.end - 1) : first;
  return [first, addDays(last, 1)];
}

export function coversDay(e: CalendarEvent, day: string): boolean {
  const [first, after] = span(e);
  return first <= day && day < after;
}

// A day's events: all-day ones first, then by start.
export function eventsOn(events: readonly CalendarEvent[], day: string): CalendarEvent[] {
  return events.filter((e) => coversDay(e, day)).sort((a, b) => Number(b.allDay) - Number(a.allDay) || a.start - b.start);
}

export function writableCalendars(agenda: Agenda | null): CalendarInfo[] {
  return (agenda?.calendars ?? []).filter((c) => c.writable);
}

// Where a new event goes: the default calendar when the user may write to it, else the first one they may.
export function defaultCalendar(agenda: Agenda | null): CalendarInfo | null {
  const writable = writableCalendars(agenda);
  return writable.find((c) => c.id === agenda?.defaultCalendar) ?? writable[0] ?? null;
}

// The form's values as the native side takes them, or "badTime" for an end not after the start.
export function eventInput(form: EventForm): EventInput | "badTime" {
  const base = {
    calendarId: form.calendarId,
    title: form.title,
    allDay: form.allDay,
    location: form.location,
    description: form.description,
    colorId: form.colorId,
  };
  if (form.allDay) {
    if (!isDay(form.startDate) || !isDay(form.endDate) || form.endDate < form.startDate) return "badTime";
    return { ...base, start: 0, startDay: form.startDate, end: 0, endDay: addDays(form.endDate, 1) };
  }
  const start = localTime(form.startDate, form.startTime);
  const end = localTime(form.endDate, form.endTime);
  if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return "badTime";
  return { ...base, start, startDay: "", end, endDay: "" };
}

// The form filled from an event, or for a new one on a day (the next full
// hour when that day is today, nine in the morning otherwise).
export function formOf(e: CalendarEvent | null, day: string, now: number, calendarId: string): EventForm {
  if (e) {
    const allDay = e.allDay && !!e.startDay && !!e.endDay;
    const start = allDay ? `${e.startDay}` : dayKey(e.start);
    const end = allDay ? addDays(e.endDay as string, -1) : dayKey(e.end);
    return {
      calendarId: e.calendarId,
      title: e.title,
      allDay,
      startDate: start,
      startTime: clockOf(e.start),
      endDate: end < start ? start : end,
      endTime: clockOf(e.end),
      location: e.location,
      description: e.description,
      colorId: e.colorId ?? "",
    };
  }
  let at = localTime(day, "09:00");
  if (day === dayKey(now)) {
    const d = new Date(now);
    at = new Date(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours() + 1).getTime();
  }
  const until = at + 3_600_000;
  return {
    calendarId,
    title: "",
    allDay: false,
    startDate: dayKey(at),
    startTime: clockOf(at),
    endDate: dayKey(until),
    endTime: clockOf(until),
    location: "",
    description: "",
    colorId: "",
  };
}

export function dateLocale(): string {
  return getCatalogLanguage() === "en" ? "en-GB" : "pt-BR";
}

export function timeText(ms: number): string {
  return new Date(ms).toLocaleTimeString(dateLocale(), { hour: "2-digit", minute: "2-digit" });
}

// The day's heading: today, tomorrow, or the weekday and the date.
export function dayTitle(day: string, now: number): string {
  const today = dayKey(now);
  if (day === today) return t("Today");
  if (day === addDays(today, 1)) return t("Tomorrow");
  return new Date(parseDay(day)).toLocaleDateString(dateLocale(), { weekday: "long", day: "numeric", month: "long" });
}

// When an event happens on one of its days.
export function whenOn(e: CalendarEvent, day: string): string {
  if (e.allDay) return t("All day");
  const from = dayKey(e.start) === day ? timeText(e.start) : "…";
  const to = dayKey(e.end) === day || e.end === localTime(addDays(day, 1), "00:00") ? timeText(e.end) : "…";
  return e.end > e.start ? `${from} – ${to}` : from;
}

// The bridge's codes as the island says them; any other text as the script's error.
export function calendarErrorText(code: string): string {
  switch (code) {
    case "none":
      return t("Connect Google Calendar in Settings → Calendar to see your events here.");
    case "offline":
      return t("Couldn't reach Google. Check your internet connection.");
    case "access":
      return t("Google asked for a sign-in: the web app must be deployed with access for “Anyone”.");
    case "badKey":
      return t("The script in your Google account has another key. Copy it again in Settings → Calendar and deploy it.");
    case "badUrl":
      return t("The saved web-app address is not valid. Connect the calendar again in Settings → Calendar.");
    case "notFound":
      return t("This event is gone: it was deleted or moved in Google Calendar.");
    case "badTime":
      return t("The end must come after the start.");
    default:
      return t("Google Calendar answered: {error}", { error: code.replace(/^api: /, "") });
  }
}

const asAgenda = (v: unknown): Agenda => {
  const a = (v && typeof v === "object" ? v : {}) as Partial<Agenda>;
  return {
    email: typeof a.email === "string" ? a.email : "",
    defaultCalendar: typeof a.defaultCalendar === "string" ? a.defaultCalendar : "",
    calendars: Array.isArray(a.calendars) ? a.calendars : [],
    events: Array.isArray(a.events) ? a.events : [],
  };
};

// The agenda of a span of days (local midnights), as the native side answers it.
export async function agendaOf(from: number, to: number): Promise<Agenda> {
  return asAgenda(await NativeApi.calendarEvents(from, to));
}

export function agendaSpan(now: number): [number, number] {
  const d = new Date(now);
  return [new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), new Date(d.getFullYear(), d.getMonth(), d.getDate() + AGENDA_DAYS).getTime()];
}

// One load at a time; a change of account makes an answer in flight stale.
let loading: Promise<void> | null = null;
let generation = 0;

export function agendaLoading(): boolean {
  return loading !== null;
}

export function clearAgenda(store: IslandStore): void {
  generation++;
  loading = null;
  store.agenda = null;
  store.agendaStatus = "loading";
  store.agendaAt = 0;
  store.notify();
}

// The next two weeks into the store; unforced, an agenda younger than a minute is kept.
// The last agenda stays on every error but "none".
export function loadAgenda(store: IslandStore, force = false): Promise<void> {
  if (!calendarConnected(store.settings)) {
    if (store.agendaStatus !== "none" || store.agenda !== null) {
      store.agenda = null;
      store.agendaStatus = "none";
      store.notify();
    }
    return Promise.resolve();
  }
  if (loading) return loading;
  if (!force && store.agendaStatus === "ok" && Date.now() - store.agendaAt < FRESH_MS) return Promise.resolve();
  const mine = ++generation;
  const [from, to] = agendaSpan(Date.now());
  store.notify();
  const run = (async () => {
    try {
      const agenda = await agendaOf(from, to);
      if (mine !== generation) return;
      store.agenda = agenda;
      store.agendaStatus = "ok";
      store.agendaAt = Date.now();
    } catch (e) {
      if (mine !== generation) return;
      const code = errorText(e);
      store.agendaStatus = code;
      if (code === "none") store.agenda = null;
    } finally {
      if (mine === generation) {
        loading = null;
        store.notify();
      }
    }
  })();
  loading = run;
  return run;
}
