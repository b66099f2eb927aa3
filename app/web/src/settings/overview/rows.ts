// The overview's rows: for each feature page a dot (on, off, or none for a
// plain one) and a one-line state, read from the page's copy of the settings
// and three native statuses.
import { translate as t, translatePlural } from "../../engine/i18n";
import { valid_priority_people } from "../../engine/priority_people";
import type { Settings } from "../../engine/settings_copy";
import { normalisePref } from "../../island/pomodoro/rules";

export interface Statuses {
  hooks: { installed?: unknown } | null;
  ai: { ready?: unknown; downloading?: unknown; loading?: unknown; running?: unknown } | null;
  wa: { state?: unknown } | null;
}

export interface RowState {
  on: boolean | null;
  text: string;
}

export const OVERVIEW_GROUPS: readonly { id: string; title: string; pages: readonly string[] }[] = [
  { id: "tovel", title: "Tovel", pages: ["general", "look", "sound"] },
  { id: "tabs", title: "Island tabs", pages: ["mail", "calendar", "finance", "notes", "news", "reminders", "pomodoro"] },
  { id: "services", title: "AI & services", pages: ["ai", "claude", "chat", "pc", "whatsapp", "priority", "integrations", "spotify"] },
  { id: "controls", title: "Controls", pages: ["shortcuts", "voice", "teach"] },
];

const text = (v: unknown) => (typeof v === "string" ? v : "");
const notConnected = () => t("Not connected");

// The primary Gmail and Outlook accounts and each further account of those
// providers that has an address (an id's provider is the text before its first "-").
export function mailAccountCount(accounts: unknown): number {
  const a = (accounts && typeof accounts === "object" ? accounts : {}) as Record<string, unknown>;
  let n = (text(a.gmail) ? 1 : 0) + (text(a.outlook) ? 1 : 0);
  for (const e of Array.isArray(a.extra) ? a.extra : []) {
    const provider = text(e?.id).split("-")[0];
    if ((provider === "gmail" || provider === "outlook") && text(e?.address)) n++;
  }
  return n;
}

export const accountsText = (n: number) => translatePlural("1 account", "{count} accounts", n);

export function pillsText(n: number): string {
  return n === 0 ? t("None on") : translatePlural("1 on", "{count} on", n);
}

// The reminders page's words for the water interval; whole hours first, so
// 60 minutes read as one hour.
export function waterInterval(minutes: number): string {
  const n = Math.max(1, Math.round(minutes));
  if (n % 60 === 0) return t("Every {n} h", { n: n / 60 });
  if (n > 60) return t("Every {h} h {m}", { h: Math.floor(n / 60), m: n % 60 });
  return t("Every {n} min", { n });
}

// The island's own reading of the lengths.
export function pomodoroLengths(p: unknown): { focus: number; short: number } {
  const { focus, short } = normalisePref(p);
  return { focus, short };
}

export const STYLE_NAMES: Readonly<Record<string, string>> = { neumorphism: "Neumorphism", glass: "Glass", liquid: "Liquid Glass" };
export const THEME_NAMES: Readonly<Record<string, string>> = { claude: "Custom", dark: "Dark", light: "Light" };

// "claude" shows the custom colours' own name when they have one.
export function themeName(theme: unknown, custom: unknown): string {
  const id = theme === "dark" || theme === "light" ? theme : "claude";
  if (id === "claude") {
    const name = text((custom as { name?: unknown } | null)?.name).trim();
    if (name) return name;
  }
  return t(THEME_NAMES[id]);
}

export function styleName(style: unknown): string {
  const s = text(style) || "neumorphism";
  return t(STYLE_NAMES[s] ?? STYLE_NAMES.neumorphism);
}

const PROVIDERS: Readonly<Record<string, string>> = {
  tovel: "Tovel (on your PC)",
  claude: "Claude",
  gemini: "Gemini",
  openai: "OpenAI",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  custom: "OpenAI-compatible",
};

export function providerName(id: unknown): string {
  const s = text(id);
  return PROVIDERS[s] ? t(PROVIDERS[s]) : s;
}

// The local AI's state in a word; null without a status.
export function aiStatusWord(ai: Statuses["ai"]): string | null {
  if (!ai) return null;
  if (ai.downloading === true) return t("Downloading");
  if (ai.ready === true) {
    if (ai.loading === true) return t("Loading…");
    if (ai.running === true) return t("In memory");
    return t("Ready");
  }
  return t("Not downloaded");
}

export function rowState(page: string, s: Settings, st: Statuses): RowState | null {
  switch (page) {
    case "general":
      return { on: s.autostart === true, text: s.autostart === true ? t("Starts when you log in") : t("Doesn't start when you log in") };
    case "look":
      return { on: null, text: `${styleName(s.uiStyle)} · ${themeName(s.theme, s.customTheme)}` };
    case "sound": {
      const sound = s.soundEnabled === true;
      const notices = s.notifications === true;
      const words = sound && notices ? "Sound and notices on" : sound ? "Sound on, notices off" : notices ? "Silent, notices on" : "Silent, no notices";
      return { on: sound || notices, text: t(words) };
    }
    case "mail": {
      const n = mailAccountCount(s.mailAccounts);
      return { on: n > 0, text: n > 0 ? accountsText(n) : notConnected() };
    }
    case "calendar": {
      const account = text(s.calendarAccount);
      return { on: account !== "", text: account ? t("Connected as {name}", { name: account }) : notConnected() };
    }
    case "finance": {
      const banks = text(s.financeBanks).trim() !== "";
      const sheet = text(s.calendarAccount) !== "";
      const words = banks && sheet ? "Banks through Pluggy and the Google sheet" : banks ? "Banks through Pluggy" : sheet ? "The Google sheet" : null;
      return { on: banks || sheet, text: words ? t(words) : notConnected() };
    }
    case "notes": {
      const synced = s.notesSync === true && text(s.calendarAccount) !== "";
      return { on: synced, text: synced ? t("In step with Google Docs") : t("On this PC only") };
    }
    case "news": {
      const on = s.newsOn !== false;
      return { on, text: on ? (s.newsMorning === true ? t("On · morning headlines") : t("On")) : t("Off") };
    }
    case "reminders": {
      const on = s.waterOn === true;
      const every = typeof s.waterEvery === "number" ? s.waterEvery : 30;
      return { on, text: on ? t("Drink water · ") + waterInterval(every).toLowerCase() : t("Water nudge off") };
    }
    case "pomodoro": {
      const { focus, short } = pomodoroLengths(s.pomodoro);
      return { on: null, text: t("{focus} min focus · {short} min break", { focus, short }) };
    }
    case "ai": {
      const word = aiStatusWord(st.ai);
      if (word === null) return { on: false, text: "" };
      const ready = st.ai?.ready === true;
      return { on: ready, text: ready && s.chatProvider === "tovel" ? t("Ready · answering the chat") : word };
    }
    case "claude": {
      const installed = st.hooks?.installed === true;
      return { on: installed, text: installed ? t("Following your sessions") : notConnected() };
    }
    case "chat":
      return { on: null, text: t("Answered by {provider}", { provider: providerName(s.chatProvider) }) };
    case "pc":
      return { on: s.pcActions === true, text: s.pcActions === true ? t("On") : t("Off") };
    case "whatsapp": {
      if (s.whatsapp !== true) return { on: false, text: t("Off") };
      const ready = st.wa?.state === "ready";
      return { on: ready, text: ready ? t("Connected") : t("Waiting to connect") };
    }
    case "priority": {
      const on = s.priorityOn !== false;
      const n = valid_priority_people(s.priorityPeople).length;
      return { on: on && n > 0, text: on ? translatePlural("1 person", "{count} people", n) : t("Off") };
    }
    case "integrations": {
      const n = Array.isArray(s.activeIntegrations) ? s.activeIntegrations.length : 0;
      return { on: n > 0, text: pillsText(n) };
    }
    case "spotify": {
      const user = text(s.spotify?.user);
      return { on: user !== "", text: user ? t("Connected as {name}", { name: user }) : notConnected() };
    }
    case "shortcuts": {
      const n = s.shortcuts && typeof s.shortcuts === "object" ? Object.keys(s.shortcuts).length : 0;
      return { on: null, text: translatePlural("1 shortcut", "{count} shortcuts", n) };
    }
    case "voice":
      return { on: null, text: s.voiceReplies !== false ? t("Says the answers out loud") : t("Answers in writing only") };
    case "teach":
      return null;
    default:
      return null;
  }
}
