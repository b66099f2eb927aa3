// The island's calendar on the built page with the shell double: the two
// weeks by day from calendar_events, an event opened into the form and saved
// or deleted, a new one checked before any call, the month grid, and the
// bridge's failures in the user's words, in English and Portuguese.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

const ZONE = "America/Sao_Paulo";
// Tuesday 10 March 2026, 14:20 in São Paulo (UTC-3, no daylight saving).
const NOW = Date.UTC(2026, 2, 10, 17, 20);
const local = (day: number, h = 0, m = 0) => Date.UTC(2026, 2, day, h + 3, m);

const CALENDARS = [
  { id: "me", name: "Ana", color: "#039BE5", writable: true },
  { id: "family", name: "Família", color: "#33B679", writable: false },
];
const event = (id: string, over: Record<string, unknown>) => ({
  calendarId: "me",
  id,
  title: id,
  location: "",
  description: "",
  allDay: false,
  recurring: false,
  color: "#039BE5",
  colorId: "",
  startDay: null,
  endDay: null,
  ...over,
});
const EVENTS = [
  event("standup", { title: "Daily", start: local(10, 9), end: local(10, 9, 15), recurring: true }),
  event("dentist", { title: "Dentista", location: "Clínica Sorriso", start: local(10, 16), end: local(10, 17), colorId: "11", color: "#D50000" }),
  event("trip", { calendarId: "family", title: "Viagem", allDay: true, start: local(12), end: local(14), startDay: "2026-03-12", endDay: "2026-03-14", color: "#33B679" }),
];
const AGENDA = { email: "ana@x.test", defaultCalendar: "me", calendars: CALENDARS, events: EVENTS };

async function ready(language = "en", answers: Record<string, unknown> = { calendar_events: AGENDA }, account = "ana@x.test"): Promise<IslandPage> {
  const p = (open = await openIsland(browser(), { time: NOW, timezoneId: ZONE, settings: { language, calendarAccount: account }, answers }));
  await p.run(7000);
  await p.c((c) => c.setView("calendar"));
  await p.run(600);
  return p;
}

const view = '.view[data-view="calendar"]';
const texts = (p: IslandPage, selector: string) => p.page.locator(`${view} ${selector}`).allTextContents();
const days = (p: IslandPage) =>
  p.page.$$eval(`${view} .cal-list .cal-day`, (groups) =>
    groups.map((g) => [g.querySelector(".cal-day-title")?.textContent, ...[...g.querySelectorAll(".cal-event")].map((r) => `${r.querySelector(".cal-event-when")?.textContent} ${r.querySelector(".cal-event-title")?.textContent}`)]),
  );

describe("island calendar", () => {
  it("shows the two weeks by day and saves an opened event, then the list comes again", async () => {
    const p = await ready();
    expect(p.calls("calendar_events").map((c) => c.args)).toEqual([{ from: local(10), to: local(24) }]);
    expect(await days(p)).toEqual([
      ["Today", "09:00 – 09:15 Daily", "16:00 – 17:00 Dentista"],
      ["Thursday 12 March", "All day Viagem"],
      ["Friday 13 March", "All day Viagem"],
    ]);
    expect(await texts(p, ".cal-event .cal-repeats")).toEqual(["↻"]);

    await p.page.locator(`${view} .cal-event`, { hasText: "Dentista" }).click();
    await p.run(50);
    expect(await p.page.inputValue(`${view} .cal-title-input`)).toBe("Dentista");
    expect(await p.page.inputValue(`${view} .cal-start-time`)).toBe("16:00");
    expect(await p.page.getAttribute(`${view} .cal-colour[data-color="11"]`, "aria-checked")).toBe("true");
    await p.page.fill(`${view} .cal-title-input`, "Dentista (retorno)");
    await p.page.fill(`${view} .cal-end-time`, "17:30");
    p.shell.answer("calendar_update", { ...EVENTS[1], title: "Dentista (retorno)", end: local(10, 17, 30) });
    await p.page.locator(`${view} .cal-btn.primary`).click();
    await p.run(100);
    expect(p.calls("calendar_update").map((c) => c.args)).toEqual([
      {
        id: "dentist",
        start: local(10, 16),
        event: { calendarId: "me", title: "Dentista (retorno)", allDay: false, location: "Clínica Sorriso", description: "", colorId: "11", start: local(10, 16), startDay: "", end: local(10, 17, 30), endDay: "" },
      },
    ]);
    expect(p.calls("calendar_events")).toHaveLength(2);
    expect(await texts(p, ".cal-message")).toEqual(["Event saved."]);
    expect(p.errors).toEqual([]);
  });

  it("checks a new event's times before any call, and says when the script dropped its colour", async () => {
    const p = await ready();
    await p.page.locator(`${view} .cal-new`).click();
    await p.run(50);
    expect(await p.page.inputValue(`${view} .cal-start-time`)).toBe("15:00");
    expect(await p.page.inputValue(`${view} .cal-calendar`)).toBe("me");
    expect(await p.page.locator(`${view} .cal-calendar option`).allTextContents()).toEqual(["Ana"]);
    await p.page.fill(`${view} .cal-title-input`, "Almoço");
    await p.page.fill(`${view} .cal-end-time`, "15:00");
    await p.page.locator(`${view} .cal-btn.primary`).click();
    await p.run(50);
    expect(await texts(p, ".cal-form-error")).toEqual(["The end must come after the start."]);
    expect(p.calls("calendar_create")).toEqual([]);

    await p.page.check(`${view} .cal-all-day`);
    await p.page.fill(`${view} .cal-end-date`, "2026-03-11");
    await p.page.locator(`${view} .cal-colour[data-color="5"]`).click();
    // A script from before colours answers without colorId.
    const { colorId: _dropped, ...old } = event("new1", { title: "Almoço", allDay: true, start: local(10), end: local(12), startDay: "2026-03-10", endDay: "2026-03-12" });
    p.shell.answer("calendar_create", old);
    await p.page.locator(`${view} .cal-btn.primary`).click();
    await p.run(100);
    expect(p.calls("calendar_create").map((c) => c.args.event)).toEqual([
      { calendarId: "me", title: "Almoço", allDay: true, location: "", description: "", colorId: "5", start: 0, startDay: "2026-03-10", end: 0, endDay: "2026-03-12" },
    ]);
    expect(await texts(p, ".cal-message")).toEqual(["Saved without its colour: copy the script again in Settings → Calendar to use colours."]);
  });

  it("deletes after a second press, and an event gone from Google reloads the list and says so", async () => {
    const p = await ready();
    await p.page.locator(`${view} .cal-event`, { hasText: "Daily" }).click();
    await p.run(50);
    expect(await texts(p, ".cal-note")).toEqual(["This event repeats: changes apply to this occurrence only."]);
    p.shell.answer("calendar_delete", null);
    await p.page.locator(`${view} .cal-btn`, { hasText: "Delete" }).click();
    await p.run(50);
    expect(p.calls("calendar_delete")).toEqual([]);
    await p.page.locator(`${view} .cal-btn`, { hasText: "Delete it?" }).click();
    await p.run(100);
    expect(p.calls("calendar_delete").map((c) => c.args)).toEqual([{ calendarId: "me", id: "standup", start: local(10, 9) }]);
    expect(await texts(p, ".cal-message")).toEqual(["Event deleted."]);

    p.shell.fail("calendar_update", "notFound");
    await p.page.locator(`${view} .cal-event`, { hasText: "Dentista" }).click();
    await p.run(50);
    await p.page.locator(`${view} .cal-btn.primary`).click();
    await p.run(100);
    expect(await texts(p, ".cal-message")).toEqual(["This event is gone: it was deleted or moved in Google Calendar."]);
    expect(await p.page.locator(`${view} .cal-form`).count()).toBe(0);
    expect(p.calls("calendar_events")).toHaveLength(3);

    // A read-only calendar's event opens to be read only.
    await p.page.locator(`${view} .cal-event`, { hasText: "Viagem" }).first().click();
    await p.run(50);
    expect(await texts(p, ".cal-note")).toEqual(["This calendar is read-only."]);
    expect(await p.page.locator(`${view} .cal-btn`).allTextContents()).toEqual(["Close"]);
    expect(await p.page.isDisabled(`${view} .cal-title-input`)).toBe(true);
  });

  it("browses months in a grid of six weeks and opens at a spoken day", async () => {
    const p = await ready("pt-BR");
    const april = { ...AGENDA, events: [event("meet", { title: "Reunião", start: Date.UTC(2026, 3, 7, 13), end: Date.UTC(2026, 3, 7, 14) })] };
    p.shell.answer("calendar_events", april);
    await p.c((c) => c.calendar.openAt("2026-04-07"));
    await p.run(100);
    // April 2026 begins on a Wednesday: the grid starts on Monday 30 March.
    expect(p.calls("calendar_events").at(-1)?.args).toEqual({ from: Date.UTC(2026, 2, 30, 3), to: Date.UTC(2026, 4, 11, 3) });
    expect(await texts(p, ".cal-range")).toEqual(["Abril de 2026"]);
    expect(await p.page.locator(`${view} .cal-cell`).count()).toBe(42);
    expect(await texts(p, ".cal-cell.picked")).toEqual(["7"]);
    expect(await texts(p, ".cal-side .cal-day-title")).toEqual(["terça-feira, 7 de abril"]);
    expect(await texts(p, ".cal-side .cal-event-title")).toEqual(["Reunião"]);
    await p.page.locator(`${view} .cal-next`).click();
    await p.run(100);
    expect(await texts(p, ".cal-range")).toEqual(["Maio de 2026"]);
    expect(p.calls("calendar_events").at(-1)?.args).toEqual({ from: Date.UTC(2026, 3, 27, 3), to: Date.UTC(2026, 5, 8, 3) });
  });

  it.each([
    ["en", "offline", "Couldn't reach Google. Check your internet connection."],
    ["en", "badKey", "The script in your Google account has another key. Copy it again in Settings → Calendar and deploy it."],
    ["pt-BR", "access", "O Google pediu login: o app da Web precisa estar implantado com acesso para “Qualquer pessoa”."],
    ["pt-BR", "api: Exception: boom", "O Google Agenda respondeu: Exception: boom"],
  ])("in %s, a refresh failing with %s keeps the list and says why", async (language, code, said) => {
    const p = await ready(language);
    p.shell.fail("calendar_events", code);
    await p.page.locator(`${view} .cal-refresh`).click();
    await p.run(100);
    expect(await texts(p, ".cal-error")).toEqual([said]);
    expect(await p.page.locator(`${view} .cal-event`).count()).toBe(4);
  });

  it("a spoken event's Edit opens the form filled in, and its save creates it", async () => {
    const p = await ready();
    const slots = { titulo: "Dentista", data: "2026-03-13", hora: "15:00", horaFim: "16:30", local: "Clínica" };
    p.shell.on("voice_listen", () => ({ text: "marca dentista sexta às 15h", offline: false, understood: { texto: "", comando: "calendar.create", slots } }));
    p.shell.answer("voice_stop", null);
    await p.emit("shortcut", "voiceCommand");
    await p.run(600);
    await p.emit("shortcut-released", "voiceCommand");
    await p.run(100);
    expect(await p.page.locator('.view[data-view="voice"] .voice-details li').allTextContents()).toEqual(["Friday 13 March · 15:00 – 16:30", "Clínica", "Ana"]);
    await p.page.locator('.view[data-view="voice"] .voice-btn', { hasText: "Edit" }).click();
    await p.run(600);
    expect(await p.c((c) => c.store.view)).toBe("calendar");
    expect(await p.page.inputValue(`${view} .cal-title-input`)).toBe("Dentista");
    expect([await p.page.inputValue(`${view} .cal-start-date`), await p.page.inputValue(`${view} .cal-end-time`)]).toEqual(["2026-03-13", "16:30"]);
    p.shell.answer("calendar_create", event("new1", { title: "Dentista", start: local(13, 15), end: local(13, 16, 30) }));
    await p.page.locator(`${view} .cal-btn.primary`).click();
    await p.run(100);
    expect(p.calls("calendar_create").map((c) => c.args.event)).toMatchObject([{ calendarId: "me", title: "Dentista", location: "Clínica", start: local(13, 15), end: local(13, 16, 30) }]);
  });

  it("without a connected calendar invites to the settings and asks nothing", async () => {
    const p = await ready("en", {}, "");
    expect(await texts(p, ".cal-invite-text")).toEqual(["Connect Google Calendar in Settings → Calendar to see your events here."]);
    expect(p.calls("calendar_events")).toEqual([]);
    await p.page.locator(`${view} .cal-invite .cal-btn`).click();
    await p.run(3000);
    expect(p.shell.emitted.filter((e) => e.event === "settings-focus")).toEqual([{ label: "settings", event: "settings-focus", payload: "calendar" }]);
    expect(p.calls("open_settings_window")).toHaveLength(1);
  });
});
