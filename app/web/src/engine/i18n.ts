/// <reference types="vite/client" />
// The pages' text lookup. Page code is written with English texts; they are
// shown in the catalogue language through the same English-keyed catalogue
// sources (app/strings/*.json) that the native lookup carries.

export const LANGUAGES = ["en", "zh-Hans", "hi", "es", "ar", "fr", "bn", "pt-BR", "ru", "id"] as const;
export type Language = (typeof LANGUAGES)[number];
export type AppLanguage = "en" | "pt-BR";

export type PluralCategory = "zero" | "one" | "two" | "few" | "many" | "other";
export type PluralForms = Partial<Record<PluralCategory, string>>;
export type Translation = string | PluralForms;
export type CatalogueEntry = Partial<Record<Language, Translation>>;
export type TextValues = Readonly<Record<string, unknown>>;

// One catalogue source: `strings` is the only member read.
export interface CatalogueDocument {
  note?: string;
  strings?: Record<string, unknown>;
}

const carried = import.meta.glob<CatalogueDocument>("../../../strings/*.json", { eager: true, import: "default" });

let catalogue = new Map<string, CatalogueEntry>();
let catalogLanguage: Language = "en";
let appLanguage: AppLanguage = "pt-BR";
const listeners = new Set<(code: Language) => void>();

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isLanguage = (v: unknown): v is Language => (LANGUAGES as readonly unknown[]).includes(v);

// Merges the documents in order: a later entry of the same key replaces an
// earlier one; members that are not objects are skipped.
export function useCatalogueDocuments(documents: readonly CatalogueDocument[]): void {
  const merged = new Map<string, CatalogueEntry>();
  for (const doc of documents) {
    if (!isObject(doc) || !isObject(doc.strings)) continue;
    for (const [key, entry] of Object.entries(doc.strings)) {
      if (isObject(entry)) merged.set(key, entry as CatalogueEntry);
    }
  }
  catalogue = merged;
}

useCatalogueDocuments(
  Object.keys(carried)
    .sort()
    .map((path) => carried[path]),
);

function rootElement(): HTMLElement | undefined {
  return typeof document === "undefined" ? undefined : document.documentElement;
}

export function getCatalogLanguage(): Language {
  return catalogLanguage;
}

export function getAppLanguage(): AppLanguage {
  return appLanguage;
}

// Takes the settings' `language`; true when the app language changed, so the
// page rebuilds its labels.
export function setAppLanguage(language: unknown): boolean {
  const next: AppLanguage = language === "en" ? "en" : "pt-BR";
  const changed = next !== appLanguage;
  appLanguage = next;
  const root = rootElement();
  if (root) root.lang = next;
  setCatalogLanguage(next);
  return changed;
}

export function setCatalogLanguage(code: string): boolean {
  if (!isLanguage(code) || code === catalogLanguage) return false;
  catalogLanguage = code;
  const root = rootElement();
  if (root) {
    root.lang = code;
    root.dataset.dir = code === "ar" ? "rtl" : "ltr";
  }
  // Over a copy, so a listener may remove itself; one that throws does not
  // keep the others from hearing the change.
  for (const listener of [...listeners]) {
    try {
      listener(code);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }
  return true;
}

export function onLanguageChange(listener: (code: Language) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const pluralRules = new Map<string, Intl.PluralRules | null>();

export function pluralCategory(language: Language, n: number): PluralCategory {
  let rules = pluralRules.get(language);
  if (rules === undefined) {
    rules = Intl.PluralRules.supportedLocalesOf([language]).length > 0 ? new Intl.PluralRules(language) : null;
    pluralRules.set(language, rules);
  }
  const category = rules ? rules.select(n) : n === 1 ? "one" : "other";
  // Brazilian usage says "0 arquivos": nothing counts as plural, so a count below one
  // that the general Portuguese rules file under "one" reads as "other".
  if (language === "pt-BR" && category === "one" && Math.abs(n) < 1) return "other";
  return category;
}

// The category's text, else "other", else the first text of the object.
function pluralForm(forms: PluralForms, category: PluralCategory): string | undefined {
  const own = forms[category];
  if (typeof own === "string") return own;
  if (typeof forms.other === "string") return forms.other;
  return Object.values(forms).find((v): v is string => typeof v === "string");
}

function fill(text: string, values: TextValues | undefined): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, word: string) => (Object.hasOwn(values, word) ? String(values[word]) : whole));
}

export function translate(key: string, values?: TextValues): string {
  if (catalogLanguage === "en") return fill(key, values);
  const translation = catalogue.get(key)?.[catalogLanguage];
  let text = key;
  if (typeof translation === "string") {
    text = translation;
  } else if (isObject(translation)) {
    const count = Number(values?.count ?? 0);
    text = pluralForm(translation, pluralCategory(catalogLanguage, count)) ?? key;
  }
  return fill(text, values);
}

// The same English text that reads differently in one place: its catalogue key
// is the context, "\u0004" and the text (as gettext keys a context); English
// shows the text alone, and a missing entry falls back to the plain key.
export function translateIn(context: string, key: string, values?: TextValues): string {
  if (catalogLanguage === "en") return fill(key, values);
  const translation = catalogue.get(`${context}\u0004${key}`)?.[catalogLanguage];
  return typeof translation === "string" ? fill(translation, values) : translate(key, values);
}

// `plural` is the catalogue key; `count` joins the values as `count`.
export function translatePlural(singular: string, plural: string, count: number, values?: TextValues): string {
  const filled = { ...values, count };
  const entry = catalogue.get(plural);
  if (catalogLanguage !== "en") {
    const translation = entry?.[catalogLanguage];
    if (typeof translation === "string") return fill(translation, filled);
    if (isObject(translation)) {
      const text = pluralForm(translation, pluralCategory(catalogLanguage, count));
      if (text) return fill(text, filled);
    }
  }
  const english = entry?.en;
  if (isObject(english)) {
    const text = pluralForm(english, pluralCategory("en", count));
    if (text !== undefined) return fill(text, filled);
  }
  return fill(count === 1 ? singular : plural, filled);
}

// A text that is translated when it is turned into a string, so a label built
// once follows later language changes.
export interface LazyText {
  readonly key: string;
  readonly values?: TextValues;
  toString(): string;
}

export function lazyText(key: string, values?: TextValues): LazyText {
  return {
    key,
    values,
    toString: () => translate(key, values),
  };
}

// Marks an English text for the catalogue; returns it unchanged.
export function markText<T extends string>(text: T): T {
  return text;
}

const ENGLISH_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const monthDayFormats = new Map<string, Intl.DateTimeFormat>();

// month 0 to 11, day of the month; formatted for the catalogue language.
export function shortMonthDay(month: number, day: number): string {
  const english = `${ENGLISH_MONTHS[month] ?? ""} ${day}`;
  if (catalogLanguage === "en") return english;
  try {
    let format = monthDayFormats.get(catalogLanguage);
    if (!format) {
      format = new Intl.DateTimeFormat(catalogLanguage, { month: "short", day: "numeric", timeZone: "UTC" });
      monthDayFormats.set(catalogLanguage, format);
    }
    return format.format(Date.UTC(2024, month, day));
  } catch {
    return english;
  }
}
