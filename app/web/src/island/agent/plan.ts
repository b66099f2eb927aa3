// Plan usage on the pages: the latest Claude record (from the status line)
// and the latest Codex record (asked for at most once a minute), shown in the
// plan panel, the Workshop's header ring, the rail's arc and a rate-limited
// session's countdown.
import { NativeApi, type IslandStore } from "../../engine";
import { getCatalogLanguage, shortMonthDay, translate as T } from "../../engine/i18n";
import { h } from "./dom";

export const FRESH_MS = 3 * 3_600_000;
export const CODEX_GAP_MS = 60_000;

export interface Window {
  usedPct: number;
  resetsAt: number;
}
// Claude's record: times in seconds.
export interface PlanUsage {
  fiveHour?: Window | null;
  sevenDay?: Window | null;
  updatedAt: number;
}
// Codex's record: times in milliseconds.
export interface CodexUsage {
  updatedAt: number;
  planType?: string;
  fiveHour?: Window;
  sevenDay?: Window;
  resetCredits?: number;
  resetCreditExpiresAt?: number;
}

const rec = (v: unknown): Record<string, any> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as any) : null);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function fresh(p: PlanUsage | null | undefined, now: number): boolean {
  return !!p && finite(p.updatedAt) && now - p.updatedAt * 1000 < FRESH_MS;
}

// null without a window; 0 once its reset has passed; else its percentage.
export function effectivePct(w: Window | null | undefined, resetMs: number | null, now: number): number | null {
  if (!w || !finite(w.usedPct)) return null;
  if (resetMs !== null && resetMs <= now) return 0;
  return w.usedPct;
}
const claudeReset = (w: Window | null | undefined) => (w && finite(w.resetsAt) ? w.resetsAt * 1000 : null);
export const claudePct = (w: Window | null | undefined, now: number) => effectivePct(w, claudeReset(w), now);

export function pctColor(p: number | null): string {
  if (p === null) return "#6B7079";
  if (p < 50) return "#22C55E";
  if (p < 80) return "#F59E0B";
  return "#F4505E";
}

export function parseCodex(reply: unknown, now: number): CodexUsage | null {
  const r = rec(reply);
  const limits = rec(r?.rateLimits);
  if (!limits) return null;
  const out: CodexUsage = { updatedAt: now };
  if (typeof limits.planType === "string" && limits.planType !== "") out.planType = limits.planType;
  for (const name of ["primary", "secondary"]) {
    const w = rec(limits[name]);
    if (!w || !finite(w.usedPercent) || !finite(w.resetsAt)) continue;
    const win = { usedPct: Math.min(100, Math.max(0, w.usedPercent)), resetsAt: w.resetsAt * 1000 };
    const mins = w.windowDurationMins;
    if (Number.isInteger(mins) && mins <= 1440) out.fiveHour = win;
    else out.sevenDay = win;
  }
  const credits = rec(limits.rateLimitResetCredits) ?? rec(r?.rateLimitResetCredits);
  if (credits) {
    if (Number.isInteger(credits.availableCount)) out.resetCredits = credits.availableCount;
    const list = Array.isArray(credits.credits) ? credits.credits : [];
    const times = list.filter((c: any) => rec(c)?.status === "available" && finite(c.expiresAt)).map((c: any) => c.expiresAt * 1000);
    if (times.length > 0) out.resetCreditExpiresAt = Math.min(...times);
  }
  return out.fiveHour || out.sevenDay ? out : null;
}

const two = (n: number) => String(n).padStart(2, "0");
const hm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;

export function resetText(ms: number, now: number): string {
  const d = new Date(ms);
  const today = new Date(now);
  if (d.toDateString() === today.toDateString()) return T("at {time}", { time: hm(d) });
  let day: string;
  try {
    day = d.toLocaleDateString(getCatalogLanguage(), { weekday: "short" });
  } catch {
    day = "";
  }
  return `${day} ${hm(d)}`.trim();
}

export function ageText(updatedMs: number, now: number): string {
  const min = Math.floor((now - updatedMs) / 60_000);
  if (min < 1) return T("just now");
  if (min < 60) return T("{n} min ago", { n: min });
  return T("{n} h ago", { n: Math.floor(min / 60) });
}

export function untilText(ms: number, now: number): string {
  const min = Math.floor((ms - now) / 60_000);
  if (min < 1) return T("under a minute");
  if (min < 60) return `${min} min`;
  return `${Math.floor(min / 60)} h ${two(min % 60)}`;
}

export function ringTip(p: PlanUsage | null, now: number): string {
  const f = claudePct(p?.fiveHour, now);
  const w = claudePct(p?.sevenDay, now);
  const shown = (v: number | null) => (v === null ? "–" : `${Math.round(v)}%`);
  return T("Plan usage — 5h {five} · week {week}", { five: shown(f), week: shown(w) });
}

// The rail button of the coding agent: with a fresh record its arc shows the
// five-hour share in that share's colour; its tip names the view, whether an
// agent waits or works, and the plan.
export function railPlan(store: IslandStore, now: number): { pct: number; color: string; hasData: boolean; tip: string } {
  const p = store.planUsage as PlanUsage | null;
  const agents = store.tasks.filter((t) => t.source === "claudeCode" || t.source === "agent");
  const waits = store.pendingApproval != null || store.pendingQuestion != null || agents.some((t) => t.state === "approval" || t.state === "question");
  const works = agents.some((t) => t.state === "thinking" || t.state === "working" || t.state === "searching");
  const tip = [T("Workshop")];
  if (waits) tip.push(T("An AI needs you"));
  else if (works) tip.push(T("An AI is working"));
  if (!fresh(p, now)) return { pct: 0, color: pctColor(null), hasData: false, tip: tip.join(" · ") };
  const pct = claudePct(p!.fiveHour, now);
  tip.push(ringTip(p, now));
  return { pct: pct ?? 0, color: pctColor(pct), hasData: pct !== null, tip: tip.join(" · ") };
}

export class PlanAsker {
  asking = false;
  lastAsk = -Infinity;
  constructor(
    private readonly store: IslandStore,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Asked each time the panel is drawn as active, at most once a minute.
  ask(): void {
    const now = this.now();
    if (this.asking || now - this.lastAsk < CODEX_GAP_MS) return;
    this.asking = true;
    this.lastAsk = now;
    void NativeApi.codexPlanUsage()
      .then((reply) => {
        const parsed = parseCodex(reply, this.now());
        if (parsed) this.store.codexPlanUsage = parsed;
      })
      .catch(() => {})
      .finally(() => {
        this.asking = false;
        this.store.notify();
      });
  }
}

function row(doc: Document, name: string, w: Window | null | undefined, resetMs: number | null, now: number): HTMLElement {
  const pct = effectivePct(w, resetMs, now);
  const bar = h(doc, "div", "plan-bar");
  const fill = h(doc, "div", "plan-fill");
  fill.style.width = `${Math.min(100, Math.max(0, pct ?? 0))}%`;
  fill.style.background = pctColor(pct);
  bar.append(fill);
  let detail = T("No data");
  if (pct !== null) {
    detail = T("{pct}% used", { pct: Math.round(pct) });
    if (resetMs !== null) detail += ` · ${T("resets {when}", { when: resetText(resetMs, now) })}`;
  }
  return h(doc, "div", "plan-row", undefined, h(doc, "span", "plan-name", name), bar, h(doc, "span", "plan-detail", detail));
}

export function planPanel(doc: Document, store: IslandStore, asking: boolean, now: number): HTMLElement {
  const p = store.planUsage as PlanUsage | null;
  const panel = h(doc, "div", "plan-panel");
  const claude = h(doc, "div", "plan-block", undefined, h(doc, "div", "plan-title", T("Claude plan usage")));
  claude.append(row(doc, T("5-hour session"), p?.fiveHour, claudeReset(p?.fiveHour), now));
  claude.append(row(doc, T("Week"), p?.sevenDay, claudeReset(p?.sevenDay), now));
  const foot = p
    ? T("Updated {age}, from Claude Code's status line.", { age: ageText(p.updatedAt * 1000, now) })
    : T("Usage arrives through Claude Code's status line, which only the terminal version (the claude command) runs — the Claude desktop app doesn't.");
  claude.append(h(doc, "div", "plan-foot", foot));
  panel.append(claude);
  const c = store.codexPlanUsage as CodexUsage | null;
  if (c || asking) {
    const codex = h(doc, "div", "plan-block codex", undefined, h(doc, "div", "plan-title", T("Codex plan")));
    let foot = T("Asking Codex…");
    if (c) {
      codex.append(row(doc, T("5-hour session"), c.fiveHour, c.fiveHour?.resetsAt ?? null, now));
      codex.append(row(doc, T("Week"), c.sevenDay, c.sevenDay?.resetsAt ?? null, now));
      foot = (c.planType ? `${c.planType} · ` : "") + ageText(c.updatedAt, now);
      if (c.resetCredits !== undefined) {
        let credits = T("{n} available", { n: c.resetCredits });
        if (c.resetCredits > 0 && c.resetCreditExpiresAt !== undefined) {
          const d = new Date(c.resetCreditExpiresAt);
          credits += T(" · until {date}", { date: shortMonthDay(d.getMonth(), d.getDate()) });
        }
        foot += ` · ${T("Resets")}: ${credits}`;
      }
    }
    codex.append(h(doc, "div", "plan-foot", foot));
    panel.append(codex);
  }
  return panel;
}
