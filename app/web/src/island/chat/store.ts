// The user's conversations as the island keeps them: loaded from and saved to
// chats.json through the native side, pruned by age, and the native chat
// histories kept in line with the open conversation.
import { translate } from "../../engine/i18n";

export const MINUTE = 60_000;
export const DAY = 24 * 60 * MINUTE;
// A conversation touched less than this ago is continued when the panel opens.
export const CONTINUE_MS = 60 * MINUTE;
export const KEEP_MS = 30 * DAY;
export const ACTIVITY_KEEP_MS = 7 * DAY;
export const SAVE_DELAY_MS = 400;
export const UNDO_MS = 5000;
export const TITLE_MAX = 60;
export const ACTIVITY_ID = "activity";

export interface Source {
  title: string;
  url: string;
}

export interface ChatMessage {
  id: number;
  role: "user" | "assistant";
  content: string;
  at: number;
  file?: { name: string; path: string };
  ai?: boolean;
  via?: string;
  sources?: Source[];
  by?: string;
  // Rows of other features (PC tasks, voice commands, drafts) carry these.
  action?: { kind: string; ok: boolean };
  pcTask?: unknown;
  taskId?: unknown;
  pcUndone?: unknown;
  draft?: unknown;
}

export interface Conversation {
  id: string;
  title: string;
  titled: "auto" | "ai" | "user";
  created: number;
  updated: number;
  seen?: number;
  messages: ChatMessage[];
}

export interface Turn {
  role: string;
  content: string;
}

// The native commands the store speaks to.
export interface ChatNative {
  load(): Promise<unknown>;
  save(data: unknown): Promise<unknown>;
  reset(): Promise<unknown>;
  resume(turns: Turn[]): Promise<unknown>;
}

export interface StoreClock {
  now(): number;
  random(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: StoreClock = {
  now: () => Date.now(),
  random: () => Math.random(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

const TRAILING_MARKS = /[\s.,;:!?]+$/u;

// The title a conversation gets from its first message.
export function autoTitle(text: string): string {
  const line = text.split(/\r\n|\r|\n/).find((l) => l.trim() !== "") ?? "";
  const words = line.trim().split(/\s+/).filter((w) => w !== "");
  let title = words.slice(0, 6).join(" ");
  let cut = words.length > 6;
  if ([...title].length > 40) {
    title = [...title].slice(0, 39).join("").trimEnd();
    cut = true;
  }
  title = title.replace(TRAILING_MARKS, "");
  if (title === "") return translate("New conversation");
  title = title.charAt(0).toLocaleUpperCase() + title.slice(1);
  return cut ? `${title}…` : title;
}

function validMessage(m: unknown): m is ChatMessage {
  return isRecord(m) && (m.role === "user" || m.role === "assistant") && typeof m.content === "string";
}

// An entry of a saved list, made whole; null when it has no text id or no message array.
function conversationOf(v: unknown, now: number): Conversation | null {
  if (!isRecord(v) || typeof v.id !== "string" || !Array.isArray(v.messages)) return null;
  const messages = v.messages.filter(validMessage).map((m) => ({ ...m, id: num(m.id), at: num(m.at, now) }));
  const titled = v.titled === "ai" || v.titled === "user" ? v.titled : "auto";
  return {
    ...(v as object),
    id: v.id,
    title: typeof v.title === "string" ? v.title : "",
    titled: v.id === ACTIVITY_ID ? "user" : titled,
    created: num(v.created, now),
    updated: num(v.updated, now),
    messages,
  } as Conversation;
}

export class ChatStore {
  list: Conversation[] = [];
  current: string | null = null;
  // True while an answer is awaited: nothing else may be opened then.
  busy = false;
  private nextId = 1;
  private saveTimer: unknown = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly native: ChatNative,
    private readonly clock: StoreClock = realClock,
  ) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
    this.scheduleSave();
  }

  get open(): Conversation | null {
    return this.list.find((c) => c.id === this.current) ?? null;
  }

  find(id: string): Conversation | null {
    return this.list.find((c) => c.id === id) ?? null;
  }

  // Once, at page start; a failed load counts as nothing saved.
  async load(): Promise<void> {
    let saved: unknown = null;
    try {
      saved = await this.native.load();
    } catch (e) {
      console.warn("[tovel] chats_load failed", e);
    }
    const now = this.clock.now();
    const rows = isRecord(saved) && Array.isArray(saved.list) ? saved.list : [];
    // Conversations pushed before the load answered stay in front.
    const mine = new Set(this.list.map((c) => c.id));
    const loaded = rows.map((r) => conversationOf(r, now)).filter((c): c is Conversation => c !== null && !mine.has(c.id));
    this.list = [...this.list, ...loaded];
    this.prune();
    this.nextId = Math.max(this.nextId, ...this.list.flatMap((c) => c.messages.map((m) => m.id + 1)));
    if (this.current === null && isRecord(saved) && typeof saved.current === "string") {
      const c = this.find(saved.current);
      // Continued: the model's histories start from its answered turns, as
      // when it is chosen from the list.
      if (c && now - c.updated < CONTINUE_MS) {
        this.current = c.id;
        await this.resync().catch((e) => console.warn("[tovel] chat_resume failed", e));
      }
    }
    for (const fn of [...this.listeners]) fn();
  }

  prune(): void {
    const now = this.clock.now();
    this.list = this.list.filter((c) => {
      if (c.id === ACTIVITY_ID) {
        c.messages = c.messages.filter((m) => now - m.at < ACTIVITY_KEEP_MS);
        return true;
      }
      return c.messages.length > 0 && now - c.updated < KEEP_MS;
    });
    if (this.current !== null && !this.find(this.current)) this.current = null;
  }

  newId(): string {
    let tail = "";
    for (let i = 0; i < 4; i++) tail += Math.floor(this.clock.random() * 36).toString(36);
    return this.clock.now().toString(36) + tail;
  }

  // Selects a conversation (or none) and brings the native histories in line.
  // False when nothing may be opened now.
  select(id: string | null): boolean {
    if (this.busy) return false;
    if (id !== null && id === this.current) return true;
    if (id !== null && !this.find(id)) return false;
    this.current = id;
    void this.resync();
    this.changed();
    return true;
  }

  // The panel opens: the activity log or a conversation left an hour ago gives way to a new one.
  shown(): void {
    const c = this.open;
    if (!c || this.busy) return;
    if (c.id === ACTIVITY_ID || this.clock.now() - c.updated >= CONTINUE_MS) this.select(null);
  }

  // A message into the open conversation, which is created when there is none.
  push(message: Omit<ChatMessage, "id" | "at"> & { at?: number }): ChatMessage {
    const now = this.clock.now();
    const m = { ...message, id: this.nextId++, at: message.at ?? now } as ChatMessage;
    let c = this.open;
    if (!c) {
      c = { id: this.newId(), title: autoTitle(m.content), titled: "auto", created: now, updated: now, messages: [] };
      this.list.unshift(c);
      this.current = c.id;
    }
    c.messages.push(m);
    c.updated = now;
    this.changed();
    return m;
  }

  // A result of work started elsewhere, into the activity log.
  pushActivity(message: Omit<ChatMessage, "id" | "at">): ChatMessage {
    const now = this.clock.now();
    let log = this.find(ACTIVITY_ID);
    if (!log) {
      log = { id: ACTIVITY_ID, title: translate("Tovel's activity"), titled: "user", created: now, updated: now, seen: now, messages: [] };
      this.list.unshift(log);
    }
    const m = { ...message, id: this.nextId++, at: now } as ChatMessage;
    log.messages.push(m);
    log.updated = now;
    this.changed();
    return m;
  }

  // Changes a message in place (marks, content) and saves.
  update(): void {
    this.changed();
  }

  removeMessage(c: Conversation, id: number): void {
    c.messages = c.messages.filter((m) => m.id !== id);
    this.changed();
  }

  rename(id: string, title: string): void {
    const c = this.find(id);
    const t = title.trim().slice(0, TITLE_MAX);
    if (!c || c.id === ACTIVITY_ID || t === "") return;
    c.title = t;
    c.titled = "user";
    this.changed();
  }

  // A title from `chat_title`, taken only while the title is still the automatic one.
  aiTitle(id: string, title: string): void {
    const c = this.find(id);
    const t = title.trim().slice(0, TITLE_MAX);
    if (!c || c.titled !== "auto" || t === "") return;
    c.title = t;
    c.titled = "ai";
    this.changed();
  }

  // Removes a conversation (the activity log is only emptied); the answer undoes it.
  remove(id: string): (() => void) | null {
    const i = this.list.findIndex((c) => c.id === id);
    if (i < 0) return null;
    const c = this.list[i];
    if (c.id === ACTIVITY_ID) {
      const messages = c.messages;
      c.messages = [];
      this.changed();
      return () => {
        c.messages = [...messages, ...c.messages];
        this.changed();
      };
    }
    const wasOpen = this.current === id;
    this.list.splice(i, 1);
    if (wasOpen && !this.busy) {
      this.current = null;
      void this.resync();
    }
    this.changed();
    return () => {
      this.list.splice(Math.min(i, this.list.length), 0, c);
      this.changed();
    };
  }

  // The native histories from the open conversation's answered exchanges.
  async resync(): Promise<void> {
    const turns = (this.open?.messages ?? []).filter((m) => m.ai === true).map((m) => ({ role: m.role, content: m.content }));
    if (turns.length > 0) await this.native.resume(turns);
    else await this.native.reset();
  }

  data(): { v: 1; list: Conversation[]; current: string | null } {
    return { v: 1, list: this.list, current: this.current };
  }

  scheduleSave(): void {
    if (this.saveTimer !== null) this.clock.clearTimeout(this.saveTimer);
    this.saveTimer = this.clock.setTimeout(() => {
      this.saveTimer = null;
      void this.saveNow();
    }, SAVE_DELAY_MS);
  }

  async saveNow(): Promise<void> {
    this.prune();
    try {
      await this.native.save(this.data());
    } catch (e) {
      console.warn("[tovel] chats_save failed", e);
    }
  }
}
