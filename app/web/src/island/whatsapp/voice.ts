// The WhatsApp voice commands: a draft to a chat, and a chat's unread
// messages read aloud.
import type { IslandStore } from "../../engine";
import { translate as t } from "../../engine/i18n";
import { normalise_sentence } from "../../engine/voice_catalogue";
import { messageText } from "../notices/texts";
import type { ActionRun, VoiceAction } from "../voice/actions";
import { openChat } from "./view";

type Rec = Record<string, any>;
const str = (v: unknown) => (typeof v === "string" ? v : "");

// How long a read waits for the page's messages of the opened chat.
export const READ_WAIT_MS = 8000;
// At most this many unread messages are read aloud.
const READ_MAX = 10;

// The chat a spoken name means: the same name first, then one whose name
// holds the spoken words, unarchived chats before archived ones.
export function findChat(store: IslandStore, said: string): Rec | null {
  const want = normalise_sentence(said).replace(/^(?:a|o)\s+/, "");
  if (!want) return null;
  const chats = store.waChats.filter((c: Rec) => c && typeof c.id === "string" && str(c.name));
  const ordered = [...chats.filter((c: Rec) => c.archived !== true), ...chats.filter((c: Rec) => c.archived === true)];
  const name = (c: Rec) => normalise_sentence(str(c.name));
  return (
    ordered.find((c: Rec) => name(c) === want) ??
    ordered.find((c: Rec) => ` ${name(c)} `.includes(` ${want} `)) ??
    null
  );
}

function connectedChat(run: ActionRun): Rec | null {
  const { store } = run.hooks;
  if (store.settings.whatsapp !== true || store.waState?.state !== "ready") {
    run.show("error", t("Turn on and connect WhatsApp first: Settings → WhatsApp."));
    return null;
  }
  const said = (run.slots.pessoa ?? "").trim();
  if (!said) {
    run.ask("pessoa", t("Whose? Say the person's or the group's name."));
    return null;
  }
  const chat = findChat(store, said);
  if (!chat) run.show("error", t("I couldn't find “{p}” in your WhatsApp chats.", { p: said }));
  return chat;
}

// The page's messages of a chat, once they come (null after the wait).
function messagesOf(store: IslandStore, chat: string): Promise<Rec[] | null> {
  const now = () => (store.waMsgs && store.waMsgs.chat === chat && Array.isArray(store.waMsgs.msgs) ? (store.waMsgs.msgs as Rec[]) : null);
  const had = now();
  if (had) return Promise.resolve(had);
  return new Promise((resolve) => {
    const done = (v: Rec[] | null) => {
      clearTimeout(timer);
      stop();
      resolve(v);
    };
    const stop = store.subscribe(() => {
      const msgs = now();
      if (msgs) done(msgs);
    });
    const timer = setTimeout(() => done(null), READ_WAIT_MS);
  });
}

export const WA_VOICE_ACTIONS: Record<string, VoiceAction> = {
  "whatsapp.send": (run) => {
    const chat = connectedChat(run);
    if (!chat) return;
    const { store, actions } = run.hooks;
    store.voice = null;
    openChat(store, chat.id);
    actions.setView("whatsapp");
    run.hooks.waDraft("whatsapp", (run.slots.mensagem ?? "").trim());
  },
  "whatsapp.read": async (run) => {
    const chat = connectedChat(run);
    if (!chat) return;
    const { store } = run.hooks;
    const unread = Math.max(0, Math.floor(Number(chat.unread) || 0));
    const name = str(chat.name);
    openChat(store, chat.id);
    if (unread === 0) {
      run.show("done", t("No new messages from {name}.", { name }), { speak: true });
      return;
    }
    const msgs = await messagesOf(store, chat.id);
    if (!msgs) {
      run.show("error", t("WhatsApp didn't send the messages of {name}.", { name }));
      return;
    }
    const theirs = msgs.filter((m) => m && m.fromMe !== true).slice(-Math.min(unread, READ_MAX));
    const lines = theirs.map((m) => (chat.group === true && str(m.author) ? `${str(m.author)}: ${messageText(m)}` : messageText(m)));
    run.show("done", `${name}: ${lines.join(" ")}`, { speak: true });
  },
};
