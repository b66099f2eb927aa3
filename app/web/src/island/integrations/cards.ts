// The focused integration's card on the overview: the status card, and each
// service's own card from its last data. Every text goes in as text: titles,
// subjects and names come from the services.
import { getAppLanguage, translate, translateIn } from "../../engine/i18n";
import { el, button } from "../dom";
import type { DetailState } from "../overview";

export type Record_ = Record<string, unknown>;

const isRecord = (v: unknown): v is Record_ => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown): Record_[] => (Array.isArray(v) ? v.filter(isRecord) : []);

export const GREEN = "#22C55E";
export const RED = "#F4505E";

// When a value (milliseconds or a date text) was, from now: "just now", "5m", "3h", "2d".
export function relativeTime(value: unknown, now: number = Date.now()): string {
  let at = NaN;
  if (typeof value === "number") at = value;
  else if (typeof value === "string" && value !== "") {
    // Resend writes "2026-12-27 17:01:34.123456+00".
    const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d(?:\.\d+)?)([+-]\d\d)$/.exec(value);
    at = Date.parse(m ? `${m[1]}T${m[2]}${m[3]}:00` : value);
  }
  if (!Number.isFinite(at)) return "";
  const s = Math.floor((now - at) / 1000);
  if (s < 60) return translateIn("integration", "just now");
  if (s < 3600) return translate("{n}m", { n: Math.floor(s / 60) });
  if (s < 86400) return translate("{n}h", { n: Math.floor(s / 3600) });
  return translate("{n}d", { n: Math.floor(s / 86400) });
}

// "just now", or "{time} ago".
function agoText(value: unknown): string {
  const r = relativeTime(value);
  if (r === "" || r === translateIn("integration", "just now")) return r;
  return translate("{time} ago", { time: r });
}

// An amount in the currency's smallest unit, with two decimals in the interface's locale.
export function money(minor: unknown): string {
  const n = typeof minor === "number" && Number.isFinite(minor) ? minor : 0;
  return (n / 100).toLocaleString(getAppLanguage() === "en" ? "en-US" : "pt-BR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// The part of the first recipient before "@"; "?" without one.
export function recipientName(to: unknown): string {
  const first = Array.isArray(to) && typeof to[0] === "string" ? to[0] : "";
  if (first === "") return "?";
  const at = first.indexOf("@");
  return at < 0 ? first : first.slice(0, at);
}

function dot(doc: Document, colour: string): HTMLElement {
  const d = el(doc, "span", "ig-dot");
  d.style.background = colour;
  return d;
}

function head(doc: Document, colour: string, name: string, subtitle: string, extra?: string): HTMLElement {
  const h = el(doc, "div", "ig-head");
  h.append(dot(doc, colour), el(doc, "span", "ig-name", name), el(doc, "span", "ig-sub", subtitle));
  if (extra) h.append(el(doc, "span", "ig-count", extra));
  return h;
}

function rowEl(doc: Document, colour: string, label: string, right: string, cls = ""): HTMLElement {
  const r = el(doc, "div", `ig-row${cls ? " " + cls : ""}`);
  r.append(dot(doc, colour), el(doc, "span", "ig-label", label), el(doc, "span", "ig-when", right));
  return r;
}

function card(doc: Document, kind: string, ...parts: HTMLElement[]): HTMLElement {
  const c = el(doc, "div", `ig-card ig-${kind}`);
  c.append(...parts);
  return c;
}

function backButton(doc: Document, detail: DetailState): HTMLButtonElement {
  const b = button(doc, "ig-back", "‹", () => detail.closeDetail());
  b.title = translate("Back");
  b.setAttribute("aria-label", b.title);
  return b;
}

export interface StatusInput {
  colour: string;
  name: string;
  error: string | null;
  configured: boolean;
  agent: boolean;
  open(): void;
  refresh(): void;
  settings(): void;
}

export function statusCard(doc: Document, s: StatusInput): HTMLElement {
  const line = s.error ?? (s.configured ? translate("Connected · loading…") : s.agent ? translate("Hooks not installed") : translate("Key not configured"));
  const bad = s.error !== null || !s.configured;
  const status = el(doc, "div", "ig-status");
  status.append(dot(doc, bad ? RED : GREEN), el(doc, "span", "ig-status-text", line));
  const actions = el(doc, "div", "ig-actions");
  actions.append(button(doc, "ig-btn", translate("Open {name}", { name: s.name }), s.open));
  if (s.configured) actions.append(button(doc, "ig-btn primary", translate("Refresh"), s.refresh));
  else actions.append(button(doc, "ig-btn primary", translate("Settings…"), s.settings));
  return card(doc, "status", head(doc, s.colour, s.name, translate("Integration")), status, actions);
}

export function vercelCard(doc: Document, data: Record_, detail: DetailState, openUrl: (url: string) => void): HTMLElement {
  const deployments = list(data.deployments);
  if (detail.detailOpen && deployments[0]) {
    const d = deployments[0];
    const state = text(d.state);
    const badge = state === "READY" ? translateIn("integration", "Ready") : state === "CANCELED" ? translate("Canceled") : translate("Error");
    const top = el(doc, "div", "ig-head");
    top.append(backButton(doc, detail), dot(doc, state === "READY" ? GREEN : RED), el(doc, "span", "ig-name", text(d.projectName) || translate("Deployment")));
    top.append(el(doc, "span", `ig-badge ${state === "READY" ? "ok" : "bad"}`, badge));
    const parts: HTMLElement[] = [top];
    if (typeof d.commitMessage === "string" && d.commitMessage !== "") parts.push(el(doc, "div", "ig-line ig-commit", d.commitMessage));
    const meta = [text(d.branch), agoText(d.createdAt)].filter((x) => x !== "").join(" · ");
    const line = el(doc, "div", "ig-meta-row");
    line.append(el(doc, "span", "ig-line ig-meta", meta));
    const url = text(d.url);
    if (url) line.append(button(doc, "ig-link", url, () => openUrl("https://" + url)));
    parts.push(line);
    return card(doc, "vercel-detail", ...parts);
  }
  const rows = deployments.slice(0, 3).map((d, i) => {
    const r = rowEl(doc, text(d.state) === "READY" ? GREEN : RED, text(d.projectName), relativeTime(d.createdAt), i === 0 ? "first" : "");
    if (i === 0) {
      r.style.setProperty("--c", "#7C5CFF");
      r.append(button(doc, "ig-more", translate("Details"), () => detail.openDetail()));
    }
    return r;
  });
  return card(doc, "vercel", head(doc, "#7C5CFF", "Vercel", translate("Deployments")), ...rows);
}

export function resendCard(doc: Document, data: Record_): HTMLElement {
  const total = typeof data.total === "number" ? String(data.total) : undefined;
  const rows = list(data.emails)
    .slice(0, 3)
    .map((e, i) => {
      const r = rowEl(doc, text(e.lastEvent) === "delivered" ? GREEN : RED, recipientName(e.to), relativeTime(e.createdAt));
      if (i === 0) r.querySelector(".ig-label")!.after(el(doc, "span", "ig-subject", text(e.subject)));
      return r;
    });
  return card(doc, "resend", head(doc, "#22C55E", "Resend", translate("Emails"), total), ...rows);
}

export function stripeCard(doc: Document, data: Record_): HTMLElement {
  const currency = (text(data.currency) || "eur").toUpperCase();
  const balance = el(doc, "div", "ig-balance", `${money(data.balance)} ${currency}`);
  const rows = list(data.payments).map((p) => {
    const r = rowEl(doc, text(p.status) === "succeeded" ? GREEN : RED, text(p.description) || translate("Payment"), relativeTime(p.createdAt));
    r.querySelector(".ig-label")!.after(el(doc, "span", "ig-amount", `+${money(p.amount)}`));
    return r;
  });
  return card(doc, "stripe", head(doc, "#0570DE", "Stripe", translate("Payments")), balance, ...rows);
}

export function notionCard(doc: Document, data: Record_, openUrl: (url: string) => void): HTMLElement {
  const rows = list(data.pages)
    .slice(0, 3)
    .map((p) => {
      const b = button(doc, "ig-row ig-page", "", () => openUrl(text(p.url)));
      b.append(el(doc, "span", "ig-emoji", text(p.emoji) || "📄"), el(doc, "span", "ig-label", text(p.title) || translate("Untitled")), el(doc, "span", "ig-when", relativeTime(p.lastEditedAt)));
      return b;
    });
  return card(doc, "notion", head(doc, "#E8E8E8", "Notion", translate("Recent")), ...rows);
}

function when(start: string): string {
  const d = new Date(start);
  if (!Number.isFinite(d.getTime())) return "";
  const locale = getAppLanguage() === "en" ? "en-GB" : "pt-BR";
  const day = d.toLocaleDateString(locale, { day: "2-digit", month: "2-digit" });
  const time = d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", hour12: false });
  return `${day} ${time}`;
}

export function calcomCard(doc: Document, data: Record_): HTMLElement {
  const bookings = list(data.bookings).sort((a, b) => Date.parse(text(a.start)) - Date.parse(text(b.start)));
  const parts: HTMLElement[] = [head(doc, "#C9956A", "Cal.com", translate("Schedule"))];
  if (bookings.length === 0) parts.push(el(doc, "div", "ig-line ig-empty", translate("No calls scheduled")));
  for (const b of bookings.slice(0, 3)) {
    const r = el(doc, "div", "ig-row");
    r.append(dot(doc, "#C9956A"), el(doc, "span", "ig-when ig-start", when(text(b.start))), el(doc, "span", "ig-label", text(b.title) || translate("Meeting")));
    parts.push(r);
  }
  return card(doc, "calcom", ...parts);
}

export function n8nCard(doc: Document, state: string, steps: string[], detail: DetailState): HTMLElement {
  const ok = state === "finished";
  const name = steps[0] || translate("Workflow");
  if (detail.detailOpen) {
    const top = el(doc, "div", "ig-head");
    top.append(backButton(doc, detail), dot(doc, ok ? GREEN : RED), el(doc, "span", "ig-name", name), el(doc, "span", `ig-badge ${ok ? "ok" : "bad"}`, ok ? translate("Success") : translate("Failed")));
    const body = steps[1] ? el(doc, "pre", "ig-pre", steps[1]) : el(doc, "div", "ig-line", ok ? translate("Completed successfully.") : translate("No error details available."));
    return card(doc, "n8n-detail", top, body);
  }
  const pill = button(doc, `ig-run ${ok ? "ok" : "bad"}`, `${name}…`, () => detail.openDetail());
  return card(doc, "n8n", head(doc, "#F29B38", "n8n", translate("Workflow")), pill);
}
