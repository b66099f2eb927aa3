// The weekly recap's arithmetic, all in local time: the week a date belongs
// to, the summary of the previous week from the recap history, the figures
// as the card and the picture write them, and whether the Monday check is due.
import { shortMonthDay } from "../../../engine/i18n";
import { agentName } from "../sessions";

// The agents' names are the session records' own.
export { agentName };

export interface Turn {
  agent: string;
  project: string;
  start: number; // seconds since 1970
  end: number;
  filesChanged: number;
  linesAdded: number;
  linesRemoved: number;
  commandsRun: number;
  questions: number;
}
export interface Decision {
  agent: string;
  date: number;
  decision: string;
}
export interface Prefs {
  enabled: boolean;
  hideProjects: boolean;
  lastShownWeek: string;
}
export interface History {
  turns: Turn[];
  decisions: Decision[];
  prefs: Partial<Prefs>;
}

export const DEFAULT_PREFS: Prefs = { enabled: true, hideProjects: false, lastShownWeek: "" };

export const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;
export type Weekday = (typeof WEEKDAYS)[number];

export interface Summary {
  weekStart: Date;
  weekEnd: Date;
  totalMinutes: number;
  sessionCount: number;
  filesChanged: number;
  linesAdded: number;
  linesRemoved: number;
  commandsRun: number;
  questions: number;
  permissionsAllowed: number;
  permissionsDenied: number;
  topAgent: string | null;
  topProject: string | null;
  busiestDay: Weekday | null;
  longestSessionMinutes: number;
}

/** Monday 00:00 of the date's week (Sunday belongs to the week before). */
export function mondayOf(date: Date): Date {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  return d;
}

/** Calendar days later at the same wall-clock time (a DST change keeps 00:00). */
export function addDays(date: Date, days: number): Date {
  const d = new Date(date.getTime());
  d.setDate(d.getDate() + days);
  return d;
}

/** The week that is summed up on the date: the one before the date's own. */
export function recapWeekStart(date: Date): Date {
  return addDays(mondayOf(date), -7);
}

export function weekKey(date: Date): string {
  const m = mondayOf(date);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${String(m.getFullYear()).padStart(4, "0")}-${two(m.getMonth() + 1)}-${two(m.getDate())}`;
}

// The item with most turns; on equal counts the one that sorts first.
function mostFrequent<T>(items: T[], before: (a: T, b: T) => number): T | null {
  const counts = new Map<T, number>();
  for (const item of items) counts.set(item, (counts.get(item) ?? 0) + 1);
  let best: T | null = null;
  let bestCount = 0;
  for (const [item, count] of counts) {
    if (count > bestCount || (count === bestCount && best !== null && before(item, best) < 0)) {
      best = item;
      bestCount = count;
    }
  }
  return best;
}

const compareText = (a: string, b: string) => a.localeCompare(b);
const mondayFirst = (d: number) => (d + 6) % 7;

export function summarize(history: History, weekStart: Date): Summary | null {
  const from = weekStart.getTime() / 1000;
  const until = addDays(weekStart, 7).getTime() / 1000;
  const inWeek = (t: number) => t >= from && t < until;
  const turns = history.turns.filter((t) => inWeek(t.start));
  if (turns.length === 0) return null;
  const decisions = history.decisions.filter((d) => inWeek(d.date));

  // The union of the turns' intervals: overlapping work counts once.
  let total = 0;
  let runStart = 0;
  let runEnd = -Infinity;
  for (const t of turns.filter((t) => t.end > t.start).sort((a, b) => a.start - b.start)) {
    if (t.start <= runEnd) {
      runEnd = Math.max(runEnd, t.end);
    } else {
      if (runEnd > runStart) total += runEnd - runStart;
      runStart = t.start;
      runEnd = t.end;
    }
  }
  if (runEnd > runStart) total += runEnd - runStart;

  const sum = (key: keyof Turn) => turns.reduce((n, t) => n + (t[key] as number), 0);
  const topAgent = mostFrequent(turns.map((t) => t.agent), compareText);
  const day = mostFrequent(
    turns.map((t) => new Date(t.start * 1000).getDay()),
    (a, b) => mondayFirst(a) - mondayFirst(b),
  );
  return {
    weekStart,
    weekEnd: new Date(addDays(weekStart, 7).getTime() - 1000),
    totalMinutes: Math.floor(total / 60),
    sessionCount: turns.length,
    filesChanged: sum("filesChanged"),
    linesAdded: sum("linesAdded"),
    linesRemoved: sum("linesRemoved"),
    commandsRun: sum("commandsRun"),
    questions: sum("questions"),
    permissionsAllowed: decisions.filter((d) => d.decision === "allow" || d.decision === "always").length,
    permissionsDenied: decisions.filter((d) => d.decision === "deny").length,
    topAgent: topAgent === null ? null : agentName(topAgent),
    topProject: mostFrequent(turns.map((t) => t.project).filter((p) => p !== ""), compareText),
    busiestDay: day === null ? null : WEEKDAYS[day],
    longestSessionMinutes: Math.floor(Math.max(...turns.map((t) => t.end - t.start)) / 60),
  };
}

/** "45m", "2h", "2h 5m". */
export function formatDuration(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** "9,999", "12.3k", "123k". */
export function formatCount(n: number): string {
  if (n < 10_000) return n.toLocaleString("en-US");
  if (n < 100_000) return `${(Math.floor(n / 100) / 10).toFixed(1)}k`;
  return `${Math.floor(n / 1000)}k`;
}

/** "Mar 2 – Mar 8" in English, the interface language's short month and day otherwise. */
export function formatWeekRange(summary: Pick<Summary, "weekStart" | "weekEnd">): string {
  const label = (d: Date) => shortMonthDay(d.getMonth(), d.getDate());
  return `${label(summary.weekStart)} – ${label(summary.weekEnd)}`;
}

/** Whether the date is a Monday at 08:00 or later. */
export function isMondayMorning(date: Date): boolean {
  return date.getDay() === 1 && date.getHours() >= 8;
}
