// What a voice command does, by catalogue id. Each feature adds the rows of
// its own commands here; a command without a row shows as not recognised.
import { errorText, NativeApi, type IslandStore } from "../../engine";
import { translate as t, translatePlural } from "../../engine/i18n";
import { normalise_sentence, TAB_NAMES, voiceCommand, type Slots } from "../../engine/voice_catalogue";
import { calendarConnected, defaultCalendar, eventInput, isDay, type Agenda, type EventForm } from "../calendar/agenda";
import { longDay, spokenEvent, spokenWhen } from "../calendar/voice";
import type { FinOp } from "../finance/manual";
import { FINANCE_VOICE_ACTIONS } from "../finance/voice";
import { MAIL_COMPOSE_VOICE } from "../mail/compose_voice";
import { connectedAccounts, openMail, type MailRow } from "../mail/inbox";
import { markAllRead } from "../mail/mark_read";
import { MEDIA_VOICE } from "../media/voice";
import type { Card } from "../notices/surfaces";
import type { NewsVoice } from "../news";
import { NEWS_VOICE_ACTIONS } from "../news/voice";
import type { Note } from "../notes/model";
import { NOTES_VOICE_ACTIONS } from "../notes/voice";
import { PRIORITY_VOICE_ACTIONS } from "./priority";
import { readLength } from "../reminders/reader";
import type { SpokenReminder } from "../reminders/voice";
import { SPOTIFY_VOICE_ACTIONS } from "../spotify/voice";
import { WA_VOICE_ACTIONS } from "../whatsapp/voice";
import type { Actions } from "../views";
import { MESSAGES_VOICE_ACTIONS } from "./messages";

// What the controller needs of the island and of the features it acts on.
export interface VoiceHooks {
  store: IslandStore;
  actions: Actions;
  isOpen(): boolean;
  play(sound: string): void;
  notice(card: Omit<Card, "id">): void;
  speak(text: string, voiceName: string | null): void;
  hush(): void;
  // An outcome of a typed command, as an assistant message of the chat.
  chatSay(text: string): void;
  askChat(text: string): void;
  newChat(): void;
  openRecap(): void;
  setTheme(theme: "light" | "dark" | "claude"): void;
  setSound(on: boolean): void;
  // Seams of features still to come; each answers "none".
  pcTask(text: string, transcribed: boolean): boolean;
  pcRun(text: string): boolean;
  pcAnswer(yes: boolean): boolean;
  taughtPhrases(): string[];
  // The important people's phrases, sentence and taught aliases (./priority).
  priorityPhrases(): string[];
  prioritySentence(text: string): { id: string; slots: Slots } | null;
  resolvePerson(name: string): string;
  waDraft(fromView: string, text: string): boolean;
  // The calendar: the agenda at a day, the form filled with a spoken event, the agenda's loading.
  calendar: { openAt(day: string): void; editDraft(form: EventForm): void; load(force: boolean): Promise<void> };
  // The notes: a line written down, a note made, a note opened.
  notes: {
    addLine(text: string, note: string, tab: string): Promise<Note>;
    create(title: string, tab: string): Promise<Note>;
    open(name: string): Promise<Note | null>;
  };
  // The news tab's operations: its switch, store, lists, shown stories, articles and summaries.
  news: NewsVoice;
  // The bank snapshot's loading, and changes written to the manual sheet.
  finance: { load(force: boolean): Promise<void>; write(ops: FinOp[]): Promise<boolean> };
  // The Pomodoro timer's actions by command id, each answering its text or null.
  pomodoro: Readonly<Record<string, () => string | null>>;
  // A reminder made from what was said (or the question what time), one taken back, the day's read out.
  reminders: {
    fromVoice(slots: SpokenReminder, text: string): { said: string; ask: string | null; reminder: { id: string } | null };
    remove(id: string): void;
    listForVoice(): string;
  };
}

export interface ActionRun {
  id: string;
  slots: Slots;
  heard: string;
  typed: boolean;
  hooks: VoiceHooks;
  show(phase: "done" | "error", message: string, options?: { speak?: boolean; undo?: () => void }): void;
  ask(slot: string, question: string): void;
  confirmFirst(c: { question: string; details?: string[]; label: string; edit?: () => void; run: () => void | Promise<void> }): void;
  unknown(): void;
  help(): void;
}

export type VoiceAction = (run: ActionRun) => void | Promise<void>;

// The view a spoken tab name means.
export function tabView(name: string): string | null {
  const said = normalise_sentence(name).replace(/^(?:a|o|as|os)\s+/, "").replace(/^aba\s+/, "");
  return TAB_NAMES.find((tab) => tab.names.includes(said))?.view ?? null;
}

// The connected mail accounts of a kind ("gmail", "outlook"), main slot first.
export function mailAccountsOf(store: IslandStore, kind: string): string[] {
  return connectedAccounts(store).filter((id) => id.split("-")[0] === kind);
}

interface MailLine {
  fromName?: unknown;
  fromAddress?: unknown;
  subject?: unknown;
  date?: unknown;
  unread?: unknown;
}

const unreadOf = (store: IslandStore, id: string) => Math.max(0, Number(store.mailInboxes[id]?.total) || 0);
const WEEK_MS = 7 * 24 * 3600 * 1000;
const SUMMARY_LINES = 60;

const THEMES: Readonly<Record<string, "light" | "dark" | "claude">> = { claro: "light", escuro: "dark", claude: "claude" };
const THEME_SAID: Readonly<Record<string, string>> = { light: "Light theme.", dark: "Dark theme.", claude: "Claude theme." };

// A spoken count of minutes, read as the reminders read lengths; nothing for anything else.
const spokenMinutes = (text: string | undefined) => readLength(text ?? "") ?? undefined;

const clockSlot = (text: string | undefined) => (/^\d{1,2}:\d{2}$/.test((text ?? "").trim()) ? text!.trim() : undefined);

// The reminder's slots as the reminders read them; what the sentence itself says still wins.
export function spokenReminder(slots: Slots): SpokenReminder {
  return {
    title: slots.titulo,
    minutes: spokenMinutes(slots.minutos),
    time: clockSlot(slots.hora),
    early: spokenMinutes(slots.antes),
    every: spokenMinutes(slots.cada),
    until: clockSlot(slots.ate),
  };
}

// A Pomodoro action by its command id: its text shown (or said), or nothing when it opened the view.
const pomodoroRow =
  (id: string): VoiceAction =>
  (run) => {
    const op = run.hooks.pomodoro[id];
    if (!op) return run.unknown();
    run.hooks.store.voice = null;
    const said = op();
    if (said !== null) run.show("done", said, { speak: voiceCommand(id)?.speaks === true });
  };

const slotAsk = (id: string, slot: string) => voiceCommand(id)?.slots?.find((s) => s.name === slot)?.ask ?? "";
const OPEN_CREATED_MS = 1400;

export const VOICE_ACTIONS: Record<string, VoiceAction> = {
  "mail.open": (run) => {
    const { store, actions } = run.hooks;
    const kind = normalise_sentence(run.slots.conta ?? "");
    if (kind === "gmail" || kind === "outlook") {
      const ids = mailAccountsOf(store, kind);
      if (ids.length === 0) {
        run.show("error", t(kind === "gmail" ? "Gmail isn't connected." : "Outlook isn't connected."));
        return;
      }
      // The account of that kind with the most unread mail; the first on a tie.
      store.mailInboxShown = ids.reduce((best, id) => (unreadOf(store, id) > unreadOf(store, best) ? id : best));
    }
    store.mailFolder = "inbox";
    store.voice = null;
    actions.setView("inbox");
  },
  "mail.latest": async (run) => {
    const { store, actions } = run.hooks;
    let newest: MailRow | null = null;
    for (const id of [...mailAccountsOf(store, "gmail"), ...mailAccountsOf(store, "outlook")])
      for (const item of store.mailInboxes[id]?.items ?? []) {
        const row = item as MailRow;
        if (row && typeof row.uid === "number" && (!newest || Number(row.date) > Number(newest.date))) newest = row;
      }
    if (!newest) {
      run.show("error", t("There are no emails in the inbox."));
      return;
    }
    store.mailInboxShown = newest.account;
    store.mailFolder = "inbox";
    store.voice = null;
    actions.setView("inbox");
    await openMail(store, newest);
  },
  "mail.unread": (run) => {
    const { store } = run.hooks;
    const ids = [...mailAccountsOf(store, "gmail"), ...mailAccountsOf(store, "outlook")];
    if (ids.length === 0) {
      run.show("error", t("Connect an email first: Settings → Connections → Email."));
      return;
    }
    const counts = ids.map((id) => ({ address: store.mailAddress(id), count: unreadOf(store, id) }));
    if (counts.every((c) => c.count === 0)) {
      run.show("done", t("No unread email."), { speak: true });
      return;
    }
    const message =
      counts.length === 1
        ? translatePlural("{count} unread email.", "{count} unread emails.", counts[0].count)
        : counts.map((c) => translatePlural("{address}: {count} unread email.", "{address}: {count} unread emails.", c.count, { address: c.address })).join(" ");
    run.show("done", message, { speak: true });
  },
  "mail.summary": (run) => {
    const { store } = run.hooks;
    const since = Date.now() - WEEK_MS;
    const mails: MailLine[] = [];
    for (const inbox of Object.values(store.mailInboxes))
      for (const item of inbox.items) {
        const m = item as MailLine;
        if (m && typeof m === "object" && Number(m.date) >= since) mails.push(m);
      }
    if (mails.length === 0) {
      run.show("error", t("There are no emails from the last seven days."));
      return;
    }
    mails.sort((a, b) => Number(b.date) - Number(a.date));
    const unreadMark = t("unread", { count: 1 });
    const lines = mails.slice(0, SUMMARY_LINES).map((m) => {
      const sender = String(m.fromName || m.fromAddress || "");
      const mark = m.unread === true ? ` [${unreadMark}]` : "";
      return `- ${sender}: ${String(m.subject ?? "")}${mark}`;
    });
    store.voice = null;
    run.hooks.askChat([t("Sum up my emails of the last seven days, the important ones first:"), ...lines].join("\n"));
  },
  "mail.readAll": (run) => {
    const { store } = run.hooks;
    const ids = [...mailAccountsOf(store, "gmail"), ...mailAccountsOf(store, "outlook")];
    if (ids.length === 0) {
      run.show("error", t("Connect an email first: Settings → Connections → Email."));
      return;
    }
    const unread = ids.filter((id) => unreadOf(store, id) > 0);
    const count = unread.reduce((sum, id) => sum + unreadOf(store, id), 0);
    if (count === 0) {
      run.show("done", t("No unread email."));
      return;
    }
    run.confirmFirst({
      question: translatePlural("Mark 1 email as read?", "Mark the {count} unread emails as read?", count),
      label: t("Mark"),
      run: async () => {
        try {
          for (const id of unread) await markAllRead(store, id, "inbox");
        } catch {
          run.show("error", t("The mail server didn't answer. Try again."));
          return;
        }
        run.show("done", t("Done, all read."));
      },
    });
  },
  ...MAIL_COMPOSE_VOICE,
  ...NEWS_VOICE_ACTIONS,
  // calendar
  "calendar.create": async (run) => {
    const { store, calendar } = run.hooks;
    const notConnected = () => run.show("error", t("Connect Google Calendar first: Settings → Connections → Calendar."));
    if (!calendarConnected(store.settings)) return notConnected();
    const form = spokenEvent(run.slots);
    if ("ask" in form) return run.ask(form.ask, slotAsk("calendar.create", form.ask));
    await calendar.load(false);
    if (store.agendaStatus === "none") return notConnected();
    const target = defaultCalendar(store.agenda as Agenda | null);
    if (!target) {
      run.show("error", store.agendaStatus === "ok" ? t("No calendar takes new events.") : t("Google Calendar didn't take the event. Try again or create it in the Calendar tab."));
      return;
    }
    form.calendarId = target.id;
    const details = [spokenWhen(form), form.location, target.name].filter(Boolean);
    run.confirmFirst({
      question: form.title || t("Untitled event"),
      details,
      label: t("Create"),
      edit: () => calendar.editDraft(form),
      run: async () => {
        if (!run.typed) {
          // The outcome line says it is under way, without the confirmation's buttons.
          store.voice = { phase: "done", heard: store.voice?.heard ?? "", message: t("Creating the event…"), dictating: false, from: store.voice?.from };
          store.notify();
        }
        const input = eventInput(form);
        try {
          if (input === "badTime") throw new Error("badTime");
          await NativeApi.calendarCreate(input);
        } catch (e) {
          run.show("error", errorText(e) === "none" ? t("Connect Google Calendar first: Settings → Connections → Calendar.") : t("Google Calendar didn't take the event. Try again or create it in the Calendar tab."));
          return;
        }
        void calendar.load(true);
        run.show("done", t("Event created for {day}.", { day: longDay(form.startDate) }), { speak: true });
        setTimeout(() => calendar.openAt(form.startDate), OPEN_CREATED_MS);
      },
    });
  },
  "calendar.day": (run) => {
    const day = (run.slots.data ?? "").trim();
    if (!isDay(day)) return run.ask("data", t("I didn't get the day."));
    run.hooks.store.voice = null;
    run.hooks.calendar.openAt(day);
  },
  "calendar.open": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.actions.setView("calendar");
  },
  "calendar.daily": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.actions.openDaily();
  },
  // reminders
  "reminder.add": (run) => {
    const { reminders } = run.hooks;
    const made = reminders.fromVoice(spokenReminder(run.slots), run.heard);
    if (!made.reminder) return run.show("error", made.said);
    const id = made.reminder.id;
    run.show("done", made.said, { undo: () => reminders.remove(id) });
  },
  "reminder.list": (run) => run.show("done", run.hooks.reminders.listForVoice(), { speak: true }),
  // pomodoro
  "pomodoro.start": pomodoroRow("pomodoro.start"),
  "pomodoro.pause": pomodoroRow("pomodoro.pause"),
  "pomodoro.resume": pomodoroRow("pomodoro.resume"),
  "pomodoro.skip": pomodoroRow("pomodoro.skip"),
  "pomodoro.stop": pomodoroRow("pomodoro.stop"),
  "pomodoro.status": pomodoroRow("pomodoro.status"),
  "claude.ask": ({ slots, hooks }) => {
    hooks.store.voice = null;
    hooks.askChat(slots.texto ?? "");
  },
  "claude.newChat": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.newChat();
  },
  "tovel.openTab": (run) => {
    const aba = run.slots.aba ?? "";
    const view = tabView(aba);
    if (!view) {
      if (!run.typed && run.hooks.pcRun(run.heard)) return;
      run.show("error", t("I don't know the tab “{aba}”.", { aba }));
      return;
    }
    run.hooks.store.voice = null;
    if (view === "recap") run.hooks.openRecap();
    else if (view === "daily") run.hooks.actions.openDaily();
    else run.hooks.actions.setView(view);
  },
  "tovel.theme": (run) => {
    const theme = THEMES[normalise_sentence(run.slots.tema ?? "")];
    if (!theme) {
      run.ask("tema", voiceCommand("tovel.theme")?.slots?.[0]?.ask ?? "");
      return;
    }
    run.hooks.setTheme(theme);
    run.show("done", t(THEME_SAID[theme]));
  },
  "tovel.mute": (run) => {
    run.hooks.setSound(false);
    run.show("done", t("Sounds off."));
  },
  "tovel.unmute": (run) => {
    run.hooks.setSound(true);
    run.show("done", t("Sounds on."));
  },
  "tovel.weekRecap": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.openRecap();
  },
  ...FINANCE_VOICE_ACTIONS,
  ...NOTES_VOICE_ACTIONS,
  "tovel.help": (run) => run.help(),
  ...MEDIA_VOICE,
  "tovel.close": ({ hooks }) => {
    hooks.store.voice = null;
    hooks.actions.collapse();
  },
  ...MESSAGES_VOICE_ACTIONS,
  ...WA_VOICE_ACTIONS,
  ...SPOTIFY_VOICE_ACTIONS,
  ...PRIORITY_VOICE_ACTIONS,
};
