// What the native side last told this page the stored settings are: the
// record of `boot`, of every "settings-changed" and of the page's own saves
// that went through. A save names the keys in which the page's copy differs
// from it, and the native side takes only those, so a save does not undo a
// change another window (or a shortcut) saved meanwhile.
export type Record_ = Record<string, unknown>;

const clone = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const isRecord = (v: unknown): v is Record_ => !!v && typeof v === "object" && !Array.isArray(v);

export class StoredSettings {
  private base: Record_ | null = null;

  // A record the native side holds, merged key by key over what was known.
  note(record: unknown): void {
    if (!isRecord(record)) return;
    this.base = { ...(this.base ?? {}), ...clone(record) };
  }

  // The keys of `copy` that differ from the stored record; null while none is known.
  changedKeys(copy: Record_): string[] | null {
    const base = this.base;
    if (!base) return null;
    return Object.keys(copy).filter((k) => !same(copy[k], base[k]));
  }

  // The stored value of a key, as a copy of its own.
  value(key: string): unknown {
    return clone(this.base?.[key]);
  }

  // The values a save carried, once the native side has taken them.
  saved(values: Record_): void {
    if (this.base) Object.assign(this.base, clone(values));
  }

  forget(): void {
    this.base = null;
  }
}

// One per page.
export const storedSettings = new StoredSettings();

// The values of `keys` in `record` as they are now, so later edits of the
// copy do not change what a save carried.
export function pick(record: Record_, keys: readonly string[]): Record_ {
  return clone(Object.fromEntries(keys.filter((k) => k in record).map((k) => [k, record[k]])));
}
