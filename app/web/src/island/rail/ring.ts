// The workshop button's ring: the five-hour plan usage, its colour and tooltip.
import { translate } from "../../engine/i18n";

const FRESH_MS = 3 * 3600_000;

interface UsageWindow {
  usedPct?: unknown;
  resetsAt?: unknown;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A record counts while its numbers are less than three hours old.
export function usageFresh(usage: unknown, now: number): boolean {
  const at = (usage as { updatedAt?: unknown } | null)?.updatedAt;
  return finite(at) && now - at * 1000 < FRESH_MS;
}

// The percentage a window stands at: 0 once its reset has passed, null without a window.
export function effectivePct(w: unknown, now: number): number | null {
  if (!w || typeof w !== "object") return null;
  const { usedPct, resetsAt } = w as UsageWindow;
  if (finite(resetsAt) && resetsAt * 1000 <= now) return 0;
  return finite(usedPct) ? Math.min(100, Math.max(0, usedPct)) : null;
}

export function usageColour(pct: number | null): string {
  if (pct === null) return "#6B7079";
  if (pct < 50) return "#22C55E";
  if (pct < 80) return "#F59E0B";
  return "#F4505E";
}

export interface RingLook {
  // Filled part of the ring, 0..1.
  fill: number;
  colour: string;
  tooltip: string;
}

export function ringLook(usage: unknown, now: number, agent: "waits" | "works" | null): RingLook {
  const fresh = usageFresh(usage, now);
  const u = (usage ?? {}) as { fiveHour?: unknown; sevenDay?: unknown };
  const five = fresh ? effectivePct(u.fiveHour, now) : null;
  const week = fresh ? effectivePct(u.sevenDay, now) : null;
  const parts = [translate("Workshop")];
  if (agent === "waits") parts.push(translate("An AI needs you"));
  else if (agent === "works") parts.push(translate("An AI is working"));
  if (fresh) {
    const pct = (p: number | null) => (p === null ? "–" : `${Math.round(p)}%`);
    parts.push(translate("Plan usage — 5h {five} · week {week}", { five: pct(five), week: pct(week) }));
  }
  return { fill: (five ?? 0) / 100, colour: usageColour(fresh ? five : null), tooltip: parts.join(" · ") };
}
