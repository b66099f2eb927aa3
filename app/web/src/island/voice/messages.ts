// The message counts said aloud: the unread messages of each app that the
// notification listener counts, and WhatsApp's own unread chats while it is
// connected and ready, in all apps or in the one named.
import type { IslandStore } from "../../engine";
import { getCatalogLanguage, translate as t, translatePlural } from "../../engine/i18n";
import { normalise_sentence } from "../../engine/voice_catalogue";
import type { ActionRun, VoiceAction } from "./actions";

export interface AppMessages {
  app: string;
  count: number;
  senders: string[];
}

// Senders named per app; the rest are counted.
export const SENDERS_SAID = 5;

type Rec = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object";

export const whatsappReady = (store: IslandStore) => store.settings.whatsapp === true && store.waState?.state === "ready";

// Every app with unread messages: WhatsApp first when it is ready (from its chats, neither muted nor
// archived, its notifications then left out so that they do not count twice), then the listener's rows.
export function unreadByApp(store: IslandStore): AppMessages[] {
  const out: AppMessages[] = [];
  const wa = whatsappReady(store);
  if (wa) {
    const chats = (Array.isArray(store.waChats) ? store.waChats : []).filter((c: unknown) => isRec(c) && c.muted !== true && c.archived !== true && Number(c.unread) > 0);
    const count = chats.reduce((sum: number, c: Rec) => sum + Math.floor(Number(c.unread)), 0);
    if (count > 0) out.push({ app: "WhatsApp", count, senders: [...new Set(chats.map((c: Rec) => str(c.name)).filter(Boolean))] as string[] });
  }
  for (const row of Array.isArray(store.messageApps) ? store.messageApps : []) {
    if (!isRec(row)) continue;
    const count = Math.floor(Number(row.count));
    const app = str(row.app) || str(row.appId);
    if (!(count > 0) || !app || (wa && /whatsapp/i.test(`${str(row.app)} ${str(row.appId)}`))) continue;
    const senders = Array.isArray(row.senders) ? [...new Set(row.senders.map(str).filter(Boolean))] : [];
    out.push({ app, count, senders });
  }
  return out;
}

// The app a spoken name means ("o whatsapp", "teams" for Microsoft Teams).
function named(said: string) {
  const want = normalise_sentence(said).replace(/^(?:no|na|do|da|o|a)\s+/, "");
  return (app: string) => {
    const name = normalise_sentence(app);
    return want !== "" && (name === want || ` ${name} `.includes(` ${want} `) || name.replace(/\s/g, "") === want.replace(/\s/g, ""));
  };
}

// The asked app's own name when it is known, else the name as said.
function knownName(store: IslandStore, asked: string, isAsked: (app: string) => boolean): string {
  const known = ["WhatsApp", ...(Array.isArray(store.messageApps) ? store.messageApps : []).map((r: unknown) => (isRec(r) ? str(r.app) : ""))];
  const name = known.find((app) => app && isAsked(app)) ?? asked.replace(/^(?:no|na|do|da|o|a)\s+/i, "");
  return name.charAt(0).toUpperCase() + name.slice(1);
}

function namesText(names: string[]): string {
  const shown = names.slice(0, SENDERS_SAID);
  const rest = names.length - shown.length;
  const items = rest > 0 ? [...shown, translatePlural("{count} more", "{count} more", rest)] : shown;
  return new Intl.ListFormat(getCatalogLanguage(), { type: "conjunction" }).format(items);
}

const countText = (a: AppMessages) => translatePlural("{app}: {count} unread message.", "{app}: {count} unread messages.", a.count, { app: a.app });

function said(run: ActionRun, line: (a: AppMessages) => string): void {
  const { store } = run.hooks;
  const asked = str(run.slots.app);
  const isAsked = asked ? named(asked) : null;
  // Without notifications only WhatsApp's own count is known.
  if (store.settings.notifications === false && !(isAsked?.("WhatsApp") && whatsappReady(store))) {
    run.show("error", t("Turn on notifications in Settings so I can see the messages."));
    return;
  }
  const apps = unreadByApp(store).filter((a) => !isAsked || isAsked(a.app));
  if (apps.length === 0) {
    const message = isAsked ? t("No unread messages in {app}.", { app: knownName(store, asked, isAsked) }) : t("No unread messages.");
    run.show("done", message, { speak: true });
    return;
  }
  run.show("done", apps.map(line).join(" "), { speak: true });
}

export const MESSAGES_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "messages.count": (run) => said(run, countText),
  "messages.senders": (run) =>
    said(run, (a) => (a.senders.length > 0 ? t("{app}: {names}.", { app: a.app, names: namesText(a.senders) }) : countText(a))),
};
