// The assistant chat on the island: the "prompt" view with its provider
// selector, answers and composer, the conversation list in the chat isle,
// and the hooks the controller calls.
import { NativeApi, listen } from "../../engine";
import { errorText } from "../../engine/bridge";
import { translate } from "../../engine/i18n";
import type { Isle } from "../isles";
import type { Rect } from "../geometry_types";
import { glyph } from "../rail/icons";
import { hush, speak } from "../speech";
import { viewElement, type View, type ViewContext } from "../views";
import { MarkdownRenderer, speechText } from "./markdown";
import { CLOUD_SECRETS, providerChoices, providerLabel } from "./providers";
import { ACTIVITY_ID, ChatStore, UNDO_MS, type ChatMessage, type ChatNative, type Conversation, type Source, type StoreClock } from "./store";
import "./chat.css";

export { ChatStore } from "./store";

export const PLACEHOLDER_MS = 2500;
const NOTE_MS = 2400;
const MAX_SOURCES = 3;
const MAX_LINES = 4;
const SLICE_MS = 8;
const BATCH_BLOCKS = 400;
const ISLE = { width: 300, height: 300, gap: 12, inset: 8, shift: 140 } as const;

export interface ChatReply {
  text: string;
  via?: string;
  searched?: boolean;
  sources?: Source[];
}

export interface StagedFile {
  name: string;
  path: string;
}

// What the chat needs beyond the island's store; the real commands by default.
export interface ChatHooks {
  native: ChatNative;
  send(query: string, context: unknown): Promise<ChatReply>;
  // Ends the question in flight natively; resolves once it has ended.
  cancel(): Promise<unknown>;
  // The answer so far of a local server's streamed answer (`chat-delta`).
  onDelta(handler: (text: string) => void): void;
  title(question: string, answer: string): Promise<unknown>;
  secretPresent(key: string): Promise<boolean>;
  aiReady(): Promise<boolean>;
  saveSettings(settings: Record<string, unknown>): Promise<unknown>;
  ingest(name: string, bytes: Uint8Array): Promise<StagedFile>;
  // A plain dictation: the listen's reply ({text, offline, understood}), or a
  // rejection with its error code.
  listen(language: string): Promise<unknown>;
  stopListening(): void;
  openUrl(url: string): void;
  copy(text: string): void;
  speak(text: string, voiceName: string | null, onEnd: () => void): void;
  hush(): void;
  // The voice-command handler and the PC-task detector may take a typed message over.
  typed(text: string): boolean | Promise<boolean>;
  pcTask(text: string, conversation: string | null): boolean | Promise<boolean>;
  // Undoes a finished PC task by id: the line that says what came back, or null when there was nothing to undo.
  pcUndo(taskId: string): Promise<string | null>;
  // The taught facts that match a question, as the text to add to it ("" when none).
  facts(text: string): string;
  // The dock edge of the island.
  edge(): string;
  clock: StoreClock;
}

function defaultHooks(): ChatHooks {
  return {
    native: {
      load: () => NativeApi.chatsLoad(),
      save: (data) => NativeApi.chatsSave(data),
      reset: () => NativeApi.chatReset(),
      resume: (turns) => NativeApi.chatResume(turns),
    },
    send: (query, context) => NativeApi.chatSend<ChatReply>(query, context),
    cancel: () => NativeApi.chatStop(),
    onDelta: (handler) => void listen("chat-delta", (p) => handler(str(p)), { target: "island" }),
    title: (question, answer) => NativeApi.chatTitle(question, answer),
    secretPresent: async (key) => (await NativeApi.secretPresent(key)) === true,
    aiReady: async () => {
      const s = await NativeApi.aiStatus<{ ready?: unknown } | null>();
      return s?.ready === true;
    },
    saveSettings: (settings) => NativeApi.saveSettings(settings),
    ingest: (name, bytes) => NativeApi.ingestBytes<StagedFile>(name, bytes),
    listen: (language) => NativeApi.voiceListen(language, false, [], true, null),
    stopListening: () => void NativeApi.voiceStop(),
    openUrl: (url) => void NativeApi.openUrl(url),
    copy: (text) => void globalThis.navigator?.clipboard?.writeText(text).catch(() => {}),
    speak: (text, voiceName, onEnd) => speak(text, voiceName, onEnd),
    hush: () => hush(),
    typed: () => false,
    pcTask: () => false,
    pcUndo: async () => null,
    facts: () => "",
    edge: () => "top",
    clock: {
      now: () => Date.now(),
      random: () => Math.random(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
  };
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

// The text of a dictation's reply.
const heardText = (reply: unknown) => (typeof reply === "object" && reply !== null ? str((reply as { text?: unknown }).text) : str(reply));

// "agora", "há 5 min", "há 3 h", "ontem", "há 4 dias".
export function ago(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return translate("now");
  if (minutes < 60) return translate("{n} min ago", { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return translate("{n} h ago", { n: hours });
  const days = Math.floor(hours / 24);
  return days === 1 ? translate("yesterday") : translate("{n} days ago", { n: days });
}

export function greeting(hour: number, userName: unknown): string {
  const part = hour >= 5 && hour <= 11 ? "Good morning" : hour >= 12 && hour <= 17 ? "Good afternoon" : "Good evening";
  const first = str(userName).trim().split(/\s+/)[0] ?? "";
  return first ? `${translate(part)}, ${first}!` : `${translate(part)}!`;
}

// Up to four suggestions by the hour and the features set up; "…" only fills the composer.
export function suggestions(hour: number, s: Record<string, unknown>): string[] {
  const out: string[] = [];
  const mail = Array.isArray(s.mailAccounts) && s.mailAccounts.length > 0;
  const calendar = str(s.calendarAccount) !== "";
  if (hour < 12 && calendar) out.push(translate("What do I have today?"));
  if (mail) out.push(translate("Sum up my unread mail"));
  if (calendar && hour >= 12) out.push(translate("What do I have tomorrow?"));
  if (str(s.financeBanks).trim() !== "" || str(s.financeMode) === "manual") out.push(translate("How did I spend this month?"));
  if (s.whatsapp === true) out.push(translate("Any WhatsApp messages I missed?"));
  if (s.pcActions === true) out.push(translate("Open…"));
  out.push(translate("Explain…"), translate("Write a message to…"), translate("Give me an idea for…"));
  return out.slice(0, 4);
}

// Ignoring case and accents.
const fold = (t: string) => t.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

// The message text around the first hit, white space collapsed.
export function snippet(text: string, query: string): string | null {
  const flat = text.replace(/\s+/g, " ").trim();
  const at = fold(flat).indexOf(fold(query));
  if (at < 0) return null;
  const from = Math.max(0, at - 24);
  const piece = flat.slice(from, from + 70);
  return `${from > 0 ? "…" : ""}${piece}${from + 70 < flat.length ? "…" : ""}`;
}

const host = (url: string) => {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return url;
  }
};

export function mountChat(ctx: ViewContext, over: Partial<ChatHooks> = {}) {
  const hooks: ChatHooks = { ...defaultHooks(), ...over };
  const { store: page, doc } = ctx;
  const store = new ChatStore(hooks.native, hooks.clock);
  const md = new MarkdownRenderer(doc, { openUrl: (u) => hooks.openUrl(u), copy: (t) => hooks.copy(t), copyLabel: () => translate("Copy") });
  let request = 0;
  let thinking = false;
  // The streamed answer so far, while the request that is drawing it runs.
  let streaming: { request: number; text: string } | null = null;
  // A stopped question's end: the native histories are brought back to what
  // the page shows before the next question goes out.
  let settling: Promise<void> = Promise.resolve();
  let speaking: number | null = null;
  let listening = false;
  let placeholderNote: string | null = null;
  let placeholderTimer: unknown = null;
  let fresh: number | null = null;
  let available = { aiReady: false, secrets: new Set<string>() };
  let search = "";
  let undo: { run: () => void; text: string; timer: unknown } | null = null;
  let renaming = false;
  const rendered = new WeakMap<ChatMessage, { content: string; node: HTMLElement }>();
  // Answers still being drawn, a slice per turn of the event loop, so a long
  // one never holds the page.
  const filling: { node: HTMLElement; blocks: Iterator<Node>; batch: HTMLElement }[] = [];
  const part = () => el("div", "md-part");
  let pumping = false;
  const nextTurn = (fn: () => void) => {
    const win = doc.defaultView;
    if (win?.requestAnimationFrame) win.requestAnimationFrame(() => fn());
    else setTimeout(fn, 0);
  };
  // Blocks are built aside and join the page in batches: each batch costs
  // the page one style and layout pass, however many blocks it holds.
  function fillSlice(): boolean {
    const until = performance.now() + SLICE_MS;
    while (filling.length > 0) {
      const job = filling[0];
      const step = job.blocks.next();
      if (step.done) {
        if (job.batch.childNodes.length > 0) job.node.append(job.batch);
        filling.shift();
      } else job.batch.append(step.value);
      if (performance.now() >= until) {
        if (job.batch.childNodes.length >= BATCH_BLOCKS) {
          job.node.append(job.batch);
          job.batch = part();
        }
        break;
      }
    }
    return filling.length > 0;
  }
  function pump(): void {
    if (pumping) return;
    pumping = true;
    const run = () => {
      if (fillSlice()) nextTurn(run);
      else pumping = false;
    };
    nextTurn(run);
  }

  // ---- elements
  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string) => {
    const e = doc.createElement(tag);
    e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const root = viewElement(doc, "prompt");
  root.classList.add("chat");
  const head = el("div", "chat-head");
  const selectorLabel = el("span", "chat-who");
  const selector = el("select", "chat-provider");
  const title = el("button", "chat-title");
  title.type = "button";
  const titleInput = el("input", "chat-title-input");
  titleInput.hidden = true;
  titleInput.maxLength = 60;
  const listBtn = el("button", "chat-list-btn");
  listBtn.type = "button";
  const newBtn = el("button", "chat-new-btn");
  newBtn.type = "button";
  head.append(selectorLabel, selector, title, titleInput, listBtn, newBtn);
  const scroll = el("div", "chat-scroll");
  const composer = el("div", "chat-composer");
  const staged = el("div", "chat-staged");
  const field = el("textarea", "chat-field");
  field.rows = 1;
  const attach = el("button", "chat-attach");
  attach.type = "button";
  attach.append(glyph(doc, "attach", 16));
  const mic = el("button", "chat-mic");
  mic.type = "button";
  mic.append(glyph(doc, "mic", 16));
  const sendBtn = el("button", "chat-send");
  sendBtn.type = "button";
  const picker = el("input", "chat-picker");
  picker.type = "file";
  picker.hidden = true;
  composer.append(staged, attach, field, mic, sendBtn, picker);
  root.append(head, scroll, composer);

  const isleEl = doc.createElement("div");
  isleEl.id = "chat-isle";
  isleEl.className = "isle chat-isle";
  isleEl.hidden = true;
  const searchInput = el("input", "chat-search");
  searchInput.type = "search";
  const rows = el("div", "chat-rows");
  const undoBar = el("div", "chat-undo");
  undoBar.hidden = true;
  isleEl.append(searchInput, rows, undoBar);

  const redraw = () => {
    dirty = true;
    page.notify();
  };
  let dirty = true;
  store.subscribe(redraw);

  // ---- composer
  function staging(): StagedFile | null {
    const c = page.promptContext;
    return c && c.kind === "file" && typeof c.name === "string" && typeof c.path === "string" ? { name: c.name, path: c.path } : null;
  }

  function placeholder(): string {
    if (placeholderNote !== null) return placeholderNote;
    if (listening) return translate("Listening…");
    return translate("Ask Tovel anything");
  }

  function notePlaceholder(text: string): void {
    placeholderNote = text;
    if (placeholderTimer !== null) hooks.clock.clearTimeout(placeholderTimer);
    placeholderTimer = hooks.clock.setTimeout(() => {
      placeholderNote = null;
      placeholderTimer = null;
      redraw();
    }, PLACEHOLDER_MS);
    redraw();
  }

  function grow(): void {
    const lineHeight = parseFloat(doc.defaultView?.getComputedStyle(field).lineHeight ?? "") || 20;
    field.style.height = "auto";
    field.style.height = `${Math.min(field.scrollHeight, lineHeight * MAX_LINES)}px`;
  }

  field.addEventListener("input", grow);
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      void send();
    }
  });
  sendBtn.addEventListener("click", () => (thinking ? stop() : void send()));
  attach.addEventListener("click", () => {
    page.filePicking = true;
    picker.value = "";
    picker.click();
  });
  doc.defaultView?.addEventListener("focus", () => {
    if (page.filePicking) {
      page.filePicking = false;
      page.notify();
    }
  });
  picker.addEventListener("change", async () => {
    page.filePicking = false;
    const file = picker.files?.[0];
    if (!file) return;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const got = await hooks.ingest(file.name, bytes);
      page.droppedFile = { name: got.name, path: got.path, size: file.size };
      page.promptContext = { kind: "file", name: got.name, path: got.path };
      redraw();
    } catch (e) {
      notePlaceholder(errorText(e));
    }
  });
  mic.addEventListener("click", () => {
    if (listening) {
      hooks.stopListening();
      return;
    }
    listening = true;
    redraw();
    const language = str(page.settings.language) || "pt-BR";
    Promise.resolve(hooks.listen(language)).then(
      (heard) => {
        listening = false;
        const text = heardText(heard).trim();
        if (text === "") return notePlaceholder(translate("Didn't hear anything"));
        field.value = field.value.trim() === "" ? text : `${field.value.replace(/\s+$/, "")} ${text}`;
        grow();
        redraw();
      },
      (e) => {
        listening = false;
        const code = errorText(e);
        notePlaceholder(
          code === "noSpeech" ? translate("Didn't hear anything") : code === "mic" ? translate("Microphone unavailable") : translate("Couldn't hear you"),
        );
      },
    );
  });

  // ---- sending
  function chosenLabel(): string {
    return providerLabel(str(page.settings.chatProvider), page.settings);
  }

  function fail(e: unknown): void {
    thinking = false;
    store.busy = false;
    // The error's text without its leading "Error: ".
    page.noteMessage = errorText(e);
    ctx.actions.setView("note");
    hooks.clock.setTimeout(() => {
      if (page.view === "note") ctx.actions.setView("prompt");
    }, NOTE_MS);
    ctx.sounds.play("error");
    redraw();
  }

  // Steps from the request on: the question is already in its conversation.
  async function ask(question: ChatMessage, conv: Conversation, typedText: string, file: StagedFile | null): Promise<void> {
    const mine = ++request;
    const by = chosenLabel();
    thinking = true;
    store.busy = true;
    redraw();
    await settling;
    if (mine !== request) return;
    streaming = { request: mine, text: "" };
    let reply: ChatReply;
    try {
      reply = await hooks.send(typedText + hooks.facts(typedText), file ? { kind: "file", name: file.name, path: file.path } : null);
    } catch (e) {
      // Stopped: the stop brought the histories in line.
      if (mine !== request) return;
      streaming = null;
      return fail(e);
    }
    // Stopped meanwhile (the stop brought the histories in line), or its
    // conversation deleted: the answer is dropped.
    if (mine !== request) return;
    streaming = null;
    if (!store.find(conv.id)) {
      thinking = false;
      store.busy = false;
      redraw();
      await store.resync().catch(() => {});
      return;
    }
    thinking = false;
    store.busy = false;
    const first = !conv.messages.some((m) => m.role === "assistant" && m.ai === true);
    question.ai = true;
    const sources = Array.isArray(reply?.sources) ? reply.sources.filter((s) => s && typeof s.url === "string") : [];
    const answer: Omit<ChatMessage, "id" | "at"> = { role: "assistant", content: str(reply?.text), ai: true, by: str(reply?.via) || by };
    if (typeof reply?.via === "string" && reply.via !== "") answer.via = reply.via;
    if (sources.length > 0) answer.sources = sources;
    const pushed = pushInto(conv, answer);
    fresh = pushed.id;
    ctx.sounds.play("finish");
    if (first && conv.titled === "auto") {
      Promise.resolve(hooks.title(question.content, pushed.content)).then(
        (t) => {
          if (typeof t === "string") store.aiTitle(conv.id, t);
        },
        (e) => console.warn("[tovel] chat_title failed", e),
      );
    }
  }

  // Into the given conversation, even when another was opened meanwhile.
  function pushInto(conv: Conversation, m: Omit<ChatMessage, "id" | "at">): ChatMessage {
    if (store.current === conv.id) return store.push(m);
    const before = store.current;
    store.current = conv.id;
    const pushed = store.push(m);
    store.current = before;
    return pushed;
  }

  async function send(text?: string, viaAsk = false): Promise<void> {
    let query = (text ?? field.value).trim();
    const file = viaAsk ? null : staging();
    if (query === "" && file) query = translate("Tell me about this file.");
    if (query === "" || thinking) return;
    if (store.current === ACTIVITY_ID) store.select(null);
    if (text === undefined) {
      field.value = "";
      grow();
    }
    page.promptContext = null;
    page.droppedFile = null;
    const q = store.push({ role: "user", content: query, ...(file ? { file } : {}) });
    const conv = store.open!;
    thinking = true;
    redraw();
    if (!viaAsk && !file) {
      if (await hooks.typed(query)) {
        thinking = false;
        return redraw();
      }
      if (await hooks.pcTask(query, conv.id)) {
        thinking = false;
        return redraw();
      }
    }
    await ask(q, conv, query, file);
  }

  function stop(): void {
    if (!thinking) return;
    request++;
    thinking = false;
    store.busy = false;
    streaming = null;
    const before = settling;
    settling = before
      .then(() => hooks.cancel())
      .catch((e) => console.warn("[tovel] chat_stop failed", e))
      .then(() => store.resync())
      .catch(() => {});
    redraw();
  }

  hooks.onDelta((text) => {
    if (!thinking || !streaming || streaming.request !== request) return;
    streaming.text = text;
    redraw();
  });

  async function reask(conv: Conversation, answer: ChatMessage): Promise<void> {
    if (thinking) return;
    const i = conv.messages.indexOf(answer);
    const question = conv.messages[i - 1];
    if (i !== conv.messages.length - 1 || !question || question.role !== "user") return;
    store.removeMessage(conv, answer.id);
    question.ai = false;
    store.update();
    await store.resync().catch(() => {});
    await ask(question, conv, question.content, question.file ?? null);
  }

  // ---- the provider selector
  async function refreshProviders(): Promise<void> {
    const keys = Object.values(CLOUD_SECRETS);
    const [aiReady, ...present] = await Promise.all([hooks.aiReady().catch(() => false), ...keys.map((k) => hooks.secretPresent(k).catch(() => false))]);
    available = { aiReady, secrets: new Set(keys.filter((_, i) => present[i])) };
    redraw();
  }

  selector.addEventListener("change", async () => {
    if (thinking) return;
    page.settings = { ...page.settings, chatProvider: selector.value };
    redraw();
    await Promise.resolve(hooks.saveSettings(page.settings)).catch((e) => console.warn("[tovel] save_settings failed", e));
    await store.resync().catch(() => {});
  });

  // ---- the head
  title.addEventListener("click", () => {
    const c = store.open;
    if (!c || c.id === ACTIVITY_ID) return;
    renaming = true;
    titleInput.value = c.title;
    redraw();
    queueMicrotask(() => titleInput.focus());
  });
  const endRename = (save: boolean) => {
    if (!renaming) return;
    renaming = false;
    const c = store.open;
    if (save && c) store.rename(c.id, titleInput.value);
    redraw();
  };
  titleInput.addEventListener("keydown", (e) => {
    if (e.key === "Enter") endRename(true);
  });
  // Escape in the title field cancels the renaming only: caught before the
  // island's own key handling, which would collapse the island.
  doc.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== "Escape" || e.target !== titleInput) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      endRename(false);
    },
    true,
  );
  titleInput.addEventListener("blur", () => endRename(true));
  listBtn.addEventListener("click", () => {
    page.chatListOpen = !page.chatListOpen;
    redraw();
  });
  newBtn.addEventListener("click", () => {
    if (startNew()) ctx.sounds.play("blip");
  });

  function startNew(): boolean {
    if (thinking) return false;
    return store.select(null);
  }

  // ---- drawing
  function messageNode(conv: Conversation, m: ChatMessage, last: boolean): HTMLElement {
    const row = el("div", `chat-msg ${m.role}`);
    row.dataset.id = String(m.id);
    if (m.role === "user") {
      if (m.file) row.append(el("div", "chat-file", m.file.name));
      row.append(el("div", "chat-bubble", m.content));
      return row;
    }
    let body = rendered.get(m);
    if (!body || body.content !== m.content) {
      const node = el("div", "chat-md");
      const job = { node, blocks: md.blocks(m.content), batch: part() };
      filling.push(job);
      // A short answer is whole at once; a long one shows its start and the rest follows.
      if (fillSlice()) {
        node.append(job.batch);
        job.batch = part();
        pump();
      }
      body = { content: m.content, node };
      rendered.set(m, body);
    }
    body.node.classList.toggle("chat-new", m.id === fresh);
    row.append(body.node);
    if (m.action || m.pcTask !== undefined || m.draft !== undefined) {
      row.classList.add("action");
      if (m.pcTask !== undefined && typeof m.taskId === "string" && m.pcUndone === false) row.append(pcUndoButton(m, m.taskId));
      return row;
    }
    const sources = m.sources ?? [];
    if (sources.length > 0) {
      const list = el("div", "chat-sources");
      for (const s of sources.slice(0, MAX_SOURCES)) {
        const b = el("button", "chat-source", host(s.url));
        b.type = "button";
        b.title = str(s.title) || s.url;
        b.addEventListener("click", () => hooks.openUrl(s.url));
        list.append(b);
      }
      if (sources.length > MAX_SOURCES) list.append(el("span", "chat-source-more", `+${sources.length - MAX_SOURCES}`));
      row.append(list);
    }
    if (m.via) row.append(el("div", "chat-via", translate("Answered by {name}: Tovel's AI didn't answer", { name: m.via })));
    const actions = el("div", "chat-actions");
    const copy = el("button", "chat-copy", translate("Copy"));
    copy.type = "button";
    copy.addEventListener("click", () => hooks.copy(m.content));
    actions.append(copy);
    if (last && !thinking) {
      const redo = el("button", "chat-redo", translate("Redo"));
      redo.type = "button";
      redo.addEventListener("click", () => void reask(conv, m));
      actions.append(redo);
    }
    const read = el("button", "chat-read", speaking === m.id ? translate("Stop reading") : translate("Read aloud"));
    read.type = "button";
    read.addEventListener("click", () => {
      if (speaking === m.id) {
        speaking = null;
        hooks.hush();
      } else {
        speaking = m.id;
        const voice = str(page.settings.voiceName);
        hooks.speak(speechText(m.content), voice || null, () => {
          if (speaking === m.id) speaking = null;
          redraw();
        });
      }
      redraw();
    });
    actions.append(read);
    if (m.by) actions.append(el("span", "chat-by", m.by));
    row.append(actions);
    return row;
  }

  function emptyNode(): HTMLElement {
    const box = el("div", "chat-empty");
    const hour = new Date(hooks.clock.now()).getHours();
    box.append(el("div", "chat-hello", greeting(hour, page.settings.userName)), el("div", "chat-help", translate("How can I help?")));
    const list = el("div", "chat-suggestions");
    for (const s of suggestions(hour, page.settings)) {
      const b = el("button", "chat-suggestion", s);
      b.type = "button";
      b.addEventListener("click", () => {
        if (s.endsWith("…")) {
          field.value = s.slice(0, -1) + " ";
          grow();
          field.focus();
        } else void send(s);
      });
      list.append(b);
    }
    box.append(list);
    return box;
  }

  function drawView(): void {
    const conv = store.open;
    const choices = providerChoices(page.settings, available);
    const chosen = str(page.settings.chatProvider);
    const options = choices.map((id) => [id, providerLabel(id, page.settings)] as const);
    const key = JSON.stringify(options);
    if (selector.dataset.key !== key) {
      selector.replaceChildren(
        ...options.map(([id, label]) => {
          const o = doc.createElement("option");
          o.value = id;
          o.textContent = label;
          return o;
        }),
      );
      selector.dataset.key = key;
    }
    selector.value = chosen;
    selector.disabled = thinking;
    selectorLabel.textContent = translate("Who answers");
    title.hidden = renaming;
    titleInput.hidden = !renaming;
    title.textContent = conv ? conv.title : translate("New conversation");
    listBtn.textContent = translate("Conversations");
    listBtn.classList.toggle("on", page.chatListOpen);
    newBtn.textContent = translate("New");

    const nodes: HTMLElement[] = [];
    if (!conv || conv.messages.length === 0) nodes.push(emptyNode());
    else conv.messages.forEach((m, i) => nodes.push(messageNode(conv, m, i === conv.messages.length - 1)));
    if (thinking && streaming && streaming.text.trim() !== "") {
      const row = el("div", "chat-msg assistant chat-streaming");
      const body = el("div", "chat-md");
      body.append(md.render(streaming.text));
      row.append(body);
      nodes.push(row);
    } else if (thinking) nodes.push(el("div", "chat-thinking", translate("Thinking…")));
    const stick = scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 8;
    scroll.replaceChildren(...nodes);
    if (stick || thinking) scroll.scrollTop = scroll.scrollHeight;

    const file = staging();
    staged.hidden = !file;
    staged.textContent = file ? file.name : "";
    field.placeholder = placeholder();
    attach.title = translate("Attach a file");
    attach.setAttribute("aria-label", attach.title);
    mic.title = listening ? translate("Stop") : translate("Dictate");
    mic.setAttribute("aria-label", mic.title);
    mic.classList.toggle("on", listening);
    sendBtn.textContent = thinking ? translate("Stop") : translate("Send");
    sendBtn.classList.toggle("stop", thinking);
  }

  function drawList(): void {
    const now = hooks.clock.now();
    const q = search.trim();
    const log = store.find(ACTIVITY_ID);
    const others = store.list.filter((c) => c.id !== ACTIVITY_ID && c.messages.length > 0).sort((a, b) => b.updated - a.updated);
    const all = [...(log ? [log] : []), ...others];
    const found: { c: Conversation; snip: string | null }[] = [];
    for (const c of all) {
      if (q === "") {
        found.push({ c, snip: null });
        continue;
      }
      if (fold(c.title).includes(fold(q))) {
        found.push({ c, snip: null });
        continue;
      }
      const hit = c.messages.map((m) => snippet(m.content, q)).find((s) => s !== null);
      if (hit) found.push({ c, snip: hit });
    }
    const nodes: HTMLElement[] = found.map(({ c, snip }) => {
      const row = el("div", c.id === store.current ? "chat-row on" : "chat-row");
      row.dataset.id = c.id;
      const last = c.messages[c.messages.length - 1];
      row.append(el("div", "chat-row-title", c.title), el("div", "chat-row-time", ago(now - (last?.at ?? c.updated))));
      if (snip) row.append(el("div", "chat-row-snippet", snip));
      const del = el("button", "chat-row-delete", "×");
      del.type = "button";
      del.title = translate("Delete");
      del.addEventListener("click", (e) => {
        e.stopPropagation();
        remove(c.id);
      });
      row.append(del);
      row.addEventListener("click", () => {
        if (c.id === ACTIVITY_ID) c.seen = hooks.clock.now();
        store.select(c.id);
      });
      return row;
    });
    if (nodes.length === 0) nodes.push(el("div", "chat-rows-empty", q !== "" ? translate("Nothing found") : translate("No conversations yet")));
    rows.replaceChildren(...nodes);
    searchInput.placeholder = translate("Search");
    undoBar.hidden = !undo;
    if (undo) {
      const b = el("button", "chat-undo-btn", translate("Undo"));
      b.type = "button";
      b.addEventListener("click", () => {
        const u = undo;
        if (!u) return;
        hooks.clock.clearTimeout(u.timer);
        undo = null;
        u.run();
      });
      undoBar.replaceChildren(el("span", "chat-undo-text", undo.text), b);
    }
  }

  function remove(id: string): void {
    const back = store.remove(id);
    if (!back) return;
    if (undo) hooks.clock.clearTimeout(undo.timer);
    const text = id === ACTIVITY_ID ? translate("Activity cleared") : translate("Conversation deleted");
    undo = {
      run: back,
      text,
      timer: hooks.clock.setTimeout(() => {
        undo = null;
        redraw();
      }, UNDO_MS),
    };
    redraw();
  }

  searchInput.addEventListener("input", () => {
    search = searchInput.value;
    redraw();
  });

  // ---- the isle beside the island
  let isleShown = false;
  let isleBox: Rect | null = null;
  const isle: Isle = {
    el: isleEl,
    sync(mode, blocked) {
      isleShown = !blocked && mode === "expanded" && page.view === "prompt" && page.chatListOpen;
      isleEl.hidden = !isleShown;
      if (isleShown && dirty) sync();
    },
    layout(island) {
      if (!isleShown) {
        isleBox = null;
        return;
      }
      const edge = hooks.edge();
      let box: Rect;
      if (edge === "left") box = { x: island.x + island.w + ISLE.gap, y: island.y, w: ISLE.width, h: island.h };
      else if (edge === "right") box = { x: island.x - ISLE.gap - ISLE.width, y: island.y, w: ISLE.width, h: island.h };
      else if (edge === "bottom") box = { x: island.x + ISLE.shift, y: island.y - ISLE.gap - ISLE.height, w: ISLE.width, h: ISLE.height };
      else box = { x: island.x + ISLE.shift, y: island.y + island.h + ISLE.gap, w: ISLE.width, h: ISLE.height };
      const screen = page.screen;
      box.x = Math.max(ISLE.inset, Math.min(box.x, screen.width - ISLE.inset - box.w));
      box.y = Math.max(ISLE.inset, Math.min(box.y, screen.height - ISLE.inset - box.h));
      isleEl.style.transform = `translate(${Math.round(box.x)}px, ${Math.round(box.y)}px)`;
      isleEl.style.width = `${box.w}px`;
      isleEl.style.height = `${box.h}px`;
      isleBox = box;
    },
    hitRect: () => (isleShown ? isleBox : null),
    animating: () => false,
  };

  function sync(): void {
    if (!dirty) return;
    dirty = false;
    drawView();
    drawList();
  }

  // The undo of a finished PC task; its line replaces the button.
  function pcUndoButton(m: ChatMessage, taskId: string): HTMLElement {
    const b = el("button", "chat-pc-undo", "Desfazer");
    b.type = "button";
    b.addEventListener("click", async () => {
      b.disabled = true;
      const line = await hooks.pcUndo(taskId).catch(() => null);
      m.pcUndone = true;
      if (line) m.content = `${m.content}\n\n${line}`;
      rendered.delete(m);
      store.update();
      redraw();
    });
    return b;
  }

  const view: View = {
    name: "prompt",
    el: root,
    sync,
    reveal() {
      store.shown();
      void refreshProviders();
      dirty = true;
      sync();
    },
    focus() {
      field.focus();
    },
  };

  const loaded = store.load().catch(() => {});

  return {
    views: [view],
    loaded,
    isle,
    store,
    // The provider changed.
    resync(): void {
      if (!thinking) void store.resync().catch(() => {});
      redraw();
    },
    // False when a new chat cannot start now.
    startNew,
    // A question asked on the user's behalf (the web-search tool); skips the hand-over.
    ask(text: string): Promise<void> {
      return send(text, true);
    },
    // A voice command's outcome for a sentence typed here, as the assistant's row.
    say(text: string): void {
      store.push({ role: "assistant", content: text });
      redraw();
    },
    // A result of work started elsewhere.
    pushActivity(m: Omit<ChatMessage, "id" | "at">): ChatMessage {
      const pushed = store.pushActivity(m);
      redraw();
      return pushed;
    },
    // The finished PC tasks of the history (oldest first): missing ones join the activity log, the others take their undo state.
    pcTasks(entries: { taskId: string; content: string; at: number; canUndo: boolean; undone: boolean }[]): void {
      const log = store.find(ACTIVITY_ID);
      for (const e of entries) {
        const shown = log?.messages.find((m) => m.taskId === e.taskId);
        const undone = e.canUndo ? e.undone : undefined;
        if (shown) {
          if (shown.pcUndone !== undone) {
            shown.pcUndone = undone;
            rendered.delete(shown);
          }
          continue;
        }
        const m = store.pushActivity({ role: "assistant", content: e.content, pcTask: true, taskId: e.taskId, pcUndone: undone });
        m.at = e.at;
      }
      store.update();
      redraw();
    },
    // A task undone elsewhere: its row in the activity log loses its undo button.
    pcUndone(taskId: string): void {
      const m = store.find(ACTIVITY_ID)?.messages.find((x) => x.taskId === taskId);
      if (!m || m.pcUndone !== false) return;
      m.pcUndone = true;
      rendered.delete(m);
      store.update();
      redraw();
    },
    get busy(): boolean {
      return thinking;
    },
    // True while a long answer is still being drawn.
    get drawing(): boolean {
      return filling.length > 0;
    },
    stop,
  };
}
export type Chat = ReturnType<typeof mountChat>;
