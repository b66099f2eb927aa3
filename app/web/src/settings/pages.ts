// The settings page's table of pages, in the search index's order, with the
// widget each shows beside its title, and the side bar's sections.
import { translate as t } from "../engine/i18n";
import { NativeApi } from "../engine/native";
import type { SettingsContext } from "./context";
import { buildAi } from "./ai";
import { buildCalendar } from "./calendar";
import { buildSpotify } from "./spotify";
import { buildClaude } from "./claude";
import { buildChat } from "./chat";
import { buildOverview } from "./overview";
import { buildPc } from "./pc";
import { accountsText, aiStatusWord, mailAccountCount, pillsText, providerName } from "./overview/rows";
import { buildFinance } from "./finance";
import { buildNews } from "./news";
import { buildNotes } from "./notes";
import { buildGeneral } from "./general";
import { buildIntegrations } from "./integrations";
import { buildLook } from "./look";
import { buildMail } from "./mail";
import { buildPomodoro } from "./pomodoro";
import { buildProfile } from "./profile";
import { buildReminders } from "./reminders";
import { buildShortcuts } from "./shortcuts";
import { buildSound } from "./sound";
import { buildTeach } from "./teach";
import { buildVoice } from "./voice";
import { buildWhatsApp } from "./whatsapp";
import type { PageEntry, Section } from "./shell";
import { chip, toggle, type ChipKind } from "./widgets";

export type SettingsPage = PageEntry<SettingsContext>;

// Pages whose contents come with their features show only their head.
const empty = () => [];

const text = (v: unknown) => (typeof v === "string" ? v : "");

function statusChip(connected: boolean, shown?: string): HTMLElement {
  return chip(shown ?? (connected ? t("Connected") : t("Not connected")), connected ? "ok" : "off");
}

// A switch that saves at once, and redraws its page after the answer when asked.
function headSwitch(ctx: SettingsContext, key: string, fallback: boolean, redraw: boolean, label?: string): HTMLElement {
  const on = typeof ctx.settings[key] === "boolean" ? ctx.settings[key] : fallback;
  return toggle(
    on,
    async (next) => {
      ctx.settings[key] = next;
      await ctx.save();
      if (redraw) ctx.refresh();
    },
    label,
  );
}


const page = (id: string, name: string, iconName: string, build: SettingsPage["build"], head?: SettingsPage["head"], lead?: string): SettingsPage => ({
  id,
  name,
  icon: iconName,
  build,
  head,
  lead,
});

export const SETTINGS_PAGES: readonly SettingsPage[] = [
  page("overview", "Overview", "overview", (ctx) => buildOverview(ctx, pageInfo), undefined, "Everything that is on and connected, at a glance."),
  page("profile", "Profile", "profile", (ctx) => buildProfile(ctx), undefined, "What Tovel calls you."),
  page("general", "General", "gear", (ctx) => buildGeneral(ctx)),
  page("look", "Appearance", "look", (ctx) => buildLook(ctx)),
  page("sound", "Sound & notices", "sound", (ctx) => buildSound(ctx)),
  page("mail", "Email", "mail", (ctx) => buildMail(ctx), (ctx) => {
    const n = mailAccountCount(ctx.settings.mailAccounts);
    return statusChip(n > 0, n > 0 ? accountsText(n) : undefined);
  }),
  page("calendar", "Calendar", "calendar", (ctx) => buildCalendar(ctx), (ctx) => statusChip(text(ctx.settings.calendarAccount) !== "")),
  page("finance", "Finances", "finance", (ctx) => buildFinance(ctx), (ctx) =>
    statusChip(text(ctx.settings.financeBanks).trim() !== "" || text(ctx.settings.calendarAccount) !== ""),
  ),
  page("notes", "Notes", "notes", (ctx) => buildNotes(ctx), (ctx) =>
    ctx.settings.notesSync === true && text(ctx.settings.calendarAccount) !== "" ? chip(t("In step with Google Docs"), "ok") : chip(t("On this PC only"), "off"),
  ),
  page("news", "News", "news", (ctx) => buildNews(ctx), (ctx) => headSwitch(ctx, "newsOn", true, false, t("News"))),
  page("reminders", "Reminders & water", "reminders", (ctx) => buildReminders(ctx), (ctx) => headSwitch(ctx, "waterOn", false, true, t("Remind me to drink water"))),
  page("pomodoro", "Pomodoro", "pomodoro", (ctx) => buildPomodoro(ctx)),
  page("ai", "Tovel's AI", "ai", (ctx) => buildAi(ctx), async () => {
    const status = await NativeApi.aiStatus<{ ready?: unknown; downloading?: unknown } | null>();
    const ai = status && typeof status === "object" ? status : null;
    const kind: ChipKind = ai?.ready === true ? "ok" : ai?.downloading === true ? "plain" : "off";
    return chip(aiStatusWord(ai) ?? t("Not downloaded"), kind);
  }),
  page("claude", "Claude Code", "claude", (ctx) => buildClaude(ctx), async () => {
    const hooks = await NativeApi.hooksStatus<{ installed?: unknown } | null>();
    return statusChip(hooks?.installed === true);
  }),
  page("chat", "Chat & AI", "chat", (ctx) => buildChat(ctx), (ctx) => chip(providerName(ctx.settings.chatProvider), "plain"), "Who answers when you chat with Tovel."),
  page("integrations", "Pills", "integrations", (ctx) => buildIntegrations(ctx), (ctx) => {
    const n = Array.isArray(ctx.settings.activeIntegrations) ? ctx.settings.activeIntegrations.length : 0;
    return chip(pillsText(n), n > 0 ? "ok" : "off");
  }),
  page("whatsapp", "WhatsApp", "whatsapp", (ctx) => buildWhatsApp(ctx), (ctx) => headSwitch(ctx, "whatsapp", false, true, "WhatsApp")),
  page("priority", "Important people", "priority", empty, (ctx) => headSwitch(ctx, "priorityOn", true, false, t("Important people"))),
  page("spotify", "Spotify", "spotify", (ctx) => buildSpotify(ctx), (ctx) => statusChip(text(ctx.settings.spotify?.user) !== "")),
  page("pc", "PC actions", "pc", (ctx) => buildPc(ctx), (ctx) => headSwitch(ctx, "pcActions", false, true, t("PC actions"))),
  page("shortcuts", "Shortcuts", "shortcuts", (ctx) => buildShortcuts(ctx)),
  page("voice", "Voice commands", "voice", (ctx) => buildVoice(ctx), undefined, "Everything Tovel does when you ask out loud."),
  page("teach", "Teachings", "teach", (ctx) => buildTeach(ctx), (ctx) => {
    const n = (Array.isArray(ctx.settings.recipes) ? ctx.settings.recipes.length : 0) + (Array.isArray(ctx.settings.facts) ? ctx.settings.facts.length : 0);
    return chip(String(n), "plain");
  }),
];

export function pageInfo(id: string): { name: string; icon: string } | undefined {
  const p = SETTINGS_PAGES.find((e) => e.id === id);
  return p ? { name: p.name, icon: p.icon } : undefined;
}

export const SETTINGS_SECTIONS: readonly Section[] = [
  { id: "tovel", title: "Tovel", pages: ["general", "look", "sound"] },
  { id: "tabs", title: "Island tabs", pages: ["mail", "calendar", "finance", "notes", "news", "reminders", "pomodoro"] },
  { id: "services", title: "AI & services", pages: ["ai", "claude", "chat", "pc", "whatsapp", "priority", "integrations", "spotify"] },
  { id: "controls", title: "Controls", pages: ["shortcuts", "voice", "teach"] },
];

// "settings-focus" names a page, or one of these older names.
export const FOCUS_ALIASES: Readonly<Record<string, string>> = { connections: "mail", notifications: "sound" };

export function focusTarget(id: unknown): string {
  const name = typeof id === "string" ? (FOCUS_ALIASES[id] ?? id) : "";
  return SETTINGS_PAGES.some((p) => p.id === name) ? name : "overview";
}
