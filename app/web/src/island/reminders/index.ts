// Reminders and water reminders: their store and nudger on the page's clock,
// their two views, the automatic reminders and what the controller and the
// voice ask of them.
import { translate as t } from "../../engine/i18n";
import { localStorageOf } from "../../engine/web_storage";
import type { ViewContext } from "../views";
import { eventReminders, paymentReminders } from "./auto";
import { fromRead, ringAt, type Reminder } from "./list";
import { WaterNudger } from "./nudger";
import { readReminder } from "./reader";
import { ReminderStore, type Clock, type KeyStorage } from "./store";
import { allDayText, kindLabel } from "./texts";
import { ringView, tabView, type RingShown } from "./views";
import { ASK_WHEN, confirmation, dayList, NO_TIME_SPOKEN, readSpoken, type SpokenReminder } from "./voice";

export type { SpokenReminder } from "./voice";
import { cupInUse, waterGoal, type WaterDay } from "./water";
import "./reminders.css";

// What the island does for the reminders: ringing, the water nudge and the agenda.
export interface RemindersIsland {
  reminderRang(r: Reminder): void;
  // The ringing reminder or nudge was answered: the alarm ends and the island lets go.
  ringStopped(answer: "done" | "later"): void;
  waterBusy(): boolean;
  waterNudged(): void;
  waterAnswered(cheer: boolean): void;
  loadAgenda(): Promise<void>;
}

export interface RemindersOptions {
  clock?: Clock;
  storage?: KeyStorage | null;
}


const realClock: Clock = {
  now: () => Date.now(),
  after: (ms, fn) => {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
};

export function mountReminders(ctx: ViewContext, island: RemindersIsland, options: RemindersOptions = {}) {
  const { store } = ctx;
  const clock = options.clock ?? realClock;
  const storage = options.storage === undefined ? localStorageOf() : options.storage;

  // How the ringing one was answered, for the alarm's ending.
  let answered: "done" | "later" = "done";
  const reminders = new ReminderStore({
    ...clock,
    storage,
    publish: (list, ringing) => {
      store.reminders = [...list];
      store.reminderRinging = ringing;
      store.notify();
    },
    ring: (r) => island.reminderRang(r),
    stopRing: () => {
      island.ringStopped(answered);
      answered = "done";
    },
  });

  const nudger = new WaterNudger({
    ...clock,
    storage,
    settings: () => store.settings,
    busy: () => island.waterBusy(),
    open: (day) => {
      store.waterRinging = { count: day.count, day: day.day };
      island.waterNudged();
      store.notify();
    },
    answered: (_day, cheer) => island.waterAnswered(cheer),
    repaint: () => store.notify(),
  });

  const add = (r: Reminder | null): Reminder | null => {
    if (r) reminders.add(r);
    return r;
  };

  const ringShown = (): RingShown => {
    // A reminder that rings over a nudge is shown first; the nudge comes back after it.
    if (store.waterRinging && store.reminderRinging == null) {
      const s = store.settings;
      return { water: { day: nudger.today(), cup: cupInUse(s), goal: waterGoal(s), cheering: store.waterRinging.cheering === true }, reminder: null };
    }
    const id = store.reminderRinging;
    return { water: null, reminder: id ? (reminders.find(id) ?? null) : null };
  };

  const answer = (id: string, how: "done" | "snooze" | "stop") => {
    answered = how === "snooze" ? "later" : "done";
    if (how === "done") reminders.done(id);
    else if (how === "snooze") reminders.snooze(id);
    else reminders.stop(id);
  };

  const host = {
    now: clock.now,
    shown: () => store.mode === "expanded" && store.view === "reminders",
    list: () => reminders.list,
    ringShown,
    addTyped: (text: string) => add(fromRead(readReminder(text, clock.now()), clock.now(), t("Reminder"))) !== null,
    addAt: (text: string, due: number) => {
      const now = clock.now();
      const title = readReminder(text, now).title || t("Reminder");
      add({ ...fromRead({ title, due, early: 0, untilSaid: false, tomorrow: false, relative: false }, now, title)!, at: ringAt(due, 0, now) });
    },
    answer,
    tick: (id: string, done: boolean) => (done ? reminders.done(id) : reminders.untick(id)),
    edit: (id: string, change: { title?: string; due?: number }) => reminders.edit(id, change),
    remove: (id: string) => reminders.remove(id),
    restore: (r: Reminder) => reminders.restore(r),
    water: (how: "drank" | "later") => (how === "drank" ? nudger.drank() : nudger.later()),
  };

  const views = [ringView(ctx.doc, host), tabView(ctx.doc, host)];

  const syncAuto = () => {
    const now = clock.now();
    const s = store.settings;
    const calendar = typeof s.calendarAccount === "string" && s.calendarAccount !== "";
    if (!calendar) reminders.sync("event", []);
    else if (store.agendaStatus === "ok") reminders.sync("event", eventReminders(store.agenda, now, allDayText(), t("Reminder")));
    const manual = store.manual;
    if (manual && typeof manual === "object" && typeof manual.syncedAt === "number" && manual.syncedAt > 0) {
      const money = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });
      const shown = store.financeVisible !== false;
      reminders.sync("payment", paymentReminders(manual.entries, now, (n) => (shown ? money.format(n) : "R$ •••")));
    }
  };

  let waterStarted = false;

  return {
    views,
    store: reminders,
    nudger,
    start(): void {
      reminders.start();
    },
    // Reminders not dismissed that were due between the two times (ms since the epoch).
    dueBetween(from: number, to: number): number {
      return reminders.list.filter((r) => !r.dismissed && r.due >= from && r.due <= to).length;
    },
    // The automatic reminders from the calendar (after a fresh agenda when one is connected) and the finance sheet.
    refreshAuto(): void {
      const s = store.settings;
      if (typeof s.calendarAccount === "string" && s.calendarAccount !== "") {
        void island.loadAgenda().then(syncAuto, syncAuto);
      } else syncAuto();
    },
    // The agenda finished loading.
    syncAuto,
    applyWater(_settings: Record<string, unknown>): void {
      if (!waterStarted) {
        waterStarted = true;
        nudger.start();
      } else nudger.settingsChanged();
    },
    ringLabel(r: Reminder): string {
      return kindLabel(r.kind);
    },
    // The voice's request: stored and confirmed, or the question what time.
    remindFromVoice(slots: SpokenReminder, text: string): { said: string; ask: string | null; reminder: Reminder | null } {
      const now = clock.now();
      const read = readSpoken(slots, text, now);
      const r = add(fromRead(read, now, t("Reminder")));
      if (!r) return { said: NO_TIME_SPOKEN, ask: ASK_WHEN, reminder: null };
      return { said: confirmation(r, read), ask: null, reminder: r };
    },
    // The day's reminders read out.
    listForVoice(): string {
      return dayList(reminders.list, clock.now());
    },
  };
}
export type Reminders = ReturnType<typeof mountReminders>;
