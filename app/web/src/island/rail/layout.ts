// Which rail buttons stand on which side, from the user's three lists.

export const RAIL_IDS = ["home", "mail", "whatsapp", "calendar", "finance", "pomodoro", "reminders", "notes", "chat", "news", "claude", "settings"] as const;
export type RailId = (typeof RAIL_IDS)[number];

const DEFAULT_LEFT: readonly RailId[] = ["home", "mail", "whatsapp", "calendar", "finance", "notes"];
const DEFAULT_RIGHT: readonly RailId[] = ["reminders", "pomodoro", "news", "chat", "claude", "settings"];
const SIDE_MAX = 7;

export interface RailLayout {
  left: RailId[];
  right: RailId[];
  hidden: RailId[];
}

const known = new Set<string>(RAIL_IDS);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const defaultSide = (id: RailId): "left" | "right" => (DEFAULT_LEFT.includes(id) ? "left" : "right");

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
    if (to.length < SIDE_MAX) place(to, id);
    else hidden.push(id);
  }
}

export function railLayout(railLeft: unknown, railRight: unknown, railHidden: unknown): RailLayout {
  const lists = [list(railLeft), list(railRight), list(railHidden)];
  if (lists.every((l) => l.length === 0)) return { left: [...DEFAULT_LEFT], right: [...DEFAULT_RIGHT], hidden: [] };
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
  for (const id of RAIL_IDS) {
    if (seen.has(id)) continue;
    place(defaultSide(id) === "left" ? left : right, id);
  }
  overflow(left, right, hidden);
  overflow(right, left, hidden);
  return { left, right, hidden };
}

// The buttons the island shows: news and WhatsApp only while their features are on.
export function shownLayout(layout: RailLayout, settings: Record<string, unknown>): { left: RailId[]; right: RailId[] } {
  const off = (id: RailId) => (id === "news" && settings.newsOn === false) || (id === "whatsapp" && settings.whatsapp !== true);
  return { left: layout.left.filter((id) => !off(id)), right: layout.right.filter((id) => !off(id)) };
}
