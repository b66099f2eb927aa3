// The Pomodoro's rules as pure functions of the time: the lengths read from
// the settings, the run and its steps, the history entries and the day count.
// Every step returns a new run; none reads the clock itself.

export type Phase = "focus" | "short" | "long";
export type Status = "running" | "paused" | "waiting" | "asking";

export interface Pref {
  focus: number;
  short: number;
  long: number;
  every: number;
}

export interface Run {
  phase: Phase;
  round: number;
  status: Status;
  endsAt: number;
  left: number;
  total: number;
  pausedAt?: number;
  extra?: number;
  intent?: string;
}

export interface Ended {
  phase: Phase;
  at: number;
  extra: boolean;
}

export interface Entry {
  at: number;
  min: number;
  extra?: true;
  intent?: string;
}

export interface DayCount {
  day: string;
  count: number;
}

export const DEFAULT_PREF: Readonly<Pref> = { focus: 25, short: 5, long: 15, every: 4 };
export const LIMITS: Readonly<Record<keyof Pref, readonly [number, number]>> = {
  focus: [1, 120],
  short: [1, 60],
  long: [1, 90],
  every: [2, 8],
};
export const MINUTE = 60_000;
export const EXTRA_MS = 10 * MINUTE;
export const HISTORY_DAYS = 90;
const DAY_MS = 86_400_000;
export const INTENT_MAX = 120;
const PHASES: readonly string[] = ["focus", "short", "long"];
const STATUSES: readonly string[] = ["running", "paused", "waiting", "asking"];

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A number, or a text holding one (the settings may carry "7"); anything else is absent.
function numberOf(v: unknown): number | null {
  if (finite(v)) return v;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function normalisePref(v: unknown): Pref {
  const o = isRec(v) ? v : {};
  const out = { ...DEFAULT_PREF };
  for (const key of Object.keys(LIMITS) as (keyof Pref)[]) {
    const n = numberOf(o[key]);
    if (n === null) continue;
    const [lo, hi] = LIMITS[key];
    out[key] = Math.min(hi, Math.max(lo, Math.round(n)));
  }
  return out;
}

export function phaseMs(pref: Pref, phase: Phase): number {
  return pref[phase] * MINUTE;
}

export function timeLeft(run: Run, now: number): number {
  return run.status === "running" ? Math.max(0, run.endsAt - now) : run.left;
}

export function progress(run: Run, now: number): number {
  if (run.total === 0) return 1;
  return Math.min(1, Math.max(0, 1 - timeLeft(run, now) / run.total));
}

function running(phase: Phase, round: number, length: number, now: number): Run {
  return { phase, round, status: "running", endsAt: now + length, left: length, total: length };
}

export function newRun(pref: Pref, now: number): Run {
  return running("focus", 1, phaseMs(pref, "focus"), now);
}

export function pause(run: Run, now: number): Run {
  if (run.status !== "running") return run;
  return { ...run, status: "paused", left: timeLeft(run, now), pausedAt: now };
}

export function resume(run: Run, now: number): Run {
  if (run.status === "running" || run.status === "asking") return run;
  const { pausedAt: _dropped, ...rest } = run;
  return { ...rest, status: "running", endsAt: now + run.left };
}

export function nextBreak(run: Run, pref: Pref): "short" | "long" {
  return run.round >= pref.every ? "long" : "short";
}

export function roundAfterBreak(run: Run): number {
  return run.phase === "long" ? 1 : run.round + 1;
}

export function takeBreak(run: Run, pref: Pref, now: number): Run {
  if (run.status !== "asking") return run;
  const kind = nextBreak(run, pref);
  return running(kind, run.round, phaseMs(pref, kind), now);
}

export function moreFocus(run: Run, now: number): Run {
  if (run.status !== "asking") return run;
  const { pausedAt: _dropped, ...rest } = run;
  return { ...rest, status: "running", endsAt: now + EXTRA_MS, left: EXTRA_MS, total: EXTRA_MS, extra: (run.extra ?? 0) + 1 };
}

export function skip(run: Run, pref: Pref, now: number): Run {
  if (run.phase === "focus" && run.status === "waiting") {
    const next = running("focus", run.round, phaseMs(pref, "focus"), now);
    return run.intent ? { ...next, intent: run.intent } : next;
  }
  if (run.phase === "focus") {
    const kind = nextBreak(run, pref);
    return running(kind, run.round, phaseMs(pref, kind), now);
  }
  return running("focus", roundAfterBreak(run), phaseMs(pref, "focus"), now);
}

function waitingFocus(round: number, pref: Pref): Run {
  const length = phaseMs(pref, "focus");
  return { phase: "focus", round, status: "waiting", endsAt: 0, left: length, total: length };
}

// Every phase that ended by `now`, in order. A focus never rolls into its break by itself.
export function advance(run: Run, pref: Pref, now: number): { run: Run; ended: Ended[] } {
  const ended: Ended[] = [];
  let r = run;
  // A break ends in a waiting focus and a focus in a question, so two turns are the most there can be.
  for (let turn = 0; turn < 4 && r.status === "running" && now >= r.endsAt; turn++) {
    ended.push({ phase: r.phase, at: r.endsAt, extra: (r.extra ?? 0) > 0 });
    if (r.phase === "focus") {
      const { pausedAt: _dropped, ...rest } = r;
      r = { ...rest, status: "asking", left: 0 };
    } else {
      r = waitingFocus(roundAfterBreak(r), pref);
    }
  }
  return { run: r, ended };
}

// New lengths reach a waiting run only: a phase under way keeps its own.
export function retime(run: Run, pref: Pref): Run {
  if (run.status !== "waiting") return run;
  const length = phaseMs(pref, run.phase);
  return { ...run, total: length, left: length, round: Math.min(run.round, pref.every) };
}

const two = (n: number) => String(n).padStart(2, "0");

export function timeText(ms: number): string {
  const s = Math.ceil(Math.max(0, ms) / 1000);
  const h = Math.floor(s / 3600);
  const tail = `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return h >= 1 ? `${h}:${tail}` : tail;
}

function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join("") : text;
}

// The intention as the user typed it: runs of blanks as one space, trimmed, at most 120 characters.
export function intentText(v: unknown): string {
  if (typeof v !== "string") return "";
  return cut(v.replace(/\s+/g, " ").trim(), INTENT_MAX);
}

export function withIntent(run: Run, intent: unknown): Run {
  if (run.phase !== "focus") return run;
  const text = intentText(intent);
  const { intent: _old, ...rest } = run;
  return text ? { ...rest, intent: text } : rest;
}

// ---- the stored run and day counter

export function readRun(v: unknown): Run | null {
  if (!isRec(v)) return null;
  if (!PHASES.includes(v.phase as string) || !STATUSES.includes(v.status as string)) return null;
  if (![v.round, v.endsAt, v.left, v.total].every(finite)) return null;
  return v as unknown as Run;
}

export function readDay(v: unknown): DayCount | null {
  if (!isRec(v) || typeof v.day !== "string" || typeof v.count !== "number") return null;
  return { day: v.day, count: v.count };
}

export function readStored(text: string | null): { run: Run | null; day: DayCount | null } {
  let v: unknown = null;
  try {
    v = text === null ? null : JSON.parse(text);
  } catch {
    v = null;
  }
  const o = isRec(v) ? v : {};
  return { run: readRun(o.run), day: readDay(o.day) };
}

// The local date "YYYY-MM-DD" of an instant.
export function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function todayCount(day: DayCount | null, now: number): number {
  return day !== null && day.day === dayKey(now) ? day.count : 0;
}

export function countFocus(day: DayCount | null, at: number): DayCount {
  const key = dayKey(at);
  return day !== null && day.day === key ? { day: key, count: day.count + 1 } : { day: key, count: 1 };
}

// ---- the history

export function keepRecent(list: readonly Entry[], now: number): Entry[] {
  const since = now - HISTORY_DAYS * DAY_MS;
  return list.filter((e) => e.at >= since).sort((a, b) => a.at - b.at);
}

// The stored list as the page trusts it: sound entries only, tidied, sorted, the last 90 days.
export function cleanHistory(v: unknown, now: number): Entry[] {
  if (!Array.isArray(v)) return [];
  const out: Entry[] = [];
  for (const e of v) {
    if (!isRec(e) || !finite(e.at) || !finite(e.min) || e.min <= 0) continue;
    const entry: Entry = { at: e.at, min: Math.round(e.min) };
    if (e.extra === true) entry.extra = true;
    const intent = typeof e.intent === "string" ? cut(e.intent.trim(), INTENT_MAX) : "";
    if (intent) entry.intent = intent;
    out.push(entry);
  }
  return keepRecent(out, now);
}

// Adds entries not already there (same end and same extra flag).
export function addEntries(list: readonly Entry[], added: readonly Entry[], now: number): Entry[] {
  const out = [...list];
  for (const e of added) {
    if (!out.some((o) => o.at === e.at && !!o.extra === !!e.extra)) out.push(e);
  }
  return keepRecent(out, now);
}

// The history entries and the new day count for the phases that ended in one advance of `run`.
export function recordEnded(run: Run, ended: readonly Ended[], pref: Pref, day: DayCount | null): { entries: Entry[]; day: DayCount | null } {
  const entries: Entry[] = [];
  let count = day;
  ended.forEach((e, i) => {
    if (e.phase !== "focus") return;
    if (!e.extra) count = countFocus(count, e.at);
    const first = i === 0 && run.phase === "focus";
    const entry: Entry = { at: e.at, min: e.extra ? EXTRA_MS / MINUTE : first ? Math.max(1, Math.round(run.total / MINUTE)) : pref.focus };
    if (e.extra) entry.extra = true;
    if (i === 0 && run.intent) entry.intent = run.intent;
    entries.push(entry);
  });
  return { entries, day: count };
}
