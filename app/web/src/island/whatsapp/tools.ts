// The open chat's tools: a file sent from the inbox (the attach button puts
// the picked file there first), reply suggestions and a summary by the local
// model, and saving a received photo, video or document into Downloads.
import { NativeApi, type IslandStore } from "../../engine";
import { errorText } from "../../engine/bridge";
import { translate as t } from "../../engine/i18n";
import { waActionErrorText } from "../../engine/wa_state";
import { button, el } from "../dom";
import { messageText } from "../notices/texts";
import { glyph } from "../rail/icons";
import type { Actions } from "../views";
import "./tools.css";

type Rec = Record<string, any>;
const str = (v: unknown) => (typeof v === "string" ? v : "");
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);

// What the model reads: the last 20 messages for suggestions, 80 for a summary.
export const SUGGEST_MESSAGES = 20;
export const SUMMARY_MESSAGES = 80;
// How long a file may take to end in wa-sent or wa-failed: 120 s plus 60 s
// per started 5 MiB, and 30 minutes for a file sent by its path.
export const SEND_BASE_MS = 120_000;
export const SEND_PER_CHUNK_MS = 60_000;
export const SEND_CHUNK = 5 * 1024 * 1024;
export const SEND_BY_PATH_MS = 30 * 60_000;
export const SEND_MAX = 2 * 1024 * 1024 * 1024;
// A picked file up to this goes into the inbox and out by its path; a larger
// one as raw bytes (the shell carries a body of up to 64 MiB).
export const INBOX_MAX = 32 * 1024 * 1024;
export const BYTES_MAX = 64 * 1024 * 1024;
// Message kinds that carry a file to save.
const SAVABLE = new Set(["image", "video", "document", "audio", "ptt"]);

export function sendLimitMs(size: number, byPath: boolean): number {
  return byPath ? SEND_BY_PATH_MS : SEND_BASE_MS + SEND_PER_CHUNK_MS * Math.ceil(Math.max(0, size) / SEND_CHUNK);
}

// One line a message, "Eu" for the user, the author in a group, else the chat's name.
export function convoText(msgs: readonly unknown[], chatName: string, count: number): string {
  return msgs
    .filter(isRec)
    .slice(-count)
    .map((m) => `${m.fromMe === true ? "Eu" : str(m.author) || chatName}: ${messageText(m)}`)
    .join("\n");
}

const EXTENSIONS: Record<string, string> = {
  "image/jpeg": "jpg",
  "image/png": "png",
  "image/gif": "gif",
  "image/webp": "webp",
  "video/mp4": "mp4",
  "video/quicktime": "mov",
  "video/3gpp": "3gp",
  "audio/ogg": "ogg",
  "audio/mpeg": "mp3",
  "audio/mp4": "m4a",
  "application/pdf": "pdf",
};

// A fetched file's name: its own, else "WhatsApp" and the message's date with
// the extension of its type.
export function savedName(own: string, mime: string, seconds: unknown): string {
  if (own.trim()) return own;
  const s = Number(seconds);
  const d = new Date(Number.isFinite(s) && s > 0 ? s * 1000 : Date.now());
  const pad = (n: number) => String(n).padStart(2, "0");
  const base = mime.split(";")[0].trim().toLowerCase();
  const ext = EXTENSIONS[base] ?? (base.split("/")[1] ?? "").replace(/[^a-z0-9]/g, "").slice(0, 8);
  return `WhatsApp ${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}${ext ? `.${ext}` : ""}`;
}

export function saveErrorText(error: string): string {
  if (error === "tooBig") return t("The file is too big to save.");
  if (error === "badData") return t("The file came damaged. Try again.");
  if (error === "noHome" || error === "noFolder") return t("There's no folder to save into.");
  if (error === "taken") return t("Too many files with this name in Downloads.");
  return waActionErrorText(error);
}

export interface ChatTools {
  // The attach button and its hidden picker, for the composer.
  attach(chat: string): HTMLElement[];
  // The files dropped on the chat or sent here from the upload view, to send; null with none.
  staged(chat: string): HTMLElement | null;
  // The suggestion and summary row above the composer; null with nothing to offer.
  row(chat: string, chatName: string, msgs: readonly unknown[] | null, fill: (text: string) => void): HTMLElement | null;
  // "Save" under a received file.
  save(chat: string, m: Rec): HTMLElement | null;
  // The line that says how a send or a save went; null when there is none.
  note(): HTMLElement | null;
  // Part of the view's redraw key.
  key(): string;
  media(payload: unknown): void;
  sent(payload: unknown): void;
  // A failure of the page; true when it was one of these tools' own.
  failed(payload: unknown): boolean;
}

interface Note {
  text: string;
  error: boolean;
  install?: boolean;
}

// `redraw` hears `said` when a new note replaces what the chat said before.
export function chatTools(doc: Document, store: IslandStore, actions: Actions, redraw: (said?: boolean) => void): ChatTools {
  let chatOf = "";
  let aiReady: boolean | null = null;
  let suggestions: string[] = [];
  let suggesting = false;
  let summary = "";
  let summarizing = false;
  let note: Note | null = null;
  // The message ids asked of the page, with what names their file.
  const fetching = new Map<string, { chat: string; seconds: unknown }>();
  // The chat a file is on its way to, and the time limit's timer.
  let sending: { chat: string; timer: ReturnType<typeof setTimeout> } | null = null;
  let generation = 0;

  const say = (text: string, error = false, install = false) => {
    note = { text, error, install };
    redraw(true);
  };

  // Every chat starts clean; the local AI is asked once each time.
  const enter = (chat: string) => {
    if (chat === chatOf) return;
    chatOf = chat;
    generation++;
    suggestions = [];
    summary = "";
    suggesting = summarizing = false;
    note = null;
    aiReady = null;
    const asked = generation;
    void NativeApi.aiStatus<{ ready?: unknown } | null>()
      .then((s) => {
        if (asked !== generation) return;
        aiReady = s?.ready === true;
        redraw();
      })
      .catch(() => {});
  };

  const aiError = (e: unknown) => {
    const error = errorText(e);
    if (error === "noAi") return say(t("Tovel's AI isn't downloaded yet. Download it in Settings → Tovel's AI."), true, true);
    if (error === "noAnswer") return say(t("Tovel's AI didn't answer. Try again."), true);
    say(error.replace(/^api: /, ""), true);
  };

  const suggest = async (name: string, msgs: readonly unknown[]) => {
    suggesting = true;
    note = null;
    redraw();
    const asked = generation;
    try {
      const got = await NativeApi.waSuggest<unknown>(convoText(msgs, name, SUGGEST_MESSAGES));
      if (asked !== generation) return;
      suggestions = Array.isArray(got) ? got.filter((s): s is string => typeof s === "string").slice(0, 3) : [];
    } catch (e) {
      if (asked === generation) aiError(e);
    } finally {
      if (asked === generation) {
        suggesting = false;
        redraw();
      }
    }
  };

  const summarize = async (name: string, msgs: readonly unknown[]) => {
    summarizing = true;
    note = null;
    redraw();
    const asked = generation;
    try {
      const got = await NativeApi.waSummary<unknown>(convoText(msgs, name, SUMMARY_MESSAGES));
      if (asked === generation) summary = str(got);
    } catch (e) {
      if (asked === generation) aiError(e);
    } finally {
      if (asked === generation) {
        summarizing = false;
        redraw();
      }
    }
  };

  const endSend = () => {
    if (sending) clearTimeout(sending.timer);
    sending = null;
  };

  // The send is on its way; the page's word or the island's time limit ends it.
  const wait = (chat: string, limit: number) => {
    endSend();
    sending = {
      chat,
      timer: setTimeout(() => {
        sending = null;
        say(t("The file wasn't sent in time."), true);
      }, limit),
    };
    redraw();
  };

  const sendPicked = async (chat: string, file: File) => {
    if (file.size > SEND_MAX) return say(t("Files above 2 GB can't be sent."), true);
    if (file.size > BYTES_MAX) return say(t("Files above 64 MB can't be sent from here."), true);
    say(t("Sending {name}…", { name: file.name }));
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (file.size > INBOX_MAX) {
        const mime = file.type.includes("/") ? file.type : "application/octet-stream";
        await NativeApi.waSendBytes(bytes, { chat, name: file.name, mime, doc: !/^(image|video)\//.test(mime), caption: null });
        return wait(chat, sendLimitMs(file.size, false));
      }
      const stored = await NativeApi.ingestBytes<{ name?: unknown; path?: unknown }>(file.name, bytes);
      const path = str(stored?.path);
      if (!path) throw new Error("api: no path");
      await NativeApi.waAsk({ do: "sendFile", chat, path, caption: null });
      wait(chat, sendLimitMs(file.size, true));
    } catch (e) {
      say(waActionErrorText(errorText(e)), true);
    }
  };

  // A file dropped on the chat is copied into the inbox first (once, while the
  // drop is current); one the upload view already copied goes by its path.
  const sendStaged = async (chat: string, file: { name: string; path: string }) => {
    store.waStaged = store.waStaged.filter((f: unknown) => f !== file);
    say(t("Sending {name}…", { name: file.name }));
    let path = file.path;
    try {
      const copy = await NativeApi.ingestFile<{ path?: unknown }>(path);
      path = str(copy?.path) || path;
    } catch {
      // already in the inbox, or refused there: the native side tells
    }
    try {
      await NativeApi.waAsk({ do: "sendFile", chat, path, caption: null });
      wait(chat, SEND_BY_PATH_MS);
    } catch (e) {
      say(waActionErrorText(errorText(e)), true);
    }
  };

  const fetchFile = (chat: string, m: Rec) => {
    const id = str(m.id);
    if (!id || fetching.has(id)) return;
    fetching.set(id, { chat, seconds: m.t });
    say(t("Getting the file…"));
    NativeApi.waAsk({ do: "media", msg: id }).catch((e) => {
      fetching.delete(id);
      say(waActionErrorText(errorText(e)), true);
    });
  };

  return {
    attach(chat) {
      enter(chat);
      const picker = el(doc, "input", "wa-picker");
      picker.type = "file";
      picker.hidden = true;
      picker.addEventListener("change", () => {
        const file = picker.files?.[0];
        if (file) void sendPicked(chat, file);
      });
      const b = button(doc, "wa-attach", "", () => {
        picker.value = "";
        picker.click();
      });
      b.title = t("Send a file");
      b.setAttribute("aria-label", b.title);
      b.disabled = sending !== null;
      b.append(glyph(doc, "attach", 16));
      return [b, picker];
    },
    staged(chat) {
      const files = store.waStaged.filter((f: unknown): f is { name: string; path: string } => isRec(f) && typeof f.name === "string" && typeof f.path === "string");
      if (!files.length) return null;
      const box = el(doc, "div", "wa-staged");
      for (const file of files) {
        const chip = el(doc, "span", "wa-chip wa-staged-file");
        chip.append(
          el(doc, "span", "wa-staged-name", file.name),
          button(doc, "wa-staged-send", t("Send"), () => void sendStaged(chat, file)),
          button(doc, "wa-staged-drop", "×", () => {
            store.waStaged = store.waStaged.filter((f: unknown) => f !== file);
            redraw();
          }),
        );
        chip.querySelector<HTMLButtonElement>(".wa-staged-drop")?.setAttribute("aria-label", t("Remove"));
        box.append(chip);
      }
      return box;
    },
    row(chat, chatName, msgs, fill) {
      enter(chat);
      const box = el(doc, "div", "wa-tools");
      if (summary) {
        const card = el(doc, "div", "wa-summary");
        card.append(el(doc, "span", "wa-summary-text", summary), button(doc, "wa-chip wa-summary-close", t("Close"), () => {
          summary = "";
          redraw();
        }));
        box.append(card);
      }
      const last = msgs && msgs.length ? msgs[msgs.length - 1] : null;
      const chips = el(doc, "div", "wa-suggestions");
      for (const s of suggestions) chips.append(button(doc, "wa-chip wa-suggestion", s, () => fill(s)));
      if (aiReady && msgs && msgs.length) {
        if (isRec(last) && last.fromMe !== true && !suggestions.length)
          chips.append(button(doc, "wa-chip wa-suggest", suggesting ? t("Thinking…") : t("Suggest replies"), () => void suggest(chatName, msgs)));
        chips.append(button(doc, "wa-chip wa-summarize", summarizing ? t("Summing up…") : t("Summarize"), () => void summarize(chatName, msgs)));
      }
      for (const b of chips.querySelectorAll<HTMLButtonElement>(".wa-suggest, .wa-summarize")) b.disabled = suggesting || summarizing;
      if (chips.childElementCount) box.append(chips);
      return box.childElementCount ? box : null;
    },
    save(chat, m) {
      if (m.fromMe === true || !SAVABLE.has(str(m.type)) || !str(m.id) || m.viewOnce === true) return null;
      const b = button(doc, "wa-save", t("Save"), () => fetchFile(chat, m));
      b.disabled = fetching.has(str(m.id));
      return b;
    },
    note() {
      if (!note) return null;
      const line = el(doc, "div", note.error ? "wa-error wa-note" : "wa-note", note.text);
      if (note.install) line.append(button(doc, "wa-chip wa-install", t("Open settings"), () => actions.openSettingsWindow("ai")));
      return line;
    },
    key() {
      return JSON.stringify([chatOf, aiReady, suggestions, suggesting, summary, summarizing, note, [...fetching.keys()], sending?.chat ?? "", store.waStaged]);
    },
    media(payload) {
      if (!isRec(payload)) return;
      const asked = fetching.get(str(payload.msg));
      if (!asked) return;
      fetching.delete(str(payload.msg));
      const name = savedName(str(payload.name), str(payload.mime), asked.seconds);
      NativeApi.waSave<unknown>(name, str(payload.data)).then(
        (path) => say(t("Saved to {path}", { path: str(path) })),
        (e) => say(saveErrorText(errorText(e)), true),
      );
    },
    sent(payload) {
      if (!sending || !isRec(payload) || str(payload.chat) !== sending.chat) return;
      endSend();
      say(t("File sent."));
    },
    failed(payload) {
      if (!isRec(payload)) return false;
      const what = str(payload.what);
      if (what === "sendMedia" && sending) {
        endSend();
        note = null;
        return true;
      }
      if (what === "media" && fetching.delete(str(payload.msg))) {
        note = null;
        return true;
      }
      return false;
    },
  };
}
