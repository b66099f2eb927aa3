// The water nudge's plan and day as pure functions of `now`: the interval and
// window, the next nudge, the cups, the glasses of the day and the cheer.
import { startOfDay } from "./list";

export const WATER_KEY = "tovel-water";
export const WATER_EVERY = [15, 20, 30, 45, 60, 90, 120] as const;
export const WATER_GOALS = [0, ...Array.from({ length: 13 }, (_, i) => 1000 + 250 * i)];
export const CUP_MIN = 50;
export const CUP_MAX = 2000;
export const MAX_CUPS = 6;
export const LATER_MS = 10 * 60_000;
export const BUSY_RETRY_MS = 2 * 60_000;
export const CHEER_MS = 2600;
const TIMER_MIN_MS = 500;
const TIMER_MAX_MS = 5 * 60_000;

export interface WaterDay {
  day: string;
  count: number;
  last: number | null;
  drinks: number[];
  cheered?: boolean;
}

export interface WaterPlan {
  every: number;
  // Minutes after midnight; `to` may be 1440.
  from: number;
  to: number;
}

export function dayKey(now: number): string {
  const d = new Date(now);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function clockMinutes(v: unknown): number | null {
  const m = typeof v === "string" ? /^(\d{2}):(\d{2})$/.exec(v) : null;
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? h * 60 + min : null;
}

export function waterPlan(s: Record<string, unknown>): WaterPlan {
  const every = typeof s.waterEvery === "number" && Number.isFinite(s.waterEvery) ? Math.max(1, Math.round(s.waterEvery)) : 30;
  const from = clockMinutes(s.waterFrom) ?? 8 * 60;
  let to = clockMinutes(s.waterTo) ?? 22 * 60;
  if (to <= from) to = 24 * 60;
  return { every, from, to };
}

// Whole millilitres from 50 to 2000, no repeats, at most six; nothing valid reads as [250].
export function validCups(v: unknown): number[] {
  if (!Array.isArray(v)) return [250];
  const out: number[] = [];
  for (const c of v) {
    if (out.length === MAX_CUPS) break;
    if (typeof c === "number" && Number.isInteger(c) && c >= CUP_MIN && c <= CUP_MAX && !out.includes(c)) out.push(c);
  }
  return out.length > 0 ? out : [250];
}

export function cupInUse(s: Record<string, unknown>): number {
  const cups = validCups(s.waterCups);
  return typeof s.waterCup === "number" && cups.includes(s.waterCup) ? s.waterCup : cups[0];
}

export function waterGoal(s: Record<string, unknown>): number {
  return typeof s.waterGoal === "number" && Number.isFinite(s.waterGoal) && s.waterGoal > 0 ? s.waterGoal : 0;
}

export type CupError = "range" | "repeat" | "full";

// A cup typed in the settings: added, or replacing the one at `replacing`.
export function saveCup(cups: readonly number[], typed: string, replacing: number | null): { cups: number[]; cup: number } | CupError {
  const ml = /^\d{1,7}$/.test(typed.trim()) ? Number(typed.trim()) : NaN;
  if (!(ml >= CUP_MIN && ml <= CUP_MAX)) return "range";
  if (cups.some((c, i) => c === ml && i !== replacing)) return "repeat";
  if (replacing === null && cups.length >= MAX_CUPS) return "full";
  const next = [...cups];
  if (replacing === null) next.push(ml);
  else next[replacing] = ml;
  return { cups: next, cup: ml };
}

// The stored day; a value without a text day and a finite count is nothing; a past day restarts.
export function readDay(text: string | null, now: number): WaterDay | null {
  let v: unknown;
  try {
    v = text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.day !== "string" || typeof o.count !== "number" || !Number.isFinite(o.count)) return null;
  const last = typeof o.last === "number" && Number.isFinite(o.last) ? o.last : null;
  const today = dayKey(now);
  if (o.day !== today) return { day: today, count: 0, last, drinks: [] };
  const drinks = Array.isArray(o.drinks) ? o.drinks.filter((d): d is number => typeof d === "number") : [];
  return { day: today, count: Math.max(0, Math.floor(o.count)), last, drinks, ...(o.cheered === true ? { cheered: true } : {}) };
}

export function freshDay(now: number, from: WaterDay | null): WaterDay {
  const today = dayKey(now);
  if (from && from.day === today) return from;
  return { day: today, count: 0, last: from?.last ?? null, drinks: [] };
}

// Today's millilitres: the sized glasses, and the cup in use for those counted without a size.
export function totalMl(day: WaterDay, cup: number): number {
  const sized = day.drinks.filter((d) => Number.isFinite(d) && d > 0);
  const sum = sized.reduce((a, b) => a + b, 0);
  return sum + Math.max(0, day.count - day.drinks.length) * cup;
}

export function nextNudge(plan: WaterPlan, day: WaterDay | null, now: number): number {
  const midnight = startOfDay(now);
  const last = day?.last ?? null;
  // A glass or nudge of an earlier day counts from midnight, so the new day starts at the window's start
  // rather than one interval after every look.
  const base = last === null ? now : last >= midnight && last < startOfDay(now, 1) ? last : last < midnight ? midnight : now;
  const next = base + plan.every * 60_000;
  const start = midnight + plan.from * 60_000;
  const end = midnight + plan.to * 60_000;
  if (next < start) return start;
  if (next > end) return startOfDay(now, 1) + plan.from * 60_000;
  return next;
}

export function timerDelay(next: number, now: number): number {
  return Math.min(Math.max(next - now, TIMER_MIN_MS), TIMER_MAX_MS);
}

// "Done": one glass of the cup in use; `cheer` when it reaches the goal for the first time today.
export function drink(day: WaterDay, cup: number, goal: number, now: number): { day: WaterDay; cheer: boolean } {
  const next: WaterDay = { ...day, count: day.count + 1, drinks: [...day.drinks, cup], last: now };
  const cheer = goal > 0 && !day.cheered && totalMl(next, cup) >= goal;
  if (cheer) next.cheered = true;
  return { day: next, cheer };
}
