// The island's layout table: window sizes per mode and view, where the mascot
// sits and how big it is, where the island docks and how its corners round.
// All lengths are CSS pixels.

export type IslandMode = "hidden" | "compact" | "expanded";
export type DockEdge = "top" | "bottom" | "left" | "right";
export type AgentMode = "pills" | "column" | "none";

export interface ViewRow {
  height: number;
  botX: number;
  botY: number | null;
  botDiameter: number;
  agentMode: AgentMode;
}

const row = (height: number, botX: number, botY: number | null, botDiameter: number, agentMode: AgentMode): ViewRow => ({
  height,
  botX,
  botY,
  botDiameter,
  agentMode,
});

export const VIEW_LAYOUT: Readonly<Record<string, ViewRow>> = {
  overview: row(224, 68, null, 58, "pills"),
  claude: row(358, 66, null, 62, "none"),
  empty: row(224, 70, null, 62, "none"),
  approval: row(358, 66, null, 62, "column"),
  question: row(224, 62, null, 56, "column"),
  error: row(358, 66, null, 62, "column"),
  finished: row(358, 66, null, 62, "column"),
  update: row(224, 62, null, 76, "none"),
  finask: row(224, 62, null, 58, "none"),
  reminder: row(320, 112, null, 96, "none"),
  reminders: row(358, 66, null, 60, "none"),
  upload: row(224, 140, 111, 62, "column"),
  uploading: row(224, 46, 110, 20, "none"),
  choose: row(224, 60, 108, 52, "column"),
  mail: row(320, 69, 159, 52, "column"),
  inbox: row(320, 69, 86, 52, "column"),
  voice: row(224, 70, null, 62, "none"),
  dictation: row(320, 70, null, 62, "none"),
  calendar: row(320, 69, 86, 52, "column"),
  daily: row(358, 66, null, 60, "none"),
  notes: row(320, 69, 86, 52, "column"),
  news: row(320, 69, 86, 52, "column"),
  whatsapp: row(400, 69, 166, 52, "column"),
  wamsg: row(224, 62, null, 56, "none"),
  back: row(224, 62, null, 56, "none"),
  lock: row(224, 420, 104, 84, "none"),
  pc: row(224, 70, null, 62, "none"),
  finance: row(320, 69, 86, 52, "column"),
  pomodoro: row(224, 77, null, 58, "none"),
  prompt: row(224, 52, null, 44, "column"),
  searching: row(224, 52, null, 44, "column"),
  result: row(224, 52, null, 44, "column"),
  note: row(224, 60, null, 50, "column"),
  settings: row(224, 54, null, 46, "none"),
  ask: row(358, 66, null, 62, "column"),
  recap: row(212, 62, null, 58, "column"),
  plan: row(224, 62, null, 50, "column"),
  greeting: row(150, 320, 90, 0, "none"),
};

// A view outside the table lays out like the overview.
export function viewRow(view: string): ViewRow {
  return Object.hasOwn(VIEW_LAYOUT, view) ? VIEW_LAYOUT[view] : VIEW_LAYOUT.overview;
}

export const SIZES = {
  compact: { w: 64, h: 52, bot: { cx: 32, cy: 26, diameter: 30 } },
  othersExtra: 44,
  stage: { w: 136, h: 88, bot: { cx: 68, cy: 42, diameter: 58 } },
  hiddenBot: { cx: 32, cy: 26, diameter: 6 },
  expanded: { w: 932, minH: 400, content: 640, rail: 46 },
  greeting: { w: 640, h: 150 },
  dockMargin: 16,
  radiusSmall: 16,
  radiusExpanded: 22,
  floating: { w: 60, h: 60, radius: 30, botDiameter: 34 },
  chatHeight: 380,
  updateNotesHeight: 320,
  mailReaderMaxHeight: 498,
} as const;

// Where the mascot sits in the WhatsApp pane, from the content's right edge.
export const WHATSAPP_BOT_SPOTS = {
  chatList: { right: 96, cy: 40, diameter: 28 },
  emptyPane: { right: 317, cy: 165, diameter: 60 },
} as const;

// The mascot canvas for a diameter d, with its side and particle overhangs.
export function botCanvas(d: number): { w: number; h: number; drawW: number; drawH: number } {
  const body = d / 0.6;
  return { w: body + 88, h: body + 80, drawW: body + 88, drawH: body + 40 };
}

// Rail rows per side: 5 by default, at most 7.
const RAIL_MAX_ROWS = 7;
let railRows = 5;

export function railHeight(n: number = railRows): number {
  if (n < 1) return 0;
  return Math.ceil(26 + 28 * n + ((224 - 26 - 5 * 28) / 4) * (n - 1));
}

export function getRailRows(): number {
  return railRows;
}

// Stores the row count; tells whether it changed.
export function setRailRows(n: number): boolean {
  const next = Math.max(0, Math.min(RAIL_MAX_ROWS, Math.floor(Number.isFinite(n) ? n : 5)));
  if (next === railRows) return false;
  railRows = next;
  return true;
}

const isSide = (edge: string) => edge === "left" || edge === "right";

export function islandSize(mode: IslandMode, view: string, edge: DockEdge = "top", hasOthers = false, stage = false): { w: number; h: number } {
  if (mode === "hidden") return isSide(edge) ? { w: 0, h: 52 } : { w: 64, h: 0 };
  if (mode === "compact") {
    if (stage) return { w: SIZES.stage.w, h: SIZES.stage.h };
    return { w: SIZES.compact.w + (hasOthers ? SIZES.othersExtra : 0), h: SIZES.compact.h };
  }
  if (view === "greeting") return { ...SIZES.greeting };
  return { w: SIZES.expanded.w, h: Math.max(SIZES.expanded.minH, railHeight()) };
}

export interface BotPlacement {
  cx: number;
  cy: number;
  diameter: number;
  opacity: number;
}

export function botPlacement(
  mode: IslandMode,
  view: string,
  height: number,
  uploadProgress = 0,
  stage = false,
  resting = false,
  restX = 236,
  finishedX?: number | null,
  reminderX?: number | null,
  updateX?: number | null,
  noticeX?: number | null,
): BotPlacement {
  if (mode === "hidden") return { ...SIZES.hiddenBot, opacity: 0 };
  if (mode === "compact") return { ...(stage ? SIZES.stage.bot : SIZES.compact.bot), opacity: 1 };
  const r = viewRow(view);
  if (view === "uploading") return { cx: 36 + 526 * uploadProgress, cy: r.botY ?? 103, diameter: r.botDiameter, opacity: 1 };
  if (r.botY !== null) return { cx: r.botX, cy: r.botY, diameter: r.botDiameter, opacity: 1 };
  const cy = (8 + height) / 2;
  if (resting && view === "overview") return { cx: restX, cy, diameter: 76, opacity: 1 };
  const given: Record<string, number | null | undefined> = { finished: finishedX, reminder: reminderX, update: updateX, wamsg: noticeX };
  const x = given[view];
  return { cx: typeof x === "number" ? x : r.botX, cy, diameter: r.botDiameter, opacity: 1 };
}

// The island's top-left on its screen: its centre at pos along the edge, kept
// 16 px from both ends, or centred when it is too long for that.
export function dockPosition(edge: DockEdge, pos: number, w: number, h: number, screenW: number, screenH: number): { x: number; y: number } {
  const along = (length: number, size: number) => {
    const m = SIZES.dockMargin;
    if (size > length - 2 * m) return (length - size) / 2;
    const centre = (Number.isFinite(pos) ? pos : 0.5) * length;
    return Math.min(length - size - m, Math.max(m, centre - size / 2));
  };
  switch (edge) {
    case "bottom":
      return { x: along(screenW, w), y: screenH - h };
    case "left":
      return { x: 0, y: along(screenH, h) };
    case "right":
      return { x: screenW - w, y: along(screenH, h) };
    default:
      return { x: along(screenW, w), y: 0 };
  }
}

// Corners top-left, top-right, bottom-right, bottom-left; on the docked side they are given by `docked`.
function radii(edge: DockEdge, docked: number, free: number): string {
  const corners =
    edge === "bottom"
      ? [free, free, docked, docked]
      : edge === "left"
        ? [docked, free, free, docked]
        : edge === "right"
          ? [free, docked, docked, free]
          : [docked, docked, free, free];
  return corners.map((c) => `${c}px`).join(" ");
}

export function edgeRadii(edge: DockEdge, r: number): string {
  return radii(edge, 0, r);
}

// While floating off its edge the island rounds into a pill.
export function floatRadii(edge: DockEdge, r: number, k: number, w: number, h: number): string {
  if (k <= 0.001) return edgeRadii(edge, r);
  const m = Math.min(w, h) / 2;
  return radii(edge, m * k, r + (m - r) * k);
}

export function centerGroup(total: number, textWidth: number, botDiameter: number, gap = 20): { bot: number; text: number } {
  const n = Math.max(0, (total - (botDiameter + gap + textWidth)) / 2);
  return { bot: 10 + n + botDiameter / 2, text: n + botDiameter + gap };
}

export const REMEMBERED_TABS: readonly string[] = [
  "overview",
  "empty",
  "prompt",
  "inbox",
  "calendar",
  "finance",
  "pomodoro",
  "reminders",
  "notes",
  "news",
  "whatsapp",
  "claude",
  "daily",
];

export function tabOf(view: string, fallback: string | null): string | null {
  return REMEMBERED_TABS.includes(view) ? view : fallback;
}

export function lastTabFor(view: string, last: string | null): string | null {
  const home = (v: string | null) => v === "overview" || v === "empty";
  if (home(view) && last !== null && !home(last) && REMEMBERED_TABS.includes(last)) return last;
  return tabOf(view, last);
}

export const POMODORO_COLORS = { focus: "#EF4B3C", short: "#34C77B", long: "#3B9EF5" } as const;

const WASHES: Record<string, string> = {
  red: "rgba(244, 80, 94, 0.55)",
  green: "rgba(52, 211, 153, 0.5)",
  pink: "rgba(244, 114, 182, 0.55)",
  amber: "rgba(245, 165, 36, 0.42)",
  cyan: "rgba(34, 211, 238, 0.38)",
  indigo: "rgba(99, 102, 241, 0.5)",
  soft: "rgba(255, 255, 255, 0.08)",
};

export function cardWash(tone: string): string {
  return Object.hasOwn(WASHES, tone) ? WASHES[tone] : "transparent";
}

export const IslandLayout = {
  islandSize,
  botPlacement,
  dockPosition,
  edgeRadii,
  floatRadii,
  centerGroup,
  tabOf,
  lastTabFor,
  setRailRows,
  getRailRows,
  railHeight,
  viewRow,
  botCanvas,
  cardWash,
};
