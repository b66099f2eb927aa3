// The agenda's page logic: the days an event shows on, the form turned into
// the native side's event, a spoken event, and the two weeks' loading.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDouble } from "../../../test/shell-double";
import { IslandStore } from "../../engine";
import { setAppLanguage } from "../../engine/i18n";
import { clearAgenda, defaultCalendar, eventInput, eventsOn, formOf, loadAgenda, type Agenda, type CalendarEvent, type EventForm } from "./agenda";
import { spokenEvent } from "./voice";

const at = (d: number, h = 0, m = 0) => new Date(2026, 2, d, h, m).getTime();

const ev = (id: string, over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  calendarId: "me",
  id,
  title: id,
  location: "",
  description: "",
  allDay: false,
  recurring: false,
  color: "#039BE5",
  start: at(10, 9),
  end: at(10, 10),
  startDay: null,
  endDay: null,
  ...over,
});

const form = (over: Partial<EventForm> = {}): EventForm => ({
  calendarId: "me",
  title: "Dentista",
  allDay: false,
  startDate: "2026-03-10",
  startTime: "15:00",
  endDate: "2026-03-10",
  endTime: "16:00",
  location: "",
  description: "",
  colorId: "",
  ...over,
});

describe("the days of an event", () => {
  const events = [
    ev("late", { start: at(10, 18), end: at(10, 19) }),
    ev("holiday", { allDay: true, startDay: "2026-03-10", endDay: "2026-03-12", start: at(10), end: at(12) }),
    ev("night", { start: at(10, 23), end: at(11, 1) }),
    ev("to-midnight", { start: at(11, 22), end: at(12) }),
    ev("early", { start: at(10, 8), end: at(10, 8) }),
  ];
  it.each([
    ["2026-03-10", ["holiday", "early", "late", "night"]],
    ["2026-03-11", ["holiday", "night", "to-midnight"]],
    ["2026-03-12", []],
  ])("on %s: all-day first, then by start; an end at midnight stays on its day", (day, ids) => {
    expect(eventsOn(events, day).map((e) => e.id)).toEqual(ids);
  });
});

describe("the form as the native side takes it", () => {
  it.each<[string, Partial<EventForm>, unknown]>([
    ["a timed event", {}, { allDay: false, start: at(10, 15), end: at(10, 16), startDay: "", endDay: "" }],
    ["into the next day", { endDate: "2026-03-11", endTime: "01:00" }, { start: at(10, 15), end: at(11, 1) }],
    ["one all-day day ends the day after", { allDay: true }, { allDay: true, start: 0, end: 0, startDay: "2026-03-10", endDay: "2026-03-11" }],
    ["three all-day days", { allDay: true, endDate: "2026-03-12" }, { startDay: "2026-03-10", endDay: "2026-03-13" }],
    ["an end equal to the start", { endTime: "15:00" }, "badTime"],
    ["an end before the start", { endTime: "14:59" }, "badTime"],
    ["an all-day end before its start", { allDay: true, endDate: "2026-03-09" }, "badTime"],
    ["a day that does not exist", { startDate: "2026-02-30" }, "badTime"],
    ["no time", { startTime: "" }, "badTime"],
  ])("%s", (_name, over, want) => {
    const got = eventInput(form(over));
    if (typeof want === "string") expect(got).toBe(want);
    else expect(got).toMatchObject(want as object);
  });

  it("an event opened into the form and saved unchanged sends its own days and times", () => {
    const allDay = ev("a", { allDay: true, startDay: "2026-03-10", endDay: "2026-03-12", colorId: "5" });
    expect(eventInput(formOf(allDay, "2026-03-10", at(1), ""))).toMatchObject({ startDay: "2026-03-10", endDay: "2026-03-12", colorId: "5" });
    const night = ev("b", { start: at(10, 23, 30), end: at(11, 0, 45) });
    expect(eventInput(formOf(night, "2026-03-10", at(1), ""))).toMatchObject({ start: night.start, end: night.end, colorId: "" });
  });

  it("a new event starts at the next full hour today, at nine on another day", () => {
    expect(formOf(null, "2026-03-10", at(10, 14, 20), "me")).toMatchObject({ startDate: "2026-03-10", startTime: "15:00", endTime: "16:00", calendarId: "me" });
    expect(formOf(null, "2026-03-10", at(10, 23, 20), "me")).toMatchObject({ startDate: "2026-03-11", startTime: "00:00", endDate: "2026-03-11" });
    expect(formOf(null, "2026-03-12", at(10, 14, 20), "me")).toMatchObject({ startDate: "2026-03-12", startTime: "09:00", endTime: "10:00" });
  });
});

describe("where a new event goes", () => {
  const cal = (id: string, writable: boolean) => ({ id, name: id, color: "", writable });
  it.each<[string, Agenda["calendars"], string | null]>([
    ["the default calendar when writable", [cal("work", true), cal("me", true)], "me"],
    ["else the first writable one", [cal("shared", false), cal("me", false), cal("work", true)], "work"],
    ["none when nothing is writable", [cal("me", false)], null],
  ])("%s", (_name, calendars, want) => {
    expect(defaultCalendar({ email: "", defaultCalendar: "me", calendars, events: [] })?.id ?? null).toBe(want);
  });
});

describe("a spoken event", () => {
  it.each<[string, Record<string, string>, unknown]>([
    ["a day and an hour make an hour's event", { titulo: "Dentista", data: "2026-03-10", hora: "15:00", local: "na clínica" }, { title: "Dentista", startTime: "15:00", endTime: "16:00", location: "na clínica", allDay: false }],
    ["the end said", { data: "2026-03-10", hora: "15h", horaFim: "17:30" }, { startTime: "15:00", endTime: "17:30" }],
    ["an end not after the start is ignored", { data: "2026-03-10", hora: "15:00", horaFim: "14:00" }, { endTime: "16:00" }],
    ["late at night the hour runs into the next day", { data: "2026-03-10", hora: "23:30" }, { endDate: "2026-03-11", endTime: "00:30" }],
    ["all day needs no hour", { data: "2026-03-10", diaTodo: "sim" }, { allDay: true, startDate: "2026-03-10", endDate: "2026-03-10" }],
    ["an unreadable day is asked again", { data: "sexta", hora: "15:00" }, { ask: "data" }],
    ["an unreadable hour is asked again", { data: "2026-03-10", hora: "de tarde" }, { ask: "hora" }],
  ])("%s", (_name, slots, want) => {
    expect(spokenEvent(slots)).toMatchObject(want as object);
  });
});

describe("loading the two weeks", () => {
  let shell: ShellDouble;
  let uninstall: () => void;
  beforeEach(() => {
    vi.useFakeTimers({ now: at(10, 14, 20) });
    setAppLanguage("en");
    shell = new ShellDouble();
    uninstall = shell.install();
  });
  afterEach(() => {
    uninstall();
    vi.useRealTimers();
  });
  const connected = () => {
    const store = new IslandStore();
    store.settings = { ...store.settings, calendarAccount: "ana@x.test" };
    return store;
  };
  const AGENDA = { email: "ana@x.test", defaultCalendar: "me", calendars: [], events: [ev("a")] };

  it("asks for local midnight today to fourteen days later, and keeps an answer for a minute unless forced", async () => {
    shell.answer("calendar_events", AGENDA);
    const store = connected();
    await loadAgenda(store);
    expect(shell.calls.map((c) => c.args)).toEqual([{ from: at(10), to: at(24) }]);
    expect(store.agendaStatus).toBe("ok");
    expect(store.agenda).toEqual(AGENDA);
    await vi.advanceTimersByTimeAsync(59_000);
    await loadAgenda(store);
    expect(shell.calls).toHaveLength(1);
    await loadAgenda(store, true);
    expect(shell.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    await loadAgenda(store);
    expect(shell.calls).toHaveLength(3);
  });

  it("keeps the last agenda on an error but none, and asks nothing while not connected", async () => {
    const store = connected();
    shell.answer("calendar_events", AGENDA);
    await loadAgenda(store);
    shell.fail("calendar_events", "offline");
    await loadAgenda(store, true);
    expect([store.agendaStatus, store.agenda?.events.length]).toEqual(["offline", 1]);
    shell.fail("calendar_events", "none");
    await loadAgenda(store, true);
    expect([store.agendaStatus, store.agenda]).toEqual(["none", null]);

    const calls = shell.calls.length;
    const off = new IslandStore();
    await loadAgenda(off, true);
    expect([off.agendaStatus, shell.calls.length]).toEqual(["none", calls]);
  });

  it("an answer for the account before a change is dropped", async () => {
    const store = connected();
    let answer: (v: unknown) => void = () => {};
    shell.on("calendar_events", () => new Promise((ok) => (answer = ok)));
    const first = loadAgenda(store);
    await vi.advanceTimersByTimeAsync(0);
    clearAgenda(store);
    answer(AGENDA);
    await first;
    expect([store.agendaStatus, store.agenda]).toEqual(["loading", null]);
  });
});
