// WhatsApp on the island: its panels and the handlers of the "wa-" events.
import type { ViewContext } from "../views";
import { noticeView } from "./notice";
import { openChat, openChatId, whatsappView } from "./view";
import "./whatsapp.css";

export const WA_EVENTS = [
  "wa-state",
  "wa-new",
  "wa-call",
  "wa-call-end",
  "wa-chats",
  "wa-emoji",
  "wa-stickers",
  "wa-msgs",
  "wa-contacts",
  "wa-started",
  "wa-failed",
  "wa-sent",
  "wa-profile",
  "wa-found",
  "wa-media",
  "wa-preview",
] as const;

const EMOJI_BASE_KEY = "tovel-wa-emoji-base";
const EMOJI_CATS_KEY = "tovel-wa-emoji-cats";
// Native code lets only bases under this path through.
const EMOJI_PATH = "https://web.whatsapp.com/emoji/";

const isCategories = (v: unknown): v is [string, unknown[]][] =>
  Array.isArray(v) && v.every((c) => Array.isArray(c) && c.length === 2 && typeof c[0] === "string" && Array.isArray(c[1]));

export function mountWhatsApp(ctx: ViewContext) {
  const { store } = ctx;
  const ready = () => store.settings.whatsapp === true && store.waState?.state === "ready";
  const view = whatsappView(ctx.doc, store, ctx.actions);
  let cache: Storage | null = null;
  return {
    views: [view, noticeView(ctx.doc, store, ctx.actions)],
    // A dictation begun in the WhatsApp view with a chat open becomes that chat's draft.
    draft(fromView: string, text: string): boolean {
      return fromView === "whatsapp" && view.draft(text);
    },
    openChat: (id: string) => openChat(store, id),
    openChatId: () => openChatId(store),
    // The open island shows one of WhatsApp's chats: a file dropped now is staged for it.
    chatShown: () => store.mode === "expanded" && store.view === "whatsapp" && ready() && openChatId(store) !== "",
    // The cached emoji image base and categories, kept only when they have the expected form.
    restoreCache(storage: Storage | null): void {
      cache = storage;
      try {
        const base = storage?.getItem(EMOJI_BASE_KEY);
        if (typeof base === "string" && base.startsWith(EMOJI_PATH)) store.waEmojiBase = base;
        const cats = JSON.parse(storage?.getItem(EMOJI_CATS_KEY) ?? "null");
        if (isCategories(cats)) store.waEmojiCats = cats;
      } catch {
        // a damaged cache is simply not used
      }
    },
    handle(event: string, payload: unknown): void {
      if (event === "wa-state" && payload && typeof payload === "object" && typeof (payload as { state?: unknown }).state === "string") {
        store.waState = payload;
        store.notify();
      } else if (event === "wa-chats" && Array.isArray(payload)) {
        store.waChats = payload;
        store.notify();
      } else if (event === "wa-msgs" && payload && typeof payload === "object" && typeof (payload as { chat?: unknown }).chat === "string") {
        store.waMsgs = payload;
        store.notify();
      } else if (event === "wa-failed") {
        view.failed(payload);
      } else if (event === "wa-media") {
        view.media(payload);
      } else if (event === "wa-sent") {
        view.sent(payload);
      } else if (event === "wa-emoji" && payload && typeof payload === "object") {
        const { base, cats } = payload as { base?: unknown; cats?: unknown };
        if (typeof base !== "string" || !base.startsWith(EMOJI_PATH)) return;
        store.waEmojiBase = base;
        store.waEmojiCats = isCategories(cats) ? cats : null;
        try {
          cache?.setItem(EMOJI_BASE_KEY, base);
          cache?.setItem(EMOJI_CATS_KEY, JSON.stringify(store.waEmojiCats));
        } catch {
          // a full or closed storage only loses the cache
        }
      }
    },
    ready,
    // Unread messages of chats neither muted nor archived (0 unless on and ready).
    unread(): number {
      if (!ready()) return 0;
      let n = 0;
      for (const chat of store.waChats) {
        if (!chat || chat.muted || chat.archived) continue;
        if (Number.isFinite(chat.unread)) n += Math.max(0, chat.unread);
      }
      return n;
    },
    // Messages counted while another program was full screen, as one summary
    // (a held "wamsg" view when one is due, else null).
    quietSummary(_holding: boolean): string | null {
      return null;
    },
  };
}
export type WhatsApp = ReturnType<typeof mountWhatsApp>;
