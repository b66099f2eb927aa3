// The "whatsapp" view: the connection card until WhatsApp is ready (the
// pairing code, the sync progress, offline with a retry), then the chat list
// and one open chat with its messages and a field to answer.
import { NativeApi, type IslandStore } from "../../engine";
import { errorText } from "../../engine/bridge";
import { getCatalogLanguage, translate as t } from "../../engine/i18n";
import { asWaState, qrRowsOk, qrSvg, syncingProgress, waActionErrorText, waStateTexts } from "../../engine/wa_state";
import { button, el } from "../dom";
import { messageText } from "../notices/texts";
import { viewElement, type Actions, type View } from "../views";
import { chatTools } from "./tools";

type Rec = Record<string, any>;
const str = (v: unknown) => (typeof v === "string" ? v : "");
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);

// A second click on "Log out" within this time confirms it.
export const LOGOUT_CONFIRM_MS = 4000;
// The chat list shows at most what the router lets through.
const CHATS_SHOWN = 120;
// The page shows at most this many of a chat's newest messages.
export const MSGS_SHOWN_MAX = 400;
// How long "older messages" waits for the page before it can be asked again.
export const MORE_WAIT_MS = 10_000;

export function openChatId(store: IslandStore): string {
  const open = store.waOpen;
  return isRec(open) ? str(open.chat) || str(open.id) : str(open);
}

export function chatName(store: IslandStore, id: string): string {
  const chat = store.waChats.find((c: Rec) => isRec(c) && c.id === id);
  return str(chat?.name) || id.split("@")[0];
}

// Opens a chat on the island: shown at once, its messages asked of the page.
export function openChat(store: IslandStore, id: string): void {
  store.waOpen = { chat: id };
  if (!isRec(store.waMsgs) || store.waMsgs.chat !== id) store.waMsgs = null;
  store.notify();
  void NativeApi.waAsk({ do: "open", chat: id, read: true }).catch(() => {});
}

function timeText(seconds: unknown): string {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s <= 0) return "";
  const d = new Date(s * 1000);
  const lang = getCatalogLanguage() === "en" ? "en" : "pt-BR";
  const sameDay = d.toDateString() === new Date().toDateString();
  return sameDay ? d.toLocaleTimeString(lang, { hour: "2-digit", minute: "2-digit" }) : d.toLocaleDateString(lang, { day: "numeric", month: "short" });
}

function avatar(doc: Document, name: string, pic: unknown): HTMLElement {
  const box = el(doc, "span", "wa-avatar", (name.trim()[0] ?? "?").toUpperCase());
  if (typeof pic === "string" && pic.startsWith("https://")) {
    const img = el(doc, "img");
    img.src = pic;
    img.alt = "";
    img.addEventListener("error", () => img.remove());
    box.append(img);
  }
  return box;
}

export interface WaView extends View {
  // Puts a text in the open chat's field (a dictation); false with no chat open.
  draft(text: string): boolean;
  // A command the page could not carry out ("wa-failed"), said in the open chat.
  failed(payload: unknown): void;
  // A fetched file ("wa-media") and a sent one ("wa-sent").
  media(payload: unknown): void;
  sent(payload: unknown): void;
}

export function whatsappView(doc: Document, store: IslandStore, actions: Actions): WaView {
  const root = viewElement(doc, "whatsapp");
  let drawn = "";
  let confirmUntil = 0;
  let confirmTimer: ReturnType<typeof setTimeout> | null = null;
  let sendError = "";
  // The chat the error line belongs to; another chat starts without it.
  let errorChat = "";
  let field: HTMLInputElement | null = null;
  let fieldText = "";
  let fieldChat = "";
  const tools = chatTools(doc, store, actions, (said) => {
    if (said) sendError = "";
    drawn = "";
    sync();
  });
  // "Older messages" was asked for this chat and its answer has not come yet.
  let moreChat = "";
  let moreAnswer: unknown = null;
  let moreTimer: ReturnType<typeof setTimeout> | null = null;
  // After older messages arrive the view stays where it was, this far from the bottom.
  let keepFromBottom: number | null = null;

  // The outcome comes back as a new state.
  const act = (what: string) => void NativeApi.waAction(what);

  const logout = () => {
    const now = Date.now();
    if (now < confirmUntil) {
      confirmUntil = 0;
      if (confirmTimer) clearTimeout(confirmTimer);
      act("logout");
      return;
    }
    confirmUntil = now + LOGOUT_CONFIRM_MS;
    if (confirmTimer) clearTimeout(confirmTimer);
    confirmTimer = setTimeout(() => {
      confirmUntil = 0;
      drawn = "";
      sync();
    }, LOGOUT_CONFIRM_MS);
    drawn = "";
    sync();
  };

  const back = () => {
    store.waOpen = null;
    store.notify();
    void NativeApi.waAsk({ do: "close" }).catch(() => {});
  };

  const send = async (chat: string) => {
    const text = field?.value.trim() ?? "";
    if (!text) return;
    sendError = "";
    try {
      await NativeApi.waAsk({ do: "send", chat, text });
      if (field && fieldChat === chat) field.value = "";
      fieldText = "";
    } catch (e) {
      sendError = waActionErrorText(errorText(e));
    }
    drawn = "";
    sync();
  };

  const endMore = () => {
    moreChat = "";
    if (moreTimer) clearTimeout(moreTimer);
    moreTimer = null;
  };
  const more = (chat: string, list: HTMLElement) => {
    moreChat = chat;
    moreAnswer = store.waMsgs;
    keepFromBottom = list.scrollHeight - list.scrollTop;
    // The page posts nothing when it has nothing older to show.
    if (moreTimer) clearTimeout(moreTimer);
    moreTimer = setTimeout(() => {
      endMore();
      drawn = "";
      sync();
    }, MORE_WAIT_MS);
    drawn = "";
    sync();
    void NativeApi.waAsk({ do: "more", chat }).catch(() => {
      endMore();
      drawn = "";
      sync();
    });
  };

  const drawCard = () => {
    const state = asWaState(store.settings.whatsapp === true ? store.waState : { state: "off" });
    const { title, text } = waStateTexts(state, store.waLoggedOut === true);
    const card = el(doc, "div", "wa-card");
    card.dataset.state = state.state;
    const words = el(doc, "div", "wa-card-words");
    words.append(el(doc, "div", "wa-card-title", title));
    if (text) words.append(el(doc, "div", "wa-card-text", text));
    if (state.state === "syncing") {
      const bar = el(doc, "div", "wa-progress");
      const fill = el(doc, "span");
      fill.style.width = `${syncingProgress(state)}%`;
      bar.append(fill);
      words.append(bar);
    }
    const buttons = el(doc, "div", "wa-card-buttons");
    if (state.state === "qrExpired") buttons.append(button(doc, "btn primary wa-reload", t("New code"), () => act("reloadQr")));
    if (state.state === "offline") buttons.append(button(doc, "btn primary wa-retry", t("Try again"), () => act("retry")));
    if (state.state === "off") buttons.append(button(doc, "btn primary wa-settings", t("Open settings"), () => actions.openSettingsWindow("whatsapp")));
    if (buttons.childElementCount) words.append(buttons);
    card.append(words);
    if ((state.state === "qr" || state.state === "qrExpired") && qrRowsOk(state.qr)) {
      const code = el(doc, "div", `wa-qr-box${state.state === "qrExpired" ? " expired" : ""}`);
      code.append(qrSvg(doc, state.qr));
      card.append(code);
    }
    return card;
  };

  const drawList = () => {
    const box = el(doc, "div", "wa-pane");
    const bar = el(doc, "div", "wa-bar");
    bar.append(el(doc, "span", "wa-bar-title", "WhatsApp"));
    const confirming = Date.now() < confirmUntil;
    bar.append(button(doc, `wa-chip wa-logout${confirming ? " confirm" : ""}`, confirming ? t("Click again to log out") : t("Log out"), logout));
    box.append(bar);
    const list = el(doc, "div", "wa-chats");
    const chats = store.waChats.filter((c: Rec) => isRec(c) && typeof c.id === "string" && c.archived !== true).slice(0, CHATS_SHOWN);
    if (chats.length === 0) list.append(el(doc, "div", "wa-status", t("No chats yet.")));
    for (const chat of chats) {
      const name = str(chat.name) || str(chat.id).split("@")[0];
      const row = button(doc, `wa-chat${Number(chat.unread) > 0 ? " unread" : ""}`, "", () => openChat(store, chat.id));
      row.dataset.chat = chat.id;
      const words = el(doc, "span", "wa-chat-words");
      words.append(el(doc, "span", "wa-chat-name", name));
      const last = isRec(chat.last) ? chat.last : null;
      const lastText = last ? `${last.fromMe === true ? `${t("You")}: ` : chat.group === true && str(last.author) ? `${str(last.author)}: ` : ""}${messageText(last)}` : "";
      words.append(el(doc, "span", "wa-chat-last", lastText));
      const side = el(doc, "span", "wa-chat-side");
      side.append(el(doc, "span", "wa-chat-time", timeText(chat.t)));
      if (Number(chat.unread) > 0) side.append(el(doc, "span", `wa-badge${chat.muted === true ? " muted" : ""}`, String(Math.floor(Number(chat.unread)))));
      row.append(avatar(doc, name, chat.pic), words, side);
      list.append(row);
    }
    box.append(list);
    return box;
  };

  const drawChat = (id: string) => {
    const box = el(doc, "div", "wa-pane");
    const bar = el(doc, "div", "wa-bar");
    bar.append(button(doc, "wa-chip wa-back", t("Back"), back), el(doc, "span", "wa-bar-title", chatName(store, id)));
    box.append(bar);
    const list = el(doc, "div", "wa-msgs");
    const msgs = isRec(store.waMsgs) && store.waMsgs.chat === id && Array.isArray(store.waMsgs.msgs) ? store.waMsgs.msgs : null;
    if (!msgs) list.append(el(doc, "div", "wa-status", t("Loading messages…")));
    else if (msgs.length === 0) list.append(el(doc, "div", "wa-status", t("No messages.")));
    else {
      if (store.waMsgs.more === true && msgs.length < MSGS_SHOWN_MAX) {
        const waiting = moreChat === id;
        const older = button(doc, "wa-chip wa-more", waiting ? t("Loading messages…") : t("Older messages"), () => more(id, list));
        older.disabled = waiting;
        list.append(older);
      }
      for (const m of msgs) {
        if (!isRec(m)) continue;
        const bubble = el(doc, "div", `wa-msg${m.fromMe === true ? " me" : ""}`);
        if (m.fromMe !== true && str(m.author)) bubble.append(el(doc, "span", "wa-msg-author", str(m.author)));
        bubble.append(el(doc, "span", "wa-msg-text", messageText(m)), el(doc, "span", "wa-msg-time", timeText(m.t)));
        const save = tools.save(id, m);
        if (save) bubble.append(save);
        list.append(bubble);
      }
    }
    box.append(list);
    const form = el(doc, "form", "wa-compose");
    const input = el(doc, "input", "wa-field");
    input.type = "text";
    input.placeholder = t("Message");
    input.value = fieldChat === id ? fieldText : "";
    input.addEventListener("input", () => {
      fieldText = input.value;
      fieldChat = id;
    });
    field = input;
    fieldChat = id;
    form.append(...tools.attach(id), input, button(doc, "btn primary wa-send", t("Send"), () => void send(id)));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void send(id);
    });
    const row = tools.row(id, chatName(store, id), msgs, (text) => {
      input.value = text;
      fieldText = text;
      fieldChat = id;
      input.focus();
    });
    if (row) box.append(row);
    const staged = tools.staged(id);
    if (staged) box.append(staged);
    box.append(form);
    const note = tools.note();
    if (note && !sendError) box.append(note);
    if (sendError) box.append(el(doc, "div", "wa-error", sendError));
    // Newest at the bottom, as on the phone; older ones come in above what is read.
    const fromBottom = keepFromBottom;
    if (fromBottom !== null && moreChat !== id) keepFromBottom = null;
    queueMicrotask(() => (list.scrollTop = fromBottom === null ? list.scrollHeight : list.scrollHeight - fromBottom));
    return box;
  };

  const sync = () => {
    const on = store.settings.whatsapp === true;
    const state = asWaState(store.waState);
    const ready = on && state.state === "ready";
    const id = ready ? openChatId(store) : "";
    if (id !== errorChat) {
      sendError = "";
      errorChat = id;
    }
    // Any new answer for the chat ends the wait for older messages.
    if (moreChat && (moreChat !== id || store.waMsgs !== moreAnswer)) endMore();
    const key = JSON.stringify([
      on,
      state,
      store.waLoggedOut,
      ready ? store.waChats : null,
      id,
      id && isRec(store.waMsgs) && store.waMsgs.chat === id ? store.waMsgs : null,
      sendError,
      moreChat,
      confirmUntil > Date.now(),
      getCatalogLanguage(),
      id ? tools.key() : "",
    ]);
    if (key === drawn) return;
    drawn = key;
    const hadFocus = field !== null && doc.activeElement === field;
    field = null;
    root.replaceChildren(ready ? (id ? drawChat(id) : drawList()) : drawCard());
    if (hadFocus && field) (field as HTMLInputElement).focus();
  };

  return {
    name: "whatsapp",
    el: root,
    sync,
    focus() {
      field?.focus();
    },
    escape() {
      if (!openChatId(store)) return false;
      back();
      return true;
    },
    failed(payload: unknown): void {
      tools.failed(payload);
      if (!isRec(payload) || !openChatId(store)) return;
      sendError = waActionErrorText(str(payload.error) || "?");
      drawn = "";
      sync();
    },
    media: (payload) => tools.media(payload),
    sent: (payload) => tools.sent(payload),
    draft(text: string): boolean {
      const id = openChatId(store);
      if (!id || store.settings.whatsapp !== true || asWaState(store.waState).state !== "ready") return false;
      fieldChat = id;
      fieldText = text;
      if (field) field.value = text;
      drawn = "";
      sync();
      return true;
    },
  };
}
