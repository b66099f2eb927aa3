// The mini isles beside the island (media isle, notification isle, Pomodoro
// pill, voice pill, chat isle, WhatsApp pop-ups): each lays itself out around
// the island and tells the controller its box and the part that takes input.
// Their contents belong to their features; until then they stay empty.
import type { Rect } from "../geometry_types";

export interface Isle {
  readonly el: HTMLElement;
  // Shown or hidden with the island's mode; blocked while dragged, greeting or paused.
  sync(mode: string, blocked: boolean): void;
  layout(island: Rect): void;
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

export function mountIsles(doc: Document) {
  const isles = {
    media: emptyIsle(doc, "media-isle"),
    notify: emptyIsle(doc, "notify-isle"),
    pomodoro: emptyIsle(doc, "pomodoro-pill"),
    voice: emptyIsle(doc, "voice-pill"),
    chat: emptyIsle(doc, "chat-isle"),
    whatsapp: emptyIsle(doc, "wa-popups"),
  };
  return {
    ...isles,
    all: Object.values(isles) as Isle[],
    // A notice in the notification isle.
    notice(_notice: Notice): void {},
    // An operating-system notification in the notification isle.
    notification(_n: { id: unknown; app: string; appId: string; sender: string; text: string; icon: unknown }): void {},
  };
}
export type Isles = ReturnType<typeof mountIsles>;
