// The mini isles beside the island (media isle, notification isle, Pomodoro
// pill, voice pill, chat isle, WhatsApp pop-ups): each lays itself out around
// the island and tells the controller its box and the part that takes input.
// Their contents belong to their features; until then they stay empty.
import { NativeApi } from "../../engine";
import type { Rect, Size } from "../geometry_types";
import { NoticeIsle, PopupIsle } from "../notices/surfaces";

export interface Isle {
  readonly el: HTMLElement;
  // Shown or hidden with the island's mode; blocked while dragged, greeting or paused.
  sync(mode: string, blocked: boolean): void;
  // Around the island, kept inside the work area (the page's screen).
  layout(island: Rect, screen: Size): void;
  hitRect(): Rect | null;
  animating(): boolean;
}

export interface Notice {
  app: string;
  title: string;
  text: string;
  icon?: string | null;
  seconds?: number;
}

function emptyIsle(doc: Document, id: string): Isle {
  const el = doc.createElement("div");
  el.id = id;
  el.className = "isle";
  el.hidden = true;
  return { el, sync() {}, layout() {}, hitRect: () => null, animating: () => false };
}

// Features that are built hand in their own isles.
export function mountIsles(doc: Document, edge: () => string = () => "top", own: { chat?: Isle; pomodoro?: Isle; media?: Isle } = {}) {
  const notify = new NoticeIsle(doc, "notify-isle", edge);
  const isles = {
    media: own.media ?? emptyIsle(doc, "media-isle"),
    notify,
    pomodoro: own.pomodoro ?? emptyIsle(doc, "pomodoro-pill"),
    voice: emptyIsle(doc, "voice-pill"),
    chat: own.chat ?? emptyIsle(doc, "chat-isle"),
    whatsapp: new PopupIsle(doc, "wa-popups", edge),
  };
  return {
    ...isles,
    all: Object.values(isles) as Isle[],
    // A notice in the notification isle.
    notice(n: Notice): void {
      notify.push({ app: n.app, sender: n.title, text: n.text, icon: n.icon ?? null, ms: (n.seconds ?? 5) * 1000 });
    },
    // An operating-system notification in the notification isle; a click brings its app forward.
    notification(n: { id: unknown; app: string; appId: string; sender: string; text: string; icon: unknown }): void {
      const id = typeof n.id === "number" && Number.isFinite(n.id) ? n.id : undefined;
      notify.push({ id, app: n.app, appId: n.appId, sender: n.sender, text: n.text, icon: n.icon, ms: 6000, onOpen: () => void NativeApi.notifyOpen(n.appId) });
    },
  };
}
export type Isles = ReturnType<typeof mountIsles>;
