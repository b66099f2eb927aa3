// The carried Apps Script bridge run under Node: the script's own text in a
// vm context whose CalendarApp, Session, Utilities, ContentService and Logger
// behave as Google's do for what the script uses, with the spreadsheet,
// Drive, document, lock and properties services of google_mock.ts.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { FakeGoogle } from "./google_mock";

export const SCRIPT_FILE = new URL("../../../organizer/bridge_script.js", import.meta.url);

// Fixed offsets: the script's zone in these tests has no daylight saving.
const OFFSET_MINUTES: Record<string, number> = { UTC: 0, "America/Sao_Paulo": -180 };

export class FakeEvent {
  location = "";
  description = "";
  color = "";
  deleted = false;
  // Colour keys this event refuses to take, as some calendars do.
  refuses = new Set<string>();
  constructor(
    public id: string,
    public title: string,
    public start: number,
    public end: number,
    public allDay = false,
    public recurring = false,
  ) {}
  getId() { return this.id; }
  getTitle() { return this.title; }
  getLocation() { return this.location; }
  getDescription() { return this.description; }
  getColor() { return this.color; }
  isAllDayEvent() { return this.allDay; }
  isRecurringEvent() { return this.recurring; }
  getStartTime() { return new Date(this.start); }
  getEndTime() { return new Date(this.end); }
  setTitle(t: string) { this.title = t; return this; }
  setLocation(t: string) { this.location = t; return this; }
  setDescription(t: string) { this.description = t; return this; }
  setColor(c: string) {
    if (this.refuses.has(c)) throw new Error("Invalid argument: color");
    this.color = c;
    return this;
  }
  setTime(s: Date, e: Date) { this.start = s.getTime(); this.end = e.getTime(); return this; }
  setAllDayDates(s: Date, e: Date) { this.allDay = true; return this.setTime(s, e); }
  deleteEvent() { this.deleted = true; }
}

export class FakeCalendar {
  events: FakeEvent[] = [];
  private made = 0;
  constructor(
    public id: string,
    public name: string,
    public color: string,
    public opts: { hidden?: boolean; selected?: boolean; owned?: boolean } = {},
  ) {}
  getId() { return this.id; }
  getName() { return this.name; }
  getColor() { return this.color; }
  isHidden() { return this.opts.hidden ?? false; }
  isSelected() { return this.opts.selected ?? true; }
  isOwnedByMe() { return this.opts.owned ?? true; }
  live() { return this.events.filter((e) => !e.deleted); }
  getEvents(from: Date, to: Date) {
    return this.live().filter((e) => e.start < to.getTime() && e.end > from.getTime());
  }
  // As Google does for a series: the event behind the id, whichever occurrence.
  getEventById(id: string) { return this.live().find((e) => e.id === id) ?? null; }
  add(ev: FakeEvent) { this.events.push(ev); return ev; }
  createEvent(title: string, s: Date, e: Date) {
    return this.add(new FakeEvent(`${this.id}-new${++this.made}`, title, s.getTime(), e.getTime()));
  }
  createAllDayEvent(title: string, s: Date, e: Date) {
    return this.add(new FakeEvent(`${this.id}-new${++this.made}`, title, s.getTime(), e.getTime(), true));
  }
}

export interface Account {
  key: string;
  email: string;
  zone: string;
  calendars: FakeCalendar[];
  defaultId: string;
  // The account's spreadsheets, Drive and documents; a fresh one when absent.
  google?: FakeGoogle;
}

// The carried script with the account's key filled in, or a copy as the user
// deploys it (its key already in place).
export function loadScript(account: Account, deployed?: string) {
  const log: string[] = [];
  const offset = (zone: string) => (OFFSET_MINUTES[zone] ?? 0) * 60_000;
  const google = account.google ?? (account.google = new FakeGoogle());
  const context = vm.createContext({
    ...google.services(),
    CalendarApp: {
      getAllCalendars: () => account.calendars,
      getCalendarById: (id: string) => account.calendars.find((c) => c.id === id) ?? null,
      getDefaultCalendar: () => account.calendars.find((c) => c.id === account.defaultId),
    },
    Session: {
      getEffectiveUser: () => ({ getEmail: () => account.email }),
      getScriptTimeZone: () => account.zone,
    },
    Utilities: {
      formatDate: (d: Date, zone: string, format: string) => {
        if (format !== "yyyy-MM-dd") throw new Error("format not mocked: " + format);
        return new Date(d.getTime() + offset(zone)).toISOString().slice(0, 10);
      },
      parseDate: (text: string, zone: string, format: string) => {
        if (format !== "yyyy-MM-dd") throw new Error("format not mocked: " + format);
        const [y, m, d] = text.split("-").map(Number);
        return new Date(Date.UTC(y, m - 1, d) - offset(zone));
      },
    },
    ContentService: {
      MimeType: { JSON: "JSON", TEXT: "TEXT" },
      createTextOutput: (text: string) => {
        const out = { text, mime: "TEXT", getContent: () => text,
          setMimeType(m: string) { out.mime = m; return out; } };
        return out;
      },
    },
    Logger: { log: (t: string) => log.push(t) },
  });
  const source = deployed ?? readFileSync(SCRIPT_FILE, "utf8").replace("__TOVEL_KEY__", account.key);
  vm.runInContext(source, context, { filename: "bridge_script.js" });
  const g = context as Record<string, any>;
  return {
    log,
    google,
    global: g,
    // The web app's answer to one POST body.
    post(body: string): { text: string; mime: string } {
      return g.doPost({ postData: { contents: body, type: "application/json" } });
    },
    call(req: Record<string, unknown>) {
      return JSON.parse(this.post(JSON.stringify({ ...req, key: account.key })).text);
    },
  };
}
