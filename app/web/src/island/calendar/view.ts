// The "calendar" view: the next two weeks by day, a month grid to browse, and
// one event opened into a form that creates, changes or deletes it. Event
// texts come from the user's calendar and go in as text only.
import { errorText, NativeApi, type IslandStore } from "../../engine";
import { getCatalogLanguage, translate as t } from "../../engine/i18n";
import { button, el } from "../dom";
import { viewElement, type Actions, type View } from "../views";
import {
  addDays,
  agendaLoading,
  agendaOf,
  calendarConnected,
  calendarErrorText,
  dateLocale,
  dayKey,
  dayTitle,
  defaultCalendar,
  EVENT_COLORS,
  eventInput,
  eventsOn,
  formOf,
  parseDay,
  whenOn,
  writableCalendars,
  AGENDA_DAYS,
  type Agenda,
  type CalendarEvent,
  type EventForm,
} from "./agenda";

export interface CalendarHost {
  store: IslandStore;
  actions: Actions;
  now(): number;
  load(force: boolean): Promise<void>;
}

interface Editing {
  event: CalendarEvent | null;
  form: EventForm;
  busy: boolean;
  error: string;
  confirmDelete: boolean;
}

interface Month {
  first: string; // the month's first day
  agenda: Agenda | null;
  status: string; // "loading", "ok" or an error code
}

const agendaOfStore = (store: IslandStore): Agenda | null => (store.agenda && typeof store.agenda === "object" && !Array.isArray(store.agenda) ? (store.agenda as Agenda) : null);

// The 42 days of the grid that shows a month: from the Monday on or before its first day.
export function gridDays(first: string): string[] {
  const d = new Date(parseDay(first));
  const back = (d.getDay() + 6) % 7;
  const start = addDays(first, -back);
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

const monthOf = (day: string) => `${day.slice(0, 7)}-01`;

const nextMonth = (first: string, n: number) => {
  const d = new Date(parseDay(first));
  return dayKey(new Date(d.getFullYear(), d.getMonth() + n, 1).getTime());
};

export function calendarView(doc: Document, host: CalendarHost) {
  const { store, actions } = host;
  const root = viewElement(doc, "calendar");
  let drawn = "";
  let mode: "agenda" | "month" = "agenda";
  let month: Month | null = null;
  let selected = "";
  let focusDay = "";
  let asked = false;
  let editing: Editing | null = null;
  let message: { text: string; kind: "ok" | "err" } | null = null;
  let messageTimer: ReturnType<typeof setTimeout> | null = null;

  const redraw = () => {
    drawn = "";
    store.notify();
  };

  const say = (text: string, kind: "ok" | "err" = "ok") => {
    message = { text, kind };
    if (messageTimer) clearTimeout(messageTimer);
    messageTimer = setTimeout(() => {
      message = null;
      redraw();
    }, 6000);
    redraw();
  };

  const loadMonth = async (first: string) => {
    const days = gridDays(first);
    month = { first, agenda: month?.first === first ? month.agenda : null, status: "loading" };
    redraw();
    const from = parseDay(days[0]);
    const to = parseDay(addDays(days[41], 1));
    try {
      const agenda = await agendaOf(from, to);
      if (month?.first === first) month = { first, agenda, status: "ok" };
    } catch (e) {
      if (month?.first === first) month = { ...month, status: errorText(e) };
    }
    redraw();
  };

  const showMonth = (first: string, day = "") => {
    mode = "month";
    selected = day || (monthOf(dayKey(host.now())) === first ? dayKey(host.now()) : first);
    void loadMonth(first);
  };

  const refresh = () => {
    void host.load(true);
    if (mode === "month" && month) void loadMonth(month.first);
  };

  // Opens the agenda at a day: in the list when it is in the next two weeks, else in its month.
  const openAt = (day: string) => {
    editing = null;
    asked = true;
    const today = dayKey(host.now());
    if (day >= today && day < addDays(today, AGENDA_DAYS)) {
      mode = "agenda";
      focusDay = day;
      redraw();
    } else showMonth(monthOf(day), day);
  };

  const startEdit = (event: CalendarEvent | null, day: string, form?: EventForm) => {
    const agenda = mode === "month" && month?.agenda ? month.agenda : agendaOfStore(store);
    const target = defaultCalendar(agenda) ?? defaultCalendar(agendaOfStore(store));
    if (!event && !form && !target) {
      say(t("No calendar takes new events."), "err");
      return;
    }
    editing = { event, form: form ?? formOf(event, day, host.now(), target?.id ?? ""), busy: false, error: "", confirmDelete: false };
    void NativeApi.focusWindow(true);
    redraw();
  };

  const afterChange = () => {
    void host.load(true);
    if (mode === "month" && month) void loadMonth(month.first);
  };

  const gone = () => {
    editing = null;
    afterChange();
    say(calendarErrorText("notFound"), "err");
  };

  const save = async () => {
    const e = editing;
    if (!e || e.busy) return;
    const input = eventInput(e.form);
    if (input === "badTime") {
      e.error = calendarErrorText("badTime");
      redraw();
      return;
    }
    e.busy = true;
    e.error = "";
    redraw();
    try {
      const answer = (e.event
        ? await NativeApi.calendarUpdate(e.event.id, e.event.start, input)
        : await NativeApi.calendarCreate(input)) as Record<string, unknown> | null;
      editing = null;
      afterChange();
      const coloured = input.colorId.trim() !== "" || (e.event?.colorId ?? "") !== "";
      if (coloured && !(answer && typeof answer === "object" && "colorId" in answer))
        say(t("Saved without its colour: copy the script again in Settings → Calendar to use colours."), "err");
      else say(e.event ? t("Event saved.") : t("Event created."));
    } catch (err) {
      const code = errorText(err);
      if (code === "notFound") return gone();
      e.busy = false;
      e.error = calendarErrorText(code);
      redraw();
    }
  };

  const remove = async () => {
    const e = editing;
    if (!e?.event || e.busy) return;
    if (!e.confirmDelete) {
      e.confirmDelete = true;
      redraw();
      return;
    }
    e.busy = true;
    redraw();
    try {
      await NativeApi.calendarDelete(e.event.calendarId, e.event.id, e.event.start);
      editing = null;
      afterChange();
      say(t("Event deleted."));
    } catch (err) {
      const code = errorText(err);
      if (code === "notFound") return gone();
      e.busy = false;
      e.confirmDelete = false;
      e.error = calendarErrorText(code);
      redraw();
    }
  };

  // ---- drawing

  const eventRow = (e: CalendarEvent, day: string, calendars: Agenda["calendars"]) => {
    const row = button(doc, "cal-event", "", () => startEdit(e, day));
    row.dataset.id = e.id;
    const swatch = el(doc, "span", "cal-swatch");
    swatch.style.background = e.color || calendars.find((c) => c.id === e.calendarId)?.color || "var(--dim)";
    const text = el(doc, "span", "cal-event-text");
    text.append(el(doc, "span", "cal-event-title", e.title || t("(no title)")));
    if (e.location) text.append(el(doc, "span", "cal-event-place", e.location));
    row.append(swatch, el(doc, "span", "cal-event-when", whenOn(e, day)), text);
    if (e.recurring) {
      const mark = el(doc, "span", "cal-repeats", "↻");
      mark.title = t("Repeats");
      row.append(mark);
    }
    return row;
  };

  const dayGroup = (day: string, events: CalendarEvent[], calendars: Agenda["calendars"], empty: string | null) => {
    const g = el(doc, "section", "cal-day");
    g.dataset.day = day;
    if (day === focusDay) g.classList.add("focus");
    const head = el(doc, "div", "cal-day-head");
    head.append(el(doc, "h3", "cal-day-title", dayTitle(day, host.now())));
    const add = button(doc, "cal-add-day", "+", () => startEdit(null, day));
    add.title = t("New event");
    add.setAttribute("aria-label", t("New event"));
    head.append(add);
    g.append(head);
    if (events.length === 0 && empty) g.append(el(doc, "div", "cal-none", empty));
    for (const e of events) g.append(eventRow(e, day, calendars));
    return g;
  };

  const statusLine = (status: string, has: boolean): HTMLElement | null => {
    if (status === "ok" || status === "loading") return has || status === "ok" ? null : el(doc, "div", "cal-status", t("Loading…"));
    const line = el(doc, "div", "cal-status cal-error", calendarErrorText(status));
    line.dataset.code = status;
    return line;
  };

  const drawAgenda = () => {
    const body = el(doc, "div", "cal-body cal-list");
    const agenda = agendaOfStore(store);
    const status = store.agendaStatus;
    const line = statusLine(status, !!agenda);
    if (line) body.append(line);
    if (!agenda) return body;
    const today = dayKey(host.now());
    let shown = 0;
    for (let i = 0; i < AGENDA_DAYS; i++) {
      const day = addDays(today, i);
      const events = eventsOn(agenda.events, day);
      if (events.length === 0 && i > 0 && day !== focusDay) continue;
      shown += events.length;
      body.append(dayGroup(day, events, agenda.calendars, i === 0 ? t("Nothing more today.") : t("Nothing on this day.")));
    }
    if (shown === 0) body.append(el(doc, "div", "cal-empty", t("Nothing in the next two weeks.")));
    return body;
  };

  const drawMonth = () => {
    const body = el(doc, "div", "cal-body cal-month");
    const m = month as Month;
    const grid = el(doc, "div", "cal-grid");
    const lang = dateLocale();
    const days = gridDays(m.first);
    for (let i = 0; i < 7; i++)
      grid.append(el(doc, "span", "cal-weekday", new Date(parseDay(days[i])).toLocaleDateString(lang, { weekday: "narrow" })));
    const events = m.agenda?.events ?? [];
    const today = dayKey(host.now());
    for (const day of days) {
      const cell = button(doc, "cal-cell", String(Number(day.slice(8))), () => {
        selected = day;
        redraw();
      });
      cell.dataset.day = day;
      if (day.slice(0, 7) !== m.first.slice(0, 7)) cell.classList.add("other");
      if (day === today) cell.classList.add("today");
      if (day === selected) cell.classList.add("picked");
      const on = eventsOn(events, day);
      if (on.length) {
        const dots = el(doc, "span", "cal-dots");
        for (const e of on.slice(0, 3)) {
          const d = el(doc, "i", "cal-dot");
          d.style.background = e.color || "var(--ink)";
          dots.append(d);
        }
        cell.append(dots);
      }
      grid.append(cell);
    }
    const side = el(doc, "div", "cal-side");
    const line = statusLine(m.status, !!m.agenda);
    if (line) side.append(line);
    if (m.agenda) side.append(dayGroup(selected, eventsOn(events, selected), m.agenda.calendars, t("Nothing on this day.")));
    body.append(grid, side);
    return body;
  };

  const field = (label: string, control: HTMLElement, cls = "") => {
    const f = el(doc, "label", `cal-field ${cls}`.trim());
    f.append(el(doc, "span", "cal-label", label), control);
    return f;
  };

  const drawForm = (e: Editing) => {
    const agenda = agendaOfStore(store) ?? month?.agenda ?? null;
    const calendars = [...(agenda?.calendars ?? []), ...(month?.agenda?.calendars ?? [])].filter((c, i, all) => all.findIndex((o) => o.id === c.id) === i);
    const own = calendars.find((c) => c.id === e.form.calendarId);
    const readOnly = !!e.event && own?.writable === false;
    const f = e.form;
    const form = el(doc, "form", "cal-form");
    form.addEventListener("submit", (ev) => {
      ev.preventDefault();
      void save();
    });
    const input = (cls: string, value: string, type = "text", set: (v: string) => void) => {
      const i = el(doc, "input", `cal-input ${cls}`);
      i.type = type;
      i.value = value;
      i.disabled = readOnly || e.busy;
      i.addEventListener("input", () => {
        set(i.value);
        e.error = "";
      });
      return i;
    };
    const title = input("cal-title-input", f.title, "text", (v) => (f.title = v));
    title.placeholder = t("Event title");
    title.maxLength = 300;
    const which = el(doc, "select", "cal-input cal-calendar");
    const choices = e.event ? calendars.filter((c) => c.id === f.calendarId) : writableCalendars(agenda);
    for (const c of choices.length ? choices : own ? [own] : []) {
      const o = el(doc, "option", "", c.name || c.id);
      o.value = c.id;
      which.append(o);
    }
    which.value = f.calendarId;
    // An event stays in its calendar: the script changes it where it is.
    which.disabled = !!e.event || readOnly || e.busy;
    which.addEventListener("change", () => (f.calendarId = which.value));
    const top = el(doc, "div", "cal-form-row");
    top.append(field(t("Title"), title, "wide"), field(t("Calendar"), which));

    const allDay = el(doc, "input", "cal-all-day");
    allDay.type = "checkbox";
    allDay.checked = f.allDay;
    allDay.disabled = readOnly || e.busy;
    const startDate = input("cal-start-date", f.startDate, "date", (v) => (f.startDate = v));
    const startTime = input("cal-start-time", f.startTime, "time", (v) => (f.startTime = v));
    const endDate = input("cal-end-date", f.endDate, "date", (v) => (f.endDate = v));
    const endTime = input("cal-end-time", f.endTime, "time", (v) => (f.endTime = v));
    startTime.hidden = endTime.hidden = f.allDay;
    allDay.addEventListener("change", () => {
      f.allDay = allDay.checked;
      startTime.hidden = endTime.hidden = f.allDay;
    });
    const starts = el(doc, "span", "cal-pair");
    starts.append(startDate, startTime);
    const ends = el(doc, "span", "cal-pair");
    ends.append(endDate, endTime);
    const check = el(doc, "label", "cal-check");
    check.append(allDay, el(doc, "span", "", t("All day")));
    const times = el(doc, "div", "cal-form-row");
    times.append(field(t("Starts"), starts), field(t("Ends"), ends), check);

    const place = input("cal-location", f.location, "text", (v) => (f.location = v));
    place.placeholder = t("Where");
    const about = el(doc, "textarea", "cal-input cal-description");
    about.value = f.description;
    about.rows = 2;
    about.placeholder = t("Notes");
    about.disabled = readOnly || e.busy;
    about.addEventListener("input", () => (f.description = about.value));
    const more = el(doc, "div", "cal-form-row");
    more.append(field(t("Place"), place, "wide"), field(t("Description"), about, "wide"));

    const colours = el(doc, "div", "cal-colours");
    colours.setAttribute("role", "radiogroup");
    colours.setAttribute("aria-label", t("Colour"));
    const swatches: HTMLButtonElement[] = [];
    const pickColour = (id: string) => {
      f.colorId = id;
      for (const s of swatches) s.setAttribute("aria-checked", String(s.dataset.color === id));
    };
    for (const [id, hex] of [["", own?.color || ""], ...EVENT_COLORS] as const) {
      const s = button(doc, id ? "cal-colour" : "cal-colour own", "", () => pickColour(id));
      s.dataset.color = id;
      s.setAttribute("role", "radio");
      s.setAttribute("aria-label", id ? t("Colour {n}", { n: id }) : t("The calendar's colour"));
      s.title = id ? "" : t("The calendar's colour");
      if (hex) s.style.background = hex;
      s.disabled = readOnly || e.busy;
      swatches.push(s);
      colours.append(s);
    }
    pickColour(f.colorId);

    const foot = el(doc, "div", "cal-form-foot");
    if (readOnly) foot.append(el(doc, "span", "cal-note", t("This calendar is read-only.")));
    else if (e.event?.recurring) foot.append(el(doc, "span", "cal-note", t("This event repeats: changes apply to this occurrence only.")));
    if (e.error) foot.append(el(doc, "span", "cal-form-error", e.error));
    const buttons = el(doc, "div", "cal-buttons");
    if (!readOnly) {
      const saveBtn = el(doc, "button", "cal-btn primary", e.busy ? t("Saving…") : e.event ? t("Save") : t("Create"));
      saveBtn.type = "submit";
      saveBtn.disabled = e.busy;
      buttons.append(saveBtn);
      if (e.event) {
        const del = button(doc, e.confirmDelete ? "cal-btn danger" : "cal-btn", e.confirmDelete ? t("Delete it?") : t("Delete"), () => void remove());
        del.disabled = e.busy;
        buttons.append(del);
      }
    }
    buttons.append(button(doc, "cal-btn", readOnly ? t("Close") : t("Cancel"), () => close()));
    foot.append(buttons);
    form.append(top, times, more, colours, foot);
    queueMicrotask(() => {
      if (!readOnly && !e.event && root.contains(title) && doc.activeElement !== title && !f.title) title.focus();
    });
    return form;
  };

  const close = () => {
    editing = null;
    redraw();
  };

  const drawHead = () => {
    const head = el(doc, "div", "cal-head");
    const heading = el(doc, "h2", "cal-heading", t("Calendar"));
    const range = el(doc, "span", "cal-range");
    if (mode === "month" && month) {
      const name = new Date(parseDay(month.first)).toLocaleDateString(dateLocale(), { month: "long", year: "numeric" });
      range.textContent = name.charAt(0).toUpperCase() + name.slice(1);
    } else range.textContent = t("Next two weeks");
    head.append(heading, range);
    const tools = el(doc, "div", "cal-tools");
    if (mode === "month" && month) {
      const m = month;
      const prev = button(doc, "cal-tool cal-prev", "‹", () => showMonth(nextMonth(m.first, -1)));
      prev.setAttribute("aria-label", t("Previous month"));
      const next = button(doc, "cal-tool cal-next", "›", () => showMonth(nextMonth(m.first, 1)));
      next.setAttribute("aria-label", t("Next month"));
      tools.append(prev, next, button(doc, "cal-tool cal-switch", t("List"), () => {
        mode = "agenda";
        redraw();
      }));
    } else tools.append(button(doc, "cal-tool cal-switch", t("Month"), () => showMonth(monthOf(dayKey(host.now())))));
    const again = button(doc, "cal-tool cal-refresh", "⟳", refresh);
    again.setAttribute("aria-label", t("Refresh"));
    again.title = t("Refresh");
    if (agendaLoading() || month?.status === "loading") again.classList.add("spinning");
    const add = button(doc, "cal-tool primary cal-new", t("New event"), () => startEdit(null, mode === "month" ? selected : focusDay || dayKey(host.now())));
    tools.append(again, add);
    head.append(tools);
    return head;
  };

  const drawInvite = () => {
    const box = el(doc, "div", "cal-invite");
    box.append(
      el(doc, "p", "cal-invite-text", calendarErrorText("none")),
      button(doc, "cal-btn primary", t("Open settings"), () => actions.openSettingsWindow("calendar")),
    );
    return box;
  };

  const sync = () => {
    const connected = calendarConnected(store.settings);
    // An open form is drawn again only when it asks to be, so typing is never interrupted.
    if (connected && editing && drawn === "edit") return;
    const key = editing && connected ? "edit" : JSON.stringify([
      connected,
      store.agendaAt,
      store.agendaStatus,
      agendaLoading(),
      mode,
      month?.first,
      month?.status,
      selected,
      focusDay,
      message,
      getCatalogLanguage(),
      dayKey(host.now()),
    ]);
    if (key === drawn) return;
    drawn = key;
    root.replaceChildren();
    if (!connected) {
      editing = null;
      root.append(drawInvite());
      return;
    }
    if (editing) {
      root.append(drawForm(editing));
      return;
    }
    root.append(drawHead());
    if (message) {
      const m = el(doc, "div", `cal-message ${message.kind}`, message.text);
      m.setAttribute("role", message.kind === "err" ? "alert" : "status");
      root.append(m);
    }
    const body = mode === "month" && month ? drawMonth() : drawAgenda();
    root.append(body);
    if (focusDay && mode === "agenda") {
      const target = body.querySelector<HTMLElement>(`.cal-day[data-day="${focusDay}"]`);
      // Only the list scrolls: the island's own page must not move.
      if (target) queueMicrotask(() => (body.scrollTop = target.offsetTop - body.offsetTop));
    }
  };

  const view: View = {
    name: "calendar",
    el: root,
    sync,
    escape() {
      if (editing) {
        close();
        return true;
      }
      if (mode === "month") {
        mode = "agenda";
        redraw();
        return true;
      }
      return false;
    },
  };

  return {
    view,
    openAt,
    // The form for a new event filled in elsewhere (a spoken one the user wants to change).
    editDraft(form: EventForm) {
      asked = true;
      mode = "agenda";
      focusDay = form.startDate;
      startEdit(null, form.startDate, form);
    },
    // Entered without a day asked for, the list starts at today again.
    entered() {
      if (!asked) focusDay = "";
      asked = false;
    },
  };
}
