import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { FakeCalendar, FakeEvent, SCRIPT_FILE, loadScript } from "./apps_script_mock";

const H = 3_600_000;
const DAY = 24 * H;
const MON = Date.UTC(2026, 0, 5, 12); // a Monday, 09:00 in São Paulo

function account() {
  const work = new FakeCalendar("work@x", "Trabalho", "#0B8043");
  const home = new FakeCalendar("me@x", "Pessoal", "#7986CB");
  const off = new FakeCalendar("off@x", "Feriados", "#616161", { selected: false, owned: false });
  const gone = new FakeCalendar("hid@x", "Oculta", "#000000", { hidden: true });
  for (let w = 0; w < 3; w++) work.add(new FakeEvent("weekly", "Reunião", MON + w * 7 * DAY, MON + w * 7 * DAY + H, false, true));
  home.add(new FakeEvent("lunch", "Almoço", MON + 3 * H, MON + 4 * H));
  off.add(new FakeEvent("holiday", "Feriado", MON, MON + DAY));
  gone.add(new FakeEvent("hidden", "Escondido", MON, MON + H));
  const script = loadScript({ key: "k".repeat(32), email: "me@x", zone: "America/Sao_Paulo",
    calendars: [work, home, off, gone], defaultId: "me@x" });
  return { work, home, off, script };
}

describe("the carried bridge script", () => {
  it("carries its key once, in KEY, and opens with its Portuguese set-up", () => {
    const text = readFileSync(SCRIPT_FILE, "utf8");
    expect(text.split("__TOVEL_KEY__").length).toBe(2);
    expect(text).toContain('const KEY = "__TOVEL_KEY__";');
    expect(text.startsWith("/**\n * Tovel: a ponte")).toBe(true);
    for (const step of ["Novo projeto", "Nova implantação", "App da Web", "Qualquer pessoa",
      "URL do app da Web", "Gerenciar implantações", "Nova versão"]) expect(text).toContain(step);
  });

  it("answers doGet, hello, a foreign key and an unknown action in its envelope", () => {
    const { script } = account();
    expect(script.global.doGet().getContent()).toBe("Tovel: a ponte da sua agenda está funcionando.");
    const hello = script.post(JSON.stringify({ key: "k".repeat(32), action: "hello" }));
    expect(hello.mime).toBe("JSON");
    expect(JSON.parse(hello.text)).toEqual({ ok: true, data: { version: 5, email: "me@x" } });
    expect(JSON.parse(script.post(JSON.stringify({ key: "other", action: "hello" })).text))
      .toEqual({ ok: false, error: "badKey" });
    expect(script.call({ action: "fly" })).toEqual({ ok: false, error: "badAction" });
    expect(JSON.parse(script.post("not json").text).ok).toBe(false);
    script.global.autorizar();
    expect(script.log).toEqual(["Pronto: a agenda, as planilhas e as notas estão autorizadas."]);
  });

  it("lists the shown calendars and the selected ones' events by start", () => {
    const { script } = account();
    const { data } = script.call({ action: "events", from: MON - DAY, to: MON + 10 * DAY });
    expect(data.email).toBe("me@x");
    expect(data.defaultCalendar).toBe("me@x");
    expect(data.calendars.map((c: { id: string }) => c.id)).toEqual(["work@x", "me@x", "off@x"]);
    expect(data.calendars[2]).toEqual({ id: "off@x", name: "Feriados", color: "#616161", writable: false });
    expect(data.events.map((e: { id: string; start: number }) => [e.id, e.start])).toEqual([
      ["weekly", MON], ["lunch", MON + 3 * H], ["weekly", MON + 7 * DAY]]);
    expect(data.events[0]).toEqual({ calendarId: "work@x", id: "weekly", title: "Reunião", location: "",
      description: "", allDay: false, recurring: true, color: "#0B8043", colorId: "", start: MON, end: MON + H });
  });

  it("gives an event's own colour from the table, else its calendar's, and days for all-day events", () => {
    const { home, script } = account();
    home.events[0].color = "12";
    const day = home.add(new FakeEvent("trip", "Viagem", Date.UTC(2026, 0, 6, 3), Date.UTC(2026, 0, 7, 3), true));
    day.color = "11";
    const { data } = script.call({ action: "events", from: MON, to: MON + 2 * DAY });
    const lunch = data.events.find((e: { id: string }) => e.id === "lunch");
    expect([lunch.color, lunch.colorId, "startDay" in lunch]).toEqual(["#7986CB", "", false]);
    const trip = data.events.find((e: { id: string }) => e.id === "trip");
    expect([trip.color, trip.colorId, trip.startDay, trip.endDay]).toEqual(["#D50000", "11", "2026-01-06", "2026-01-07"]);
  });

  it("creates timed and all-day events, naming an untitled one", () => {
    const { home, script } = account();
    const timed = script.call({ action: "create", calendarId: "me@x", title: "  ", allDay: false, startDay: "",
      endDay: "", end: MON + 2 * H, location: "Sala 2", description: "", colorId: "5", start: MON + H });
    expect(timed.data).toMatchObject({ title: "(sem título)", start: MON + H, end: MON + 2 * H, location: "Sala 2",
      colorId: "5", color: "#F6BF26" });
    const allDay = script.call({ action: "create", calendarId: "me@x", title: "Férias", allDay: true,
      startDay: "2026-02-01", endDay: "2026-02-03", end: null, location: "", description: "", colorId: "", start: null });
    expect(allDay.data).toMatchObject({ allDay: true, startDay: "2026-02-01", endDay: "2026-02-03",
      start: Date.UTC(2026, 1, 1, 3), colorId: "", color: "#7986CB" });
    expect(home.events).toHaveLength(3);
    expect(script.call({ action: "create", calendarId: "nope@x", title: "x", allDay: false, start: 1, end: 2 }))
      .toEqual({ ok: false, error: "notFound" });
  });

  it("changes or deletes one occurrence of a series and never the series by id alone", () => {
    const { work, script } = account();
    const second = MON + 7 * DAY;
    const fields = { calendarId: "work@x", title: "Reunião movida", allDay: false, startDay: "", endDay: "",
      end: second + 3 * H, location: "", description: "", colorId: "" };
    const moved = script.call({ action: "update", ...fields, id: "weekly", start: second, newStart: second + 2 * H });
    expect(moved.data).toMatchObject({ title: "Reunião movida", start: second + 2 * H, recurring: true });
    expect(work.events.map((e) => [e.title, e.start])).toEqual([
      ["Reunião", MON], ["Reunião movida", second + 2 * H], ["Reunião", MON + 14 * DAY]]);
    const titles = () => work.events.map((e) => e.title).join();
    const before = titles();
    expect(script.call({ action: "update", ...fields, id: "weekly", start: MON + 1, newStart: MON }))
      .toEqual({ ok: false, error: "notFound" });
    expect(script.call({ action: "delete", calendarId: "work@x", id: "weekly", start: MON + 1 }))
      .toEqual({ ok: false, error: "notFound" });
    expect(titles()).toBe(before);
    expect(script.call({ action: "delete", calendarId: "work@x", id: "weekly", start: MON })).toEqual({ ok: true, data: {} });
    expect(work.events.map((e) => e.deleted)).toEqual([true, false, false]);
  });

  it("takes a single event by its id when its start has moved", () => {
    const { home, script } = account();
    expect(script.call({ action: "delete", calendarId: "me@x", id: "lunch", start: 1 })).toEqual({ ok: true, data: {} });
    expect(home.events[0].deleted).toBe(true);
  });

  it("sets an event back to its calendar's colour, with 0 when the empty key is refused", () => {
    const { home, script } = account();
    const ev = home.events[0];
    const set = script.global.setEventColor as (e: FakeEvent, id: unknown) => void;
    const cases: Array<[start: string, id: unknown, refuses: string[], after: string]> = [
      ["3", "7", [], "7"],
      ["3", 7, [], "7"],
      ["3", "", [], ""],
      ["3", "", [""], "0"],
      ["3", "", ["", "0"], "3"],
      ["3", null, [], "3"],
      ["3", undefined, [], "3"],
      ["", "99", [""], ""],
      ["12", "", [""], "12"],
    ];
    for (const [start, id, refuses, after] of cases) {
      ev.color = start;
      ev.refuses = new Set(refuses);
      set(ev, id);
      expect(ev.color, `${start} → ${String(id)}`).toBe(after);
    }
  });
});
