// The numbers of the liquid glass: the four presets, the ripple defaults, the
// overrides a user may set, and the scene one draw uses.

export interface GlassTokenSet {
  bezel: number;
  bezelBig: number;
  depth: number;
  ior: number;
  dispersion: number;
  frost: number;
  adaptiveFrost: number;
  tint: number;
  adaptiveTint: number;
  vibrancy: number;
  rim: number;
  rimWidth: number;
  rimBack: number;
  sheen: number;
  glint: number;
  shadow: number;
  shadowSize: number;
}

export interface RippleTokens {
  strength: number;
  size: number;
  speed: number;
  duration: number;
  light: number;
  shade: number;
  count: number;
}

export interface GlassTokens {
  lightAngle: number;
  shell: GlassTokenSet;
  control: GlassTokenSet;
  ripple?: RippleTokens;
}

export type Rgb = [number, number, number];

export interface GlassScene {
  tokens: { lightAngle: number; shell: GlassTokenSet; control: GlassTokenSet };
  ripple: RippleTokens;
  tint: Rgb;
  lightText: boolean;
  clear: boolean;
  mouse: { x: number; y: number } | null;
  backdrop: boolean;
  solid: number;
  contrast: boolean;
}

export const TOKEN_KEYS: (keyof GlassTokenSet)[] = [
  "bezel",
  "bezelBig",
  "depth",
  "ior",
  "dispersion",
  "frost",
  "adaptiveFrost",
  "tint",
  "adaptiveTint",
  "vibrancy",
  "rim",
  "rimWidth",
  "rimBack",
  "sheen",
  "glint",
  "shadow",
  "shadowSize",
];

export const RIPPLE_DEFAULTS: RippleTokens = { strength: 10, size: 34, speed: 300, duration: 1.5, light: 0.1, shade: 0, count: 2 };
export const RIPPLE_KEYS = Object.keys(RIPPLE_DEFAULTS) as (keyof RippleTokens)[];

export const PRESET_NAMES = ["apple", "claro", "fosco", "prisma"] as const;
export type PresetName = (typeof PRESET_NAMES)[number];

// Columns: shell then control, in TOKEN_KEYS order.
const TABLE: Record<PresetName, [number, number[], number[]]> = {
  apple: [
    125,
    [20, 50, 34, 1.42, 0.18, 5, 9, 0.24, 0.14, 1.35, 0.55, 1.4, 0.25, 0.35, 0.18, 0.32, 28],
    [11, 11, 22, 1.5, 0.4, 2.5, 5, 0.2, 0.2, 1.45, 0.8, 1.2, 0.4, 0.55, 0.3, 0.22, 10],
  ],
  claro: [
    125,
    [18, 34, 22, 1.33, 0.05, 2, 6, 0.16, 0.2, 1.2, 0.4, 1, 0.15, 0.2, 0.1, 0.22, 22],
    [9, 9, 14, 1.38, 0.12, 2, 4, 0.16, 0.16, 1.25, 0.55, 1, 0.2, 0.3, 0.18, 0.16, 8],
  ],
  fosco: [
    125,
    [22, 40, 18, 1.3, 0.04, 18, 8, 0.4, 0.2, 1.3, 0.7, 1, 0.2, 0.25, 0.12, 0.34, 30],
    [10, 10, 14, 1.36, 0.08, 10, 4, 0.2, 0.1, 1.3, 0.8, 1, 0.25, 0.35, 0.2, 0.2, 10],
  ],
  prisma: [
    135,
    [20, 38, 40, 1.55, 0.85, 1, 6, 0.18, 0.2, 1.4, 0.95, 1, 0.45, 0.4, 0.25, 0.3, 26],
    [10, 10, 26, 1.6, 1, 1, 4, 0.14, 0.16, 1.45, 1, 1, 0.55, 0.5, 0.35, 0.2, 10],
  ],
};

function tokenSet(values: number[]): GlassTokenSet {
  return Object.fromEntries(TOKEN_KEYS.map((k, i) => [k, values[i]])) as unknown as GlassTokenSet;
}

export function glassPreset(name: unknown): GlassTokens {
  const key: PresetName = (PRESET_NAMES as readonly unknown[]).includes(name) ? (name as PresetName) : "apple";
  const [lightAngle, shell, control] = TABLE[key];
  return { lightAngle, shell: tokenSet(shell), control: tokenSet(control) };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function takeFinite<T extends object>(base: T, keys: (keyof T)[], over: unknown): T {
  const out = { ...base };
  if (!isObject(over)) return out;
  for (const k of keys) {
    const v = over[k as string];
    if (finite(v)) (out as Record<keyof T, number>)[k] = v;
  }
  return out;
}

// A preset with the user's overrides: finite numbers of known shell and
// ripple keys, and a finite light angle. Control tokens stay the preset's.
export function resolve_glass_tokens(name: unknown, override: unknown): GlassTokens {
  const preset = glassPreset(name);
  if (!isObject(override)) return preset;
  return {
    lightAngle: finite(override.lightAngle) ? override.lightAngle : preset.lightAngle,
    shell: takeFinite(preset.shell, TOKEN_KEYS, override.shell),
    control: preset.control,
    ripple: takeFinite(preset.ripple ?? RIPPLE_DEFAULTS, RIPPLE_KEYS, override.ripple),
  };
}

// The token set the liquid-tokens event brings, taken over the current one:
// only finite numbers of known keys count, so a payload of the wrong shape
// changes nothing rather than breaking every draw.
export function merge_glass_tokens(current: GlassTokens, payload: unknown): GlassTokens {
  if (!isObject(payload)) return current;
  return {
    lightAngle: finite(payload.lightAngle) ? payload.lightAngle : current.lightAngle,
    shell: takeFinite(current.shell, TOKEN_KEYS, payload.shell),
    control: takeFinite(current.control, TOKEN_KEYS, payload.control),
    ripple: takeFinite(current.ripple ?? RIPPLE_DEFAULTS, RIPPLE_KEYS, payload.ripple),
  };
}

let eventTokens: GlassTokens | null = null;
const tokenListeners = new Set<() => void>();

// What the liquid-tokens event brought; every scene uses it until the page reloads.
export function set_event_tokens(payload: unknown): void {
  eventTokens = merge_glass_tokens(eventTokens ?? glassPreset("apple"), payload);
  for (const l of tokenListeners) l();
}

export function reset_event_tokens(): void {
  eventTokens = null;
}

export function on_event_tokens(listener: () => void): () => void {
  tokenListeners.add(listener);
  return () => tokenListeners.delete(listener);
}

export const THEME_TINTS: Record<"dark" | "light" | "claude", Rgb> = {
  dark: [0.08, 0.08, 0.09],
  light: [0.96, 0.96, 0.97],
  claude: [0.91, 0.46, 0.31],
};

// --base as #rrggbb, rgb() or rgba(), as fractions; null when it is neither.
export function parse_tint(text: string): Rgb | null {
  const s = text.trim();
  const hex = /^#([0-9a-f]{6})$/i.exec(s);
  if (hex) {
    const n = parseInt(hex[1], 16);
    return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
  }
  const fn = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)\s*(?:[,/]\s*[\d.%]+\s*)?\)$/i.exec(s);
  if (fn) {
    const c = [fn[1], fn[2], fn[3]].map(Number);
    if (c.every((v) => Number.isFinite(v))) return c.map((v) => Math.min(1, Math.max(0, v / 255))) as Rgb;
  }
  return null;
}

export function light_text(tint: Rgb): boolean {
  return 0.2126 * tint[0] + 0.7152 * tint[1] + 0.0722 * tint[2] < 0.45;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function scaled_tokens(t: GlassTokenSet, refraction: number, frost: number, clear: boolean): GlassTokenSet {
  const k = clamp(refraction, 0, 1) / 0.6;
  const q = clamp(frost, 0, 1) / 0.2;
  const out = { ...t, depth: t.depth * k, dispersion: Math.min(1, t.dispersion * k), frost: t.frost * q, adaptiveFrost: t.adaptiveFrost * Math.min(q, 1.6) };
  if (clear) Object.assign(out, { tint: out.tint * 0.25, frost: out.frost * 0.2, adaptiveFrost: 0, adaptiveTint: out.adaptiveTint * 0.5 });
  return out;
}

let tintCache: { key: string; tint: Rgb } | null = null;

function pageTint(doc: Document, theme: keyof typeof THEME_TINTS): Rgb {
  const key = `${theme}|${doc.documentElement.getAttribute("style") ?? ""}`;
  if (tintCache?.key === key) return tintCache.tint;
  const base = doc.defaultView ? doc.defaultView.getComputedStyle(doc.documentElement).getPropertyValue("--base") : "";
  const tint = parse_tint(base) ?? THEME_TINTS[theme];
  tintCache = { key, tint };
  return tint;
}

const numberOr = (v: unknown, d: number) => (finite(v) ? v : d);

// The scene of one draw from the page's settings and the pointer.
export function build_glass_scene(prefs: Record<string, unknown>, mouse: { x: number; y: number } | null, doc: Document = document): GlassScene {
  const win = doc.defaultView;
  const media = (q: string) => !!win?.matchMedia?.(q).matches;
  const word = doc.documentElement.dataset.theme;
  const theme = word === "dark" || word === "light" || word === "claude" ? word : "claude";
  const tint = pageTint(doc, theme);
  const source = eventTokens ?? resolve_glass_tokens(prefs.liquidPreset, prefs.liquidTokens);
  const clear = prefs.liquidClear === true;
  const refraction = numberOr(prefs.liquidRefraction, 1);
  const frost = numberOr(prefs.liquidFrost, 0.65);
  return {
    tokens: {
      lightAngle: source.lightAngle,
      shell: scaled_tokens(source.shell, refraction, frost, clear),
      control: scaled_tokens(source.control, refraction, frost, clear),
    },
    ripple: source.ripple ?? RIPPLE_DEFAULTS,
    tint,
    lightText: light_text(tint),
    clear,
    mouse: media("(prefers-reduced-motion: reduce)") ? null : mouse,
    backdrop: false,
    solid: media("(prefers-reduced-transparency: reduce)") ? 0.85 : 0,
    contrast: media("(prefers-contrast: more)") || media("(forced-colors: active)"),
  };
}
