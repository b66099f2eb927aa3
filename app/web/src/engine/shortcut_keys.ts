// The global shortcut actions as the pages know them, and the texts of their
// keys: reading, writing and showing a binding, and telling what a key press
// means while the settings page records a new one.
import { translate as t } from "./i18n";

export interface ShortcutAction {
  id: string;
  defaultKeys: string;
  enabledByDefault: boolean;
  ported: boolean;
}

// The same rows as the native table, in its order.
export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
  { id: "toggleIsland", defaultKeys: "Ctrl+Alt+N", enabledByDefault: false, ported: true },
  { id: "openChat", defaultKeys: "Ctrl+Alt+Space", enabledByDefault: true, ported: true },
  { id: "goToAlert", defaultKeys: "Ctrl+Alt+A", enabledByDefault: true, ported: true },
  { id: "jumpToTerminal", defaultKeys: "Ctrl+Alt+T", enabledByDefault: true, ported: true },
  { id: "attachFrontWindow", defaultKeys: "Ctrl+Alt+F", enabledByDefault: true, ported: false },
  { id: "nextPill", defaultKeys: "Ctrl+Alt+Right", enabledByDefault: true, ported: true },
  { id: "prevPill", defaultKeys: "Ctrl+Alt+Left", enabledByDefault: true, ported: true },
  { id: "muteToggle", defaultKeys: "Ctrl+Alt+S", enabledByDefault: true, ported: true },
  { id: "desktopToggle", defaultKeys: "Ctrl+Alt+D", enabledByDefault: true, ported: false },
  { id: "voiceCommand", defaultKeys: "RightShift", enabledByDefault: true, ported: true },
  { id: "dictate", defaultKeys: "RightCtrl", enabledByDefault: true, ported: true },
  { id: "pcTask", defaultKeys: "Ctrl+Alt+O", enabledByDefault: true, ported: true },
];

// English descriptions, shown through the text catalogue.
export const SHORTCUT_LABELS: Readonly<Record<string, string>> = {
  toggleIsland: "Open or close the island",
  openChat: "Open the chat",
  goToAlert: "Go to the waiting permission or question",
  jumpToTerminal: "Open the terminal",
  attachFrontWindow: "Attach the front window to the chat",
  nextPill: "Next pill",
  prevPill: "Previous pill",
  muteToggle: "Mute or unmute Tovel",
  desktopToggle: "Send Tovel to the desktop",
  voiceCommand: "Say a command",
  dictate: "Dictate a prompt",
  pcTask: "Ask Tovel to do something on the PC",
};

// One modifier key held alone, by the names the settings store.
export const SOLO_KEY_NAMES = ["RightCtrl", "LeftCtrl", "RightShift", "LeftShift", "RightAlt", "LeftAlt"] as const;
export type SoloKey = (typeof SOLO_KEY_NAMES)[number];

export const SOLO_KEY_LABELS: Readonly<Record<SoloKey, string>> = {
  RightCtrl: "Right Ctrl",
  LeftCtrl: "Left Ctrl",
  RightShift: "Right Shift",
  LeftShift: "Left Shift",
  RightAlt: "Right Alt",
  LeftAlt: "Left Alt",
};

// Shown for information only: the keys of the open island.
export const IN_ISLAND_SHORTCUTS: readonly (readonly [string, string])[] = [
  ["Ctrl+→ / Ctrl+←", "Next or previous pill"],
  ["Ctrl+1 – Ctrl+9", "Go to pill 1 to 9"],
  ["Ctrl+Enter", "Send the message"],
  ["Ctrl+K", "Start a new chat"],
  ["Ctrl+,", "Open Settings"],
  ["Ctrl+P", "Keep the island open"],
  ["Esc", "Close the island"],
];

export interface ParsedShortcut {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  key: string;
}

export interface Binding {
  keys: string;
  enabled: boolean;
}

const PUNCTUATION: Readonly<Record<string, string>> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Minus: "-",
  Equal: "=",
};

const NAMED = ["Space", "Enter", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right"];

// Every canonical key name (Escape is a name too, though no binding may use it).
const CANONICAL: readonly string[] = [
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
  ...Array.from({ length: 24 }, (_, i) => `F${i + 1}`),
  ...NAMED,
  ...Object.keys(PUNCTUATION),
  "Escape",
];
const CANONICAL_BY_UPPER = new Map(CANONICAL.map((name) => [name.toUpperCase(), name]));

const ALIASES: Readonly<Record<string, string>> = {
  ARROWUP: "Up",
  ARROWDOWN: "Down",
  ARROWLEFT: "Left",
  ARROWRIGHT: "Right",
  RETURN: "Enter",
  ESC: "Escape",
  DEL: "Delete",
  " ": "Space",
  ...Object.fromEntries(Object.entries(PUNCTUATION).map(([name, ch]) => [ch, name])),
};

export function normalizeKeyName(token: string): string | null {
  const upper = token.toUpperCase();
  const alias = ALIASES[token] ?? ALIASES[upper];
  if (alias) return alias;
  if (/^KEY[A-Z]$/.test(upper)) return upper.slice(3);
  if (/^DIGIT[0-9]$/.test(upper)) return upper.slice(5);
  return CANONICAL_BY_UPPER.get(upper) ?? null;
}

const MODIFIERS: Readonly<Record<string, keyof Omit<ParsedShortcut, "key">>> = {
  CTRL: "ctrl",
  CONTROL: "ctrl",
  COMMANDORCONTROL: "ctrl",
  CMDORCTRL: "ctrl",
  ALT: "alt",
  OPTION: "alt",
  SHIFT: "shift",
  SUPER: "meta",
  META: "meta",
  WIN: "meta",
  CMD: "meta",
  COMMAND: "meta",
};

export function parseShortcut(text: string): ParsedShortcut | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const tokens = text.split("+").map((s) => s.trim());
  if (tokens.some((s) => s === "")) return null;
  const parsed: ParsedShortcut = { ctrl: false, alt: false, shift: false, meta: false, key: "" };
  for (let i = 0; i < tokens.length; i++) {
    const last = i === tokens.length - 1;
    const modifier = MODIFIERS[tokens[i].toUpperCase()];
    if (modifier) {
      if (last) return null;
      parsed[modifier] = true;
      continue;
    }
    if (!last) return null;
    const key = normalizeKeyName(tokens[i]);
    if (!key || key === "Escape") return null;
    parsed.key = key;
  }
  if (!parsed.key || !(parsed.ctrl || parsed.alt || parsed.meta)) return null;
  return parsed;
}

export function formatShortcut(p: ParsedShortcut): string {
  const parts: string[] = [];
  if (p.ctrl) parts.push("Ctrl");
  if (p.alt) parts.push("Alt");
  if (p.shift) parts.push("Shift");
  if (p.meta) parts.push("Super");
  parts.push(p.key);
  return parts.join("+");
}

function soloName(text: string): SoloKey | null {
  const trimmed = text.trim().toUpperCase();
  return SOLO_KEY_NAMES.find((name) => name.toUpperCase() === trimmed) ?? null;
}

export function canonicalShortcut(text: string): string | null {
  if (typeof text !== "string") return null;
  const solo = soloName(text);
  if (solo) return solo;
  const parsed = parseShortcut(text);
  return parsed ? formatShortcut(parsed) : null;
}

const ARROWS: Readonly<Record<string, string>> = { Up: "↑", Down: "↓", Left: "←", Right: "→" };

export function displayShortcut(text: string): string {
  const value = typeof text === "string" ? text : "";
  const solo = soloName(value);
  if (solo) return t(SOLO_KEY_LABELS[solo]);
  const p = parseShortcut(value);
  if (!p) return value.trim() === "" ? "—" : value;
  const parts: string[] = [];
  if (p.ctrl) parts.push("Ctrl");
  if (p.alt) parts.push("Alt");
  if (p.shift) parts.push("Shift");
  if (p.meta) parts.push("Win");
  parts.push(ARROWS[p.key] ?? PUNCTUATION[p.key] ?? p.key);
  return parts.join("+");
}

export function bindingFor(action: ShortcutAction, map: unknown): Binding {
  const entry = map && typeof map === "object" ? (map as Record<string, unknown>)[action.id] : undefined;
  if (entry && typeof entry === "object") {
    const e = entry as { keys?: unknown; enabled?: unknown };
    return { keys: typeof e.keys === "string" ? e.keys : "", enabled: e.enabled !== false };
  }
  return { keys: action.defaultKeys, enabled: action.enabledByDefault };
}

// The actions whose keys another enabled action also uses.
export function duplicateActions(map: unknown): Set<string> {
  const holders = new Map<string, string>();
  const out = new Set<string>();
  for (const action of SHORTCUT_ACTIONS) {
    if (!action.ported) continue;
    const b = bindingFor(action, map);
    if (!b.enabled || b.keys.trim() === "") continue;
    const canonical = canonicalShortcut(b.keys);
    if (!canonical) continue;
    const first = holders.get(canonical);
    if (first) {
      out.add(first);
      out.add(action.id);
    } else holders.set(canonical, action.id);
  }
  return out;
}

// What a key event of a recording says. The fields used are those of a
// KeyboardEvent, so tests may hand plain objects.
export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type KeyDownResult =
  | { kind: "pending" }
  | { kind: "cancel" }
  | { kind: "clear" }
  | { kind: "unsupported" }
  | { kind: "needsModifier" }
  | { kind: "typesCharacter"; keys: string; char: string }
  | { kind: "keys"; keys: string };

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "AltGraph", "OS", "Super", "Hyper"]);

export const isModifierKey = (key: string) => MODIFIER_KEYS.has(key);

const CODE_NAMES: Readonly<Record<string, string>> = {
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  NumpadEnter: "Enter",
  ...Object.fromEntries([...NAMED.filter((n) => !["Up", "Down", "Left", "Right"].includes(n)), ...Object.keys(PUNCTUATION)].map((n) => [n, n])),
};

// The canonical name of the pressed key, from its character or its code.
export function keyNameOf(e: Pick<KeyLike, "key" | "code">): string | null {
  if (/^[A-Za-z]$/.test(e.key)) return e.key.toUpperCase();
  const code = e.code ?? "";
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return CODE_NAMES[code] ?? null;
}

const flags = (e: KeyLike, key: string): ParsedShortcut => ({ ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, meta: e.metaKey, key });

export function classifyKeyDown(e: KeyLike): KeyDownResult {
  if (isModifierKey(e.key)) return { kind: "pending" };
  const anyFlag = e.ctrlKey || e.altKey || e.shiftKey || e.metaKey;
  if (!anyFlag && e.key === "Escape") return { kind: "cancel" };
  if (!anyFlag && (e.key === "Backspace" || e.key === "Delete")) return { kind: "clear" };
  const name = keyNameOf(e);
  if (!name) return { kind: "unsupported" };
  if (!(e.ctrlKey || e.altKey || e.metaKey)) return { kind: "needsModifier" };
  const keys = formatShortcut(flags(e, name));
  if (e.ctrlKey && e.altKey && !e.metaKey) {
    if (e.key === "Dead") return { kind: "typesCharacter", keys, char: "´" };
    if ([...e.key].length === 1 && !/^[A-Za-z0-9 ]$/.test(e.key)) return { kind: "typesCharacter", keys, char: e.key };
  }
  return { kind: "keys", keys };
}

// A key-up whose key-down never came: another program took the combination.
export function classifyKeyUp(e: KeyLike, seen: boolean): { kind: "taken"; keys: string } | null {
  if (seen || isModifierKey(e.key) || !(e.ctrlKey || e.altKey || e.metaKey)) return null;
  const name = keyNameOf(e);
  return name ? { kind: "taken", keys: formatShortcut(flags(e, name)) } : null;
}

const SOLO_CODES: Readonly<Record<string, SoloKey>> = {
  ControlRight: "RightCtrl",
  ControlLeft: "LeftCtrl",
  ShiftRight: "RightShift",
  ShiftLeft: "LeftShift",
  AltRight: "RightAlt",
  AltLeft: "LeftAlt",
};

export function soloFromCodes(codes: Iterable<string>): SoloKey | null {
  const set = new Set(codes);
  // AltGr adds a left Ctrl of its own.
  if (set.has("AltRight")) set.delete("ControlLeft");
  if (set.size !== 1) return null;
  const [only] = set;
  return SOLO_CODES[only] ?? null;
}
