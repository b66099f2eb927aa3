// Small text helpers of the PC pages.

export type Args = Record<string, unknown>;

export const isObject = (v: unknown): v is Args => !!v && typeof v === "object" && !Array.isArray(v);

// A text argument, trimmed; anything else is the empty text.
export const textArg = (args: Args, key: string): string => (typeof args[key] === "string" ? (args[key] as string).trim() : "");

// A list argument: its non-blank texts, or the one text given.
export function listArg(args: Args, key: string): string[] {
  const v = args[key];
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === "string" && x.trim() !== "").map((x) => x.trim());
  if (typeof v === "string" && v.trim() !== "") return [v.trim()];
  return [];
}

export const numberArg = (args: Args, key: string): number | null => {
  const v = args[key];
  return typeof v === "number" && Number.isFinite(v) ? v : null;
};

// Accents removed and lower case.
export const fold = (s: string): string =>
  s
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase();

// The last component of a path, trailing separators ignored.
export function baseName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed;
}

export const collapse = (s: string): string => s.replace(/\s+/g, " ").trim();

export function clip(s: string, n: number): string {
  return s.length > n ? s.slice(0, n) + "…" : s;
}
