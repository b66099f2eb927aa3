// Themes and interface styles: marks and custom properties on the document
// root, and the active palette that the mascot drawing reads.
import { reducedMotion } from "./motion";

export type ThemeId = "claude" | "dark" | "light";
export type UiStyle = "neumorphism" | "glass" | "liquid";
export type GlassLevel = "light" | "medium" | "frosted";

export interface CustomTheme {
  name?: string;
  base?: string;
  ink?: string;
}

export const DEFAULT_CUSTOM_THEME = { name: "", base: "#E77550", ink: "#2A130B" } as const;
export const MIN_CONTRAST = 3;

export const BASE_SWATCHES = ["#E77550", "#F5B841", "#2BB673", "#14B8A6", "#3B82F6", "#6366F1", "#8B5CF6", "#EC4899", "#64748B", "#1E293B"] as const;
export const INK_SWATCHES = ["#2A130B", "#111827", "#1E3A8A", "#3B0764", "#FFFFFF", "#FFF6EE", "#F2F2F2"] as const;

export interface BodySet {
  top: string;
  bottom: string;
  armTop: string;
  armBottom: string;
  ink: string;
  sheen: number;
  inverted: boolean;
}

export interface Palette {
  base: string;
  raisedTop: string;
  raisedBottom: string;
  sunken: string;
  shadeDark: string;
  shadeLight: string;
  shadeDarkClear: string;
  shadeLightClear: string;
  ink: string;
  ink2: string;
  dim: string;
  cream: string;
  cream2: string;
  onCream: string;
  line: string;
  lineSoft: string;
  tint: string;
  particle: string;
  botShadow: string | null;
  bot: BodySet;
  headphones: { hi: string; lo: string };
  keyboard: { top: string; bottom: string; side: string; keyHi: string; keyLo: string; light: string; logo: string };
  phone: { top: string; bottom: string; camera: string; logo: string };
}

const LIGHT_BODY: BodySet = {
  top: "#EDEDEF",
  bottom: "#C4C5CA",
  armTop: "rgb(251,251,252)",
  armBottom: "rgb(231,233,236)",
  ink: "rgb(26,20,18)",
  sheen: 0.55,
  inverted: false,
};
const DARK_BODY: BodySet = {
  top: "#4A4D55",
  bottom: "#222429",
  armTop: "#52555E",
  armBottom: "#2D2F35",
  ink: "#F4F5F7",
  sheen: 0,
  inverted: true,
};
const SETS = {
  dark: {
    headphones: { hi: "#3B3E46", lo: "#0E0F12" },
    keyboard: { top: "#30333A", bottom: "#1E2025", side: "#0E0F12", keyHi: "#41444D", keyLo: "#25272D", light: "#E77550", logo: "#E77550" },
    phone: { top: "#3A4050", bottom: "#1A1D25", camera: "#3C4252", logo: "#E77550" },
  },
  light: {
    headphones: { hi: "#F2F2F4", lo: "#A9ACB3" },
    keyboard: { top: "#E4E5E8", bottom: "#C2C4C9", side: "#8E9097", keyHi: "#FFFFFF", keyLo: "#D9DBDF", light: "#FFFFFF", logo: "#E77550" },
    phone: { top: "#EDEEF1", bottom: "#B9BCC3", camera: "#9EA1A8", logo: "#E77550" },
  },
};

// An rgba() text with its alpha replaced.
function withAlpha(rgba: string, alpha: number): string {
  return rgba.replace(/,\s*[\d.]+\)$/, `, ${alpha})`);
}

function builtIn(
  colours: Omit<Palette, "shadeDarkClear" | "shadeLightClear" | "bot" | "headphones" | "keyboard" | "phone">,
  body: BodySet,
  sets: (typeof SETS)["dark"],
): Palette {
  return {
    ...colours,
    shadeDarkClear: withAlpha(colours.shadeDark, 0),
    shadeLightClear: withAlpha(colours.shadeLight, 0),
    bot: body,
    ...sets,
  };
}

export const PALETTES: Readonly<Record<ThemeId, Palette>> = {
  claude: builtIn(
    {
      base: "#E77550",
      raisedTop: "#F3875F",
      raisedBottom: "#D9653F",
      sunken: "#D8643E",
      shadeDark: "rgba(128, 42, 16, 0.7)",
      shadeLight: "rgba(255, 184, 150, 0.95)",
      ink: "#2A130B",
      ink2: "#3A1B10",
      dim: "#6A2D17",
      cream: "#FFF6EE",
      cream2: "#F3E4D6",
      onCream: "#2A130B",
      line: "rgba(42, 19, 11, 0.28)",
      lineSoft: "rgba(42, 19, 11, 0.16)",
      tint: "rgba(255, 255, 255, 0.22)",
      particle: "#FFF6EE",
      botShadow: null,
    },
    LIGHT_BODY,
    SETS.dark,
  ),
  dark: builtIn(
    {
      base: "#151515",
      raisedTop: "#1F1F1F",
      raisedBottom: "#0F0F0F",
      sunken: "#111111",
      shadeDark: "rgba(0, 0, 0, 0.8)",
      shadeLight: "rgba(255, 255, 255, 0.08)",
      ink: "#F2F2F2",
      ink2: "#E2E2E2",
      dim: "#A6A6A6",
      cream: "#F2F2F2",
      cream2: "#D6D6D6",
      onCream: "#151515",
      line: "rgba(255, 255, 255, 0.3)",
      lineSoft: "rgba(255, 255, 255, 0.14)",
      tint: "rgba(255, 255, 255, 0.08)",
      particle: "#F2F2F2",
      botShadow: null,
    },
    LIGHT_BODY,
    SETS.light,
  ),
  light: builtIn(
    {
      base: "#F2F3F5",
      raisedTop: "#FFFFFF",
      raisedBottom: "#E6E8EC",
      sunken: "#E9EBEE",
      shadeDark: "rgba(163, 170, 184, 0.65)",
      shadeLight: "rgba(255, 255, 255, 0.95)",
      ink: "#16171B",
      ink2: "#26282E",
      dim: "#555A63",
      cream: "#1E1F24",
      cream2: "#34363D",
      onCream: "#FFFFFF",
      line: "rgba(22, 23, 27, 0.28)",
      lineSoft: "rgba(22, 23, 27, 0.12)",
      tint: "rgba(22, 23, 27, 0.06)",
      particle: "#555A63",
      botShadow: "rgba(110, 120, 140, 0.4)",
    },
    DARK_BODY,
    SETS.dark,
  ),
};

function copyPalette(p: Palette): Palette {
  return {
    ...p,
    bot: { ...p.bot },
    headphones: { ...p.headphones },
    keyboard: { ...p.keyboard },
    phone: { ...p.phone },
  };
}

// One shared object, overwritten in place whenever a theme is applied.
export const activePalette: Palette = copyPalette(PALETTES.claude);

// colours

type Rgb = [number, number, number];

export function normalise_hex(text: unknown): string | null {
  if (typeof text !== "string") return null;
  let digits = text.trim();
  if (digits.startsWith("#")) digits = digits.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(digits)) digits = [...digits].map((c) => c + c).join("");
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return null;
  return `#${digits.toUpperCase()}`;
}

// Red, green and blue of a colour text; black when it does not normalise.
export function rgbOf(colour: unknown): Rgb {
  const hex = normalise_hex(colour);
  if (!hex) return [0, 0, 0];
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
}

export function relative_luminance(colour: unknown): number {
  const [r, g, b] = rgbOf(colour).map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast_ratio(a: unknown, b: unknown): number {
  const la = relative_luminance(a);
  const lb = relative_luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export type Tone = "dark" | "light" | "mid";

export function toneOf(base: unknown): Tone {
  const l = relative_luminance(base);
  return l < 0.06 ? "dark" : l > 0.75 ? "light" : "mid";
}

const W: Rgb = [255, 255, 255];
const K: Rgb = [0, 0, 0];
const S: Rgb = [60, 70, 90];

const mix = (a: Rgb, b: Rgb, t: number): Rgb => a.map((c, i) => c + (b[i] - c) * t) as Rgb;
const channel = (c: number) => Math.max(0, Math.min(255, Math.round(c)));
const hex = (c: Rgb) => `#${c.map((v) => channel(v).toString(16).padStart(2, "0").toUpperCase()).join("")}`;
const rgba = (c: Rgb, alpha: number) => `rgba(${c.map(channel).join(", ")}, ${alpha})`;

export function isDefaultCustomTheme(theme: CustomTheme | null | undefined): boolean {
  return normalise_hex(theme?.base) === DEFAULT_CUSTOM_THEME.base && normalise_hex(theme?.ink) === DEFAULT_CUSTOM_THEME.ink;
}

export interface DerivedPalette {
  tone: Tone;
  onDark: boolean;
  inkDarker: boolean;
  base: string;
  raisedTop: string;
  raisedBottom: string;
  raisedHoverTop: string;
  raisedHoverBottom: string;
  sunken: string;
  shadeDark: string;
  shadeLight: string;
  shadeLightSoft: string;
  pressDark: string;
  pressLight: string;
  plateShadow: string;
  rimLight: string;
  rimDark: string;
  cream: string;
  cream2: string;
  onCream: string;
  knob: string;
  ink: string;
  ink2: string;
  dim: string;
  dim2: string;
  dim3: string;
  dim4: string;
  dim5: string;
  cardFlat: string;
  line: string;
  lineSoft: string;
  lineMid: string;
  tint: string;
  tintHover: string;
  hairline: string;
  knobShadow: string;
}

export function derivedPalette(theme: CustomTheme): DerivedPalette {
  const B = rgbOf(theme.base);
  const I = rgbOf(theme.ink);
  const baseLum = relative_luminance(theme.base);
  const tone = toneOf(theme.base);
  const dark = tone === "dark";
  const light = tone === "light";
  const inkDarker = relative_luminance(theme.ink) < baseLum;
  const creamy = tone === "mid" && inkDarker;
  const pick = <T>(d: T, l: T, m: T) => (dark ? d : light ? l : m);
  const shadow = mix(B, K, 0.62);
  const cream = creamy ? hex(mix(W, B, 0.06)) : hex(I);
  const inkMix = (t: number) => hex(mix(I, B, t));
  return {
    tone,
    onDark: baseLum < 0.25,
    inkDarker,
    base: hex(B),
    raisedTop: hex(mix(B, W, dark ? 0.04 : 0.08)),
    raisedBottom: hex(mix(B, K, dark ? 0.3 : 0.06)),
    raisedHoverTop: hex(mix(B, W, dark ? 0.06 : 0.07)),
    raisedHoverBottom: hex(mix(B, K, dark ? 0.15 : 0.02)),
    sunken: hex(mix(B, K, dark ? 0.2 : 0.065)),
    shadeDark: pick(rgba(K, 0.8), rgba(mix(B, S, 0.45), 0.65), rgba(mix(B, K, 0.45), 0.7)),
    shadeLight: pick(rgba(W, 0.07), rgba(W, 0.95), rgba(mix(B, W, 0.45), 0.7)),
    shadeLightSoft: pick(rgba(W, 0.045), rgba(W, 0.7), rgba(mix(B, W, 0.45), 0.32)),
    pressDark: pick(rgba(K, 0.75), rgba(mix(B, S, 0.45), 0.55), rgba(mix(B, K, 0.45), 0.55)),
    pressLight: pick(rgba(W, 0.06), rgba(W, 0.9), rgba(mix(B, W, 0.45), 0.8)),
    plateShadow: dark
      ? "0 14px 30px rgba(0, 0, 0, 0.55), 0 3px 8px rgba(0, 0, 0, 0.4)"
      : `0 14px 30px ${rgba(shadow, 0.32)}, 0 3px 8px ${rgba(shadow, 0.22)}`,
    rimLight: dark ? rgba(W, 0.08) : rgba(mix(B, W, 0.5), 0.55),
    rimDark: dark ? rgba(K, 0.6) : rgba(mix(B, K, 0.4), 0.35),
    cream,
    cream2: creamy ? hex(mix(W, B, 0.16)) : hex(mix(I, dark ? K : B, 0.12)),
    onCream: creamy ? hex(I) : hex(B),
    knob: light ? "#FFFFFF" : cream,
    ink: hex(I),
    ink2: inkMix(0.1),
    dim: inkMix(0.3),
    dim2: inkMix(0.35),
    dim3: inkMix(0.42),
    dim4: inkMix(0.5),
    dim5: inkMix(0.58),
    cardFlat: hex(mix(B, K, dark ? 0.2 : 0.05)),
    line: rgba(I, 0.35),
    lineSoft: rgba(I, 0.2),
    lineMid: rgba(I, 0.3),
    tint: rgba(I, 0.1),
    tintHover: rgba(I, 0.08),
    hairline: rgba(I, 0.12),
    knobShadow: dark ? rgba(K, 0.6) : rgba(shadow, 0.4),
  };
}

function chevron(ink: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M2 3.5l3 3 3-3" fill="none" stroke="${ink}" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// The inline custom properties of a custom theme, in the order they are set.
export function customThemeProperties(theme: CustomTheme): [string, string][] {
  const d = derivedPalette(theme);
  const on = (dark: string, other: string) => (d.onDark ? dark : other);
  return [
    ["color-scheme", d.onDark ? "dark" : "light"],
    ["--base", d.base],
    ["--raised", `linear-gradient(145deg, ${d.raisedTop}, ${d.raisedBottom})`],
    ["--raised-hover", `linear-gradient(145deg, ${d.raisedHoverTop}, ${d.raisedHoverBottom})`],
    ["--sunken", d.sunken],
    ["--shade-dark", d.shadeDark],
    ["--shade-light", d.shadeLight],
    ["--shade-light-soft", d.shadeLightSoft],
    ["--press-dark", d.pressDark],
    ["--press-light", d.pressLight],
    ["--plate-shadow", d.plateShadow],
    ["--rim-light", d.rimLight],
    ["--rim-dark", d.rimDark],
    ["--cream", d.cream],
    ["--cream-2", d.cream2],
    ["--on-cream", d.onCream],
    ["--knob", d.knob],
    ["--knob-shadow", d.knobShadow],
    ["--accent", d.ink],
    ["--on-accent", d.inkDarker ? d.cream : d.base],
    ["--ink", d.ink],
    ["--ink-2", d.ink2],
    ["--dim", d.dim],
    ["--dim-2", d.dim2],
    ["--dim-3", d.dim3],
    ["--dim-4", d.dim4],
    ["--dim-5", d.dim5],
    ["--card", d.base],
    ["--card-flat", d.cardFlat],
    ["--tab-on", d.base],
    ["--hairline", d.hairline],
    ["--line", d.line],
    ["--line-soft", d.lineSoft],
    ["--line-mid", d.lineMid],
    ["--tint", d.tint],
    ["--tint-hover", d.tintHover],
    ["--tint-ink", d.tint],
    ["--link", d.ink],
    ["--time", d.dim2],
    ["--red", on("#ff6b6b", "#b3261e")],
    ["--red-text", on("#ff8d97", "#7f1410")],
    ["--green", on("#22c55e", "#1d7a46")],
    ["--green-2", on("#34d399", "#0f5c33")],
    ["--money-in", on("#ccff04", "#5c7300")],
    ["--money-out", "#d80009"],
    ["--chevron", chevron(d.ink)],
  ];
}

// The mascot's palette for a custom theme.
export function custom_palette(theme: CustomTheme): Palette {
  if (isDefaultCustomTheme(theme)) return copyPalette(PALETTES.claude);
  const d = derivedPalette(theme);
  const I = rgbOf(theme.ink);
  const bright = relative_luminance(theme.base) > 0.6;
  const sets = d.tone === "dark" ? SETS.light : SETS.dark;
  return copyPalette({
    base: d.base,
    raisedTop: d.raisedTop,
    raisedBottom: d.raisedBottom,
    sunken: d.sunken,
    shadeDark: d.shadeDark,
    shadeLight: d.shadeLight,
    shadeDarkClear: withAlpha(d.shadeDark, 0),
    shadeLightClear: withAlpha(d.shadeLight, 0),
    ink: d.ink,
    ink2: d.ink2,
    dim: d.dim2,
    cream: d.cream,
    cream2: d.cream2,
    onCream: d.onCream,
    line: rgba(I, 0.28),
    lineSoft: rgba(I, 0.14),
    tint: d.tint,
    particle: d.tone === "mid" && d.inkDarker ? d.cream : bright ? d.dim2 : d.ink,
    botShadow: bright ? "rgba(110, 120, 140, 0.4)" : null,
    bot: bright ? DARK_BODY : LIGHT_BODY,
    ...sets,
  });
}

export function themeIdOf(theme: unknown): ThemeId {
  return theme === "dark" || theme === "light" || theme === "claude" ? theme : "claude";
}

// The inline properties the last application set, per document.
const setProperties = new WeakMap<Document, string[]>();

export function apply_theme(theme: unknown, custom: CustomTheme | null | undefined, doc: Document = document): ThemeId {
  const id = themeIdOf(theme);
  const root = doc.documentElement;
  for (const name of setProperties.get(doc) ?? []) root.style.removeProperty(name);
  setProperties.delete(doc);
  let palette: Palette;
  if (id === "claude" && custom && !isDefaultCustomTheme(custom)) {
    const props = customThemeProperties(custom);
    for (const [name, value] of props) root.style.setProperty(name, value);
    setProperties.set(
      doc,
      props.map(([name]) => name),
    );
    palette = custom_palette(custom);
  } else {
    palette = copyPalette(PALETTES[id]);
  }
  Object.assign(activePalette, palette);
  root.dataset.theme = id;
  return id;
}

interface StyleMarks {
  mark: "neumorphism" | "glass";
  liquid: boolean;
}

// The style a document's view transition is still to write, per document. A
// call made before the transition's update runs compares against it and
// replaces it, so the last call wins.
const pendingStyle = new WeakMap<Document, StyleMarks>();

function writeStyleMarks(root: HTMLElement, marks: StyleMarks): void {
  root.dataset.style = marks.mark;
  if (marks.liquid) root.dataset.liquid = "on";
  else delete root.dataset.liquid;
}

export function apply_ui_style(style: unknown, level: unknown, lift: unknown, doc: Document = document): void {
  const chosen: UiStyle = style === "glass" || style === "liquid" || style === "neumorphism" ? style : "neumorphism";
  const wanted: StyleMarks = { mark: chosen === "liquid" ? "glass" : chosen, liquid: chosen === "liquid" };
  const root = doc.documentElement;
  root.dataset.glass = level === "light" || level === "medium" || level === "frosted" ? level : "medium";
  root.style.setProperty("--glass-lift", String(typeof lift === "number" && Number.isFinite(lift) ? Math.min(1, Math.max(0, lift)) : 0.5));
  const same = (m: { mark?: string; liquid: boolean }) => m.mark === wanted.mark && m.liquid === wanted.liquid;
  const shown = { mark: root.dataset.style, liquid: root.dataset.liquid === "on" };
  const pending = pendingStyle.get(doc);
  if (same(pending ?? shown)) return;
  if (pending && same(shown)) {
    // Back to the style still shown: the pending update has nothing to write.
    pendingStyle.delete(doc);
    return;
  }
  const win = doc.defaultView;
  const transition = (doc as Document & { startViewTransition?: (update: () => void) => unknown }).startViewTransition;
  if (root.dataset.style === undefined || typeof transition !== "function" || !win || reducedMotion(win)) {
    pendingStyle.delete(doc);
    writeStyleMarks(root, wanted);
    return;
  }
  // Native glass backdrops have to be confirmed again after the change.
  for (const el of doc.querySelectorAll("[data-blur]")) el.removeAttribute("data-blur");
  pendingStyle.set(doc, wanted);
  // The first update to run writes the latest style; an update that finds
  // nothing pending comes after one that did, or after a direct write.
  transition.call(doc, () => {
    const marks = pendingStyle.get(doc);
    pendingStyle.delete(doc);
    if (marks) writeStyleMarks(root, marks);
  });
}
