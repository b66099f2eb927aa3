// Which of the island's rail buttons stand on which side: read from the three
// settings lists, written back to them, and moved by the settings page's editor.

export const RAIL_IDS = ["home", "mail", "whatsapp", "calendar", "finance", "pomodoro", "reminders", "notes", "chat", "news", "claude", "settings"] as const;
export type RailId = (typeof RAIL_IDS)[number];
export type RailList = "left" | "right" | "hidden";
export const RAIL_LISTS: readonly RailList[] = ["left", "right", "hidden"];

export const DEFAULT_LEFT: readonly RailId[] = ["home", "mail", "whatsapp", "calendar", "finance", "notes"];
export const DEFAULT_RIGHT: readonly RailId[] = ["reminders", "pomodoro", "news", "chat", "claude", "settings"];
export const SIDE_MAX = 7;

// The buttons' names, as the island's tooltips and the settings' rail editor show them.
export const RAIL_NAMES: Readonly<Record<RailId, string>> = {
  home: "Overview",
  mail: "Email",
  whatsapp: "WhatsApp",
  calendar: "Calendar",
  finance: "Finances",
  pomodoro: "Pomodoro",
  reminders: "Reminders",
  notes: "Notes",
  chat: "Ask",
  news: "News",
  claude: "Workshop",
  settings: "Settings",
};

export interface RailLayout {
  left: RailId[];
  right: RailId[];
  hidden: RailId[];
}

const known = new Set<string>(RAIL_IDS);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const defaultSide = (id: RailId): "left" | "right" => (DEFAULT_LEFT.includes(id) ? "left" : "right");

export const defaultRail = (): RailLayout => ({ left: [...DEFAULT_LEFT], right: [...DEFAULT_RIGHT], hidden: [] });

// Before `settings` when it stands on that side, so it stays the last button.
function place(side: RailId[], id: RailId): void {
  const at = side.indexOf("settings");
  if (at >= 0) side.splice(at, 0, id);
  else side.push(id);
}

// Buttons beyond the side's limit move to the other side while it has room, else to hidden.
function overflow(from: RailId[], to: RailId[], hidden: RailId[]): void {
  while (from.length > SIDE_MAX) {
    let at = from.length - 1;
    while (at >= 0 && from[at] === "settings") at--;
    if (at < 0) return;
    const [id] = from.splice(at, 1);
    if (to.length < SIDE_MAX) to.push(id);
    else hidden.push(id);
  }
}

export function readRail(railLeft: unknown, railRight: unknown, railHidden: unknown): RailLayout {
  const lists = [list(railLeft), list(railRight), list(railHidden)];
  if (lists.every((l) => l.length === 0)) return defaultRail();
  const seen = new Set<string>();
  const [left, right, hidden] = lists.map((l) => {
    const out: RailId[] = [];
    for (const id of l) {
      if (typeof id !== "string" || !known.has(id) || seen.has(id)) continue;
      seen.add(id);
      out.push(id as RailId);
    }
    return out;
  });
  const settingsAt = hidden.indexOf("settings");
  if (settingsAt >= 0) {
    hidden.splice(settingsAt, 1);
    (defaultSide("settings") === "left" ? left : right).push("settings");
  }
  for (const id of RAIL_IDS) if (!seen.has(id)) place(defaultSide(id) === "left" ? left : right, id);
  overflow(left, right, hidden);
  overflow(right, left, hidden);
  return { left, right, hidden };
}

const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// The three settings lists: all empty for the default layout.
export function writeRail(layout: RailLayout): { railLeft: RailId[]; railRight: RailId[]; railHidden: RailId[] } {
  if (same(layout.left, DEFAULT_LEFT) && same(layout.right, DEFAULT_RIGHT) && layout.hidden.length === 0)
    return { railLeft: [], railRight: [], railHidden: [] };
  return { railLeft: [...layout.left], railRight: [...layout.right], railHidden: [...layout.hidden] };
}

export type MoveRefusal = "settingsHidden" | "sideFull";

export function listOf(layout: RailLayout, id: RailId): RailList | null {
  return RAIL_LISTS.find((l) => layout[l].includes(id)) ?? null;
}

// Why a move of `id` into `to` would be refused, if it would.
export function refusal(layout: RailLayout, id: RailId, to: RailList): MoveRefusal | null {
  if (to === "hidden" && id === "settings") return "settingsHidden";
  if (to !== "hidden" && listOf(layout, id) !== to && layout[to].length >= SIDE_MAX) return "sideFull";
  return null;
}

// A new layout with `id` at `index` of `to`, or the refusal.
export function moveRail(layout: RailLayout, id: RailId, to: RailList, index: number): RailLayout | MoveRefusal {
  const refused = refusal(layout, id, to);
  if (refused) return refused;
  const next: RailLayout = { left: [...layout.left], right: [...layout.right], hidden: [...layout.hidden] };
  const from = listOf(next, id);
  let at = Math.trunc(Number.isFinite(index) ? index : next[to].length);
  if (from) {
    const was = next[from].indexOf(id);
    next[from].splice(was, 1);
    if (from === to && was < at) at--;
  }
  at = Math.max(0, Math.min(at, next[to].length));
  next[to].splice(at, 0, id);
  return next;
}
