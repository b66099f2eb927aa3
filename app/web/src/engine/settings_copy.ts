// A page's whole copy of the settings record: it starts as the front-end
// defaults, takes the stored record from `boot` and from every
// "settings-changed" by a shallow merge, and goes back whole through
// `save_settings`. Both pages keep one; the settings page also learns from it
// which of its pages a change has to redraw.
import { pageSettingsDefaults } from "./store";
import { pick, storedSettings, type StoredSettings } from "./stored_settings";

export type Settings = Record<string, any>;

// The typed fields that save only after a pause, each keystroke starting the
// wait again (milliseconds).
export const SETTINGS_WAITS = { customTheme: 250, userName: 400, mailSignature: 500 } as const;

// The stored record is asked for again this often while `boot` gives none,
// for this long.
export const BOOT_RETRY_MS = 2000;
export const BOOT_RETRY_FOR_MS = 60_000;

// The incoming record's keys win; nested records and lists are taken whole.
export function mergeSettings(copy: Settings, incoming: unknown): Settings {
  if (!incoming || typeof incoming !== "object" || Array.isArray(incoming)) return { ...copy };
  return { ...copy, ...(incoming as Settings) };
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// Settings page: the pages redrawn, when open, after a key differs.
export const REDRAW_TABLE: readonly (readonly [(prev: Settings, next: Settings) => boolean, readonly string[]])[] = [
  [(a, b) => !same(a.mailAccounts, b.mailAccounts), ["mail", "overview"]],
  [(a, b) => !same(a.calendarAccount, b.calendarAccount), ["calendar", "finance", "notes", "overview"]],
  [(a, b) => !same(a.recipes, b.recipes) || !same(a.facts, b.facts), ["teach"]],
  [(a, b) => !same(a.priorityPeople, b.priorityPeople), ["priority", "overview"]],
  [(a, b) => !same(a.financeBanks, b.financeBanks), ["finance", "overview"]],
  [(a, b) => !same(a.spotify?.user, b.spotify?.user), ["spotify", "overview"]],
  [(a, b) => !same(a.notesSync, b.notesSync), ["notes", "overview"]],
  [(a, b) => !same(a.newsOn, b.newsOn), ["news", "overview"]],
  [(a, b) => !same(a.waterCup, b.waterCup) || !same(a.waterCups, b.waterCups), ["reminders"]],
  [(a, b) => !same(a.newsHidden, b.newsHidden), ["news"]],
  [(a, b) => !same(a.theme, b.theme), ["look"]],
];

export function pagesToRedraw(prev: Settings, next: Settings): Set<string> {
  const pages = new Set<string>();
  for (const [differs, ids] of REDRAW_TABLE) if (differs(prev, next)) for (const id of ids) pages.add(id);
  return pages;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// Runs `fn` once `ms` have passed since the last poke.
export class Debounce {
  private handle: unknown = null;

  constructor(
    private readonly ms: number,
    private readonly fn: () => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  get pending(): boolean {
    return this.handle !== null;
  }

  poke(): void {
    this.cancel();
    this.handle = this.timers.set(() => {
      this.handle = null;
      this.fn();
    }, this.ms);
  }

  cancel(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
  }
}

export interface SettingsCopyDeps {
  boot(): Promise<{ settings?: unknown; version?: unknown } | null>;
  // Null when saved, else the failure's text.
  save(record: Settings): Promise<string | null | void>;
  insideShell(): boolean;
  stored?: StoredSettings;
  timers?: Timers;
  now?: () => number;
}

export interface Change {
  previous: Settings;
  languageChanged: boolean;
  pages: Set<string>;
}

// The copy with the guard that keeps a page whose `boot` failed from saving
// its defaults over the stored record: inside the shell nothing is saved
// until a stored record has been merged, from a later `boot` (asked every
// 2 s for a minute) or from a "settings-changed".
export class SettingsCopy {
  record: Settings = pageSettingsDefaults();
  version = "";
  private merged = false;
  private retry: unknown = null;
  private readonly listeners = new Set<() => void>();
  private readonly timers: Timers;
  private readonly now: () => number;

  constructor(private readonly deps: SettingsCopyDeps) {
    this.timers = deps.timers ?? browserTimers;
    this.now = deps.now ?? (() => Date.now());
  }

  // True once the copy holds the stored record, and always outside the
  // shell, where saving does nothing anyway.
  get loaded(): boolean {
    return this.merged || !this.deps.insideShell();
  }

  // Heard once when a stored record first arrives after a failed `boot`.
  onLoaded(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // One `boot`; when it gives no record inside the shell, more follow.
  async start(): Promise<void> {
    if (await this.tryBoot()) return;
    if (!this.deps.insideShell()) return;
    const until = this.now() + BOOT_RETRY_FOR_MS;
    const again = () => {
      this.retry = this.timers.set(async () => {
        this.retry = null;
        if (this.merged) return;
        if (await this.tryBoot()) this.announce();
        else if (this.now() + BOOT_RETRY_MS <= until) again();
      }, BOOT_RETRY_MS);
    };
    again();
  }

  private async tryBoot(): Promise<boolean> {
    const reply = await this.deps.boot().catch(() => null);
    const settings = reply?.settings;
    if (!settings || typeof settings !== "object" || Array.isArray(settings)) return false;
    if (this.merged) return true;
    this.record = mergeSettings(this.record, settings);
    if (typeof reply.version === "string") this.version = reply.version;
    this.merged = true;
    return true;
  }

  private announce(): void {
    for (const fn of [...this.listeners]) fn();
  }

  // A "settings-changed" payload merged in; what it changed.
  take(payload: unknown): Change {
    const previous = this.record;
    this.record = mergeSettings(previous, payload);
    const first = !this.merged && !!payload && typeof payload === "object" && !Array.isArray(payload);
    if (first) {
      this.merged = true;
      if (this.retry !== null) this.timers.clear(this.retry);
      this.retry = null;
    }
    const languageChanged = previous.language !== this.record.language;
    if (first) this.announce();
    return { previous, languageChanged, pages: pagesToRedraw(previous, this.record) };
  }

  // The whole record, never a part; nothing before the stored record is
  // known. A save that fails gives its reason, and the keys it carried take
  // back their stored values (unless changed again meanwhile), so the page
  // shows what is kept; the next change saves again.
  async save(): Promise<string | null> {
    if (!this.loaded) return null;
    const stored = this.deps.stored ?? storedSettings;
    const keys = stored.changedKeys(this.record) ?? [];
    const sent = pick(this.record, keys);
    const failure = await this.deps.save(this.record);
    if (typeof failure !== "string") return null;
    for (const k of keys) {
      if (!same(this.record[k], sent[k])) continue;
      const value = stored.value(k);
      if (value === undefined) delete this.record[k];
      else this.record[k] = value;
    }
    return failure;
  }
}
