import { beforeAll, describe, expect, it } from "vitest";
import { countdownText, greetingKey, hero, lanes, stripSpan, tomorrow, withName, type DayEvent, type DayReminder } from "./model";

// The local times below are São Paulo's.
beforeAll(() => {
  process.env.TZ = "America/Sao_Paulo";
});

const at = (hhmm: string, day = 26) => new Date(`2026-12-${day}T${hhmm}:00-03:00`).getTime();
const ev = (id: string, from: string, to: string, extra: Partial<DayEvent> = {}): DayEvent => ({
  id,
  title: id,
  start: at(from, extra.startDay ? Number(extra.startDay.slice(-2)) : 26),
  end: at(to, extra.startDay ? Number(extra.startDay.slice(-2)) : 26),
  allDay: false,
  startDay: "2026-12-26",
  location: "",
  color: "",
  ...extra,
});
const rem = (id: string, hhmm: string, done = false): DayReminder => ({ id, title: id, at: at(hhmm), done });

describe("daily model", () => {
  it("greets by the hour and adds the trimmed name", () => {
    expect([4, 5, 11, 12, 17, 18, 23].map(greetingKey)).toEqual([
      "Good evening!", "Good morning!", "Good morning!", "Good afternoon!", "Good afternoon!", "Good evening!", "Good evening!",
    ]);
    expect(withName("Bom dia!", "  Ana ")).toBe("Bom dia, Ana!");
    expect(withName("Bom dia!", "   ")).toBe("Bom dia!");
  });

  it("writes the countdown in hours and minutes", () => {
    const cases: [number, string][] = [[0, "0 min"], [59 * 60_000, "59 min"], [3_600_000, "1 h"], [2 * 3_600_000 + 15 * 60_000, "2 h 15"], [-5, "0 min"]];
    for (const [ms, text] of cases) expect(countdownText(ms), String(ms)).toBe(text);
  });

  it("spans the strip from 08 to 20, widened around events, reminders and now, with ticks by span", () => {
    const cases: [DayEvent[], DayReminder[], string, { from: number; to: number; step: number }][] = [
      [[], [], "10:00", { from: 8, to: 20, step: 2 }],
      [[ev("a", "07:30", "08:00")], [], "10:00", { from: 6, to: 20, step: 3 }],
      [[ev("a", "18:00", "20:30")], [rem("r", "06:45")], "10:00", { from: 6, to: 22, step: 3 }],
      [[ev("a", "00:30", "23:30")], [], "10:00", { from: 0, to: 24, step: 4 }],
      [[], [], "23:10", { from: 8, to: 24, step: 3 }],
      [[], [], "02:10", { from: 2, to: 20, step: 3 }],
    ];
    for (const [events, reminders, now, span] of cases) expect(stripSpan(events, reminders, at(now)), now).toEqual(span);
  });

  it("splits overlapping events into two lanes", () => {
    const blocks = lanes([ev("a", "09:00", "10:00"), ev("b", "09:30", "11:00"), ev("c", "10:00", "10:30"), ev("d", "12:00", "13:00")]);
    expect(blocks.map((b) => [b.event.id, b.lane, b.split])).toEqual([
      ["a", 0, true],
      ["b", 1, true],
      ["c", 0, true],
      ["d", 0, false],
    ]);
  });

  it("picks the hero: the event in progress, the next one, the next reminder, or nothing", () => {
    const timed = [ev("a", "09:00", "10:00"), ev("b", "14:00", "15:00")];
    const reminders = [rem("done", "16:00", true), rem("r", "17:00")];
    const h = (now: string, t = timed) => hero(t, reminders, at(now));
    expect(h("09:15")).toMatchObject({ kind: "now", event: { id: "a" }, progress: 0.25 });
    expect(h("10:00")).toMatchObject({ kind: "next", event: { id: "b" }, left: 4 * 3_600_000 });
    expect(h("15:30")).toMatchObject({ kind: "reminder", reminder: { id: "r" } });
    expect(h("17:30")).toEqual({ kind: "today" });
  });

  it("names tomorrow's first event, timed before all-day, and counts the rest", () => {
    const events = [
      ev("all", "00:00", "00:00", { allDay: true, startDay: "2026-12-27" }),
      ev("late", "18:00", "19:00", { startDay: "2026-12-27" }),
      ev("early", "08:00", "09:00", { startDay: "2026-12-27" }),
      ev("today", "20:00", "21:00"),
    ];
    expect(tomorrow(events, at("10:00"))).toMatchObject({ first: { id: "early" }, more: 2 });
    expect(tomorrow([events[0]], at("10:00"))).toMatchObject({ first: { id: "all" }, more: 0 });
    expect(tomorrow([events[3]], at("10:00"))).toBeNull();
  });
});
