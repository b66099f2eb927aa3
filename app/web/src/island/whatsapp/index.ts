// WhatsApp on the island: its panels and the handlers of the "wa-" events.
import { emptyViews, type ViewContext } from "../views";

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
const EMOJI_PATH = "https://web.whatsapp.com/img/";

const isCategories = (v: unknown): v is [string, unknown[]][] =>
  Array.isArray(v) && v.every((c) => Array.isArray(c) && c.length === 2 && typeof c[0] === "string" && Array.isArray(c[1]));

export function mountWhatsApp(ctx: ViewContext) {
  const { store } = ctx;
  const ready = () => store.settings.whatsapp === true && store.waState?.state === "ready";
  return {
    views: emptyViews(ctx, ["whatsapp", "wamsg"]),
    // The cached emoji image base and categories, kept only when they have the expected form.
    restoreCache(storage: Storage | null): void {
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
