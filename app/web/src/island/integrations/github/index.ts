// GitHub on the overview: the pulse's summary with its detail lists, the
// contribution calendar, the plainer statistics card while no pulse has come,
// the alerts' badge and sound, and a fresh pulse whenever the island opens on
// GitHub. Every text from GitHub goes in as text.
import { getAppLanguage, shortMonthDay, translate, translatePlural } from "../../../engine/i18n";
import type { SoundId } from "../../../engine/sound";
import type { IslandStore } from "../../../engine/store";
import { button, el } from "../../dom";
import type { DetailState } from "../../overview";
import type { Record_ } from "../cards";
import "./github.css";

export const GITHUB_TASK = "integration_github";
export const WEB_HOST = "github.com";

export type Ci = "failure" | "pending" | "success" | "unknown";
export type Section = "myPRs" | "toReview" | "mainCI" | "activity";

export const CI_COLOURS: Readonly<Record<Ci, string>> = { failure: "#F4505E", pending: "#F5A524", success: "#22C55E", unknown: "#6B7079" };
const LEVEL_COLOURS = ["rgba(255,255,255,0.06)", "#0E4429", "#006D32", "#26A641", "#39D353"];
const GITHUB_DOT = "#F4505E";
const REVIEW_ON = "#8AB4F8";
const STAR = "#F5A524";
const GREY = "#6B7079";

// 7 px cells with 1.5 px gaps in 202 px.
export const GRID_WEEKS = Math.floor((202 + 1.5) / (7 + 1.5));

const isRecord = (v: unknown): v is Record_ => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const items = (v: unknown): Record_[] => (Array.isArray(v) ? v.filter(isRecord) : []);

export interface PulseView {
  login: string;
  myPRs: Record_[];
  toReview: Record_[];
  mainCI: Record_[];
}
export interface ActivityView {
  total: number;
  weeks: Record_[][];
}
export interface StatsView {
  repos: number;
  stars: number;
}

export function pulseView(data: Record_): PulseView | null {
  const p = data.pulse;
  if (!isRecord(p) || !Array.isArray(p.myPRs) || !Array.isArray(p.toReview) || !Array.isArray(p.mainCI)) return null;
  return { login: text(p.login), myPRs: items(p.myPRs), toReview: items(p.toReview), mainCI: items(p.mainCI) };
}

export function activityView(data: Record_): ActivityView | null {
  const a = data.activity;
  if (!isRecord(a) || !Array.isArray(a.weeks) || typeof a.total !== "number") return null;
  return { total: a.total, weeks: a.weeks.map((w) => items(w)) };
}

export function statsView(data: Record_): StatsView | null {
  if (data.totalRepos === undefined || data.totalRepos === null) return null;
  const n = (v: unknown) => (v === undefined ? 0 : Number(v));
  return { repos: n(data.totalRepos), stars: n(data.totalStars) };
}

const ciOf = (item: Record_): Ci => {
  const c = item.ci;
  return c === "failure" || c === "pending" || c === "success" ? c : "unknown";
};

export function combinedCi(list: Record_[]): Ci {
  for (const c of ["failure", "pending", "success"] as const) if (list.some((i) => ciOf(i) === c)) return c;
  return "unknown";
}

// 1,240 → "1.2k"; below 1,000 the count itself.
export function starText(stars: number): string {
  return stars >= 1000 ? `${(stars / 1000).toFixed(1)}k` : String(stars);
}

const locale = () => (getAppLanguage() === "en" ? "en-US" : "pt-BR");

// "2026-12-27" → the page's short month and day; anything else as it is.
export function dateLabel(date: string): string {
  const parts = date.split("-");
  if (parts.length !== 3) return date;
  const month = Number(parts[1]);
  const day = Number(parts[2]);
  if (!Number.isInteger(month) || month < 1 || month > 12 || !Number.isInteger(day) || parts[2] === "") return date;
  return shortMonthDay(month - 1, day);
}

export function countText(count: number): string {
  return count === 0 ? translate("No contributions") : translatePlural("{count} contribution", "{count} contributions", count);
}

// Only GitHub's own web pages open.
export function githubLink(url: string): string | null {
  try {
    const u = new URL(url);
    return (u.protocol === "https:" || u.protocol === "http:") && u.host === WEB_HOST ? url : null;
  } catch {
    return null;
  }
}

export function profileUrl(login: string): string {
  const wellFormed = login.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "");
  return `https://${WEB_HOST}/${encodeURIComponent(wellFormed)}`;
}

export function actionsUrl(repoUrl: string): string {
  return repoUrl.endsWith("/") ? `${repoUrl}actions` : `${repoUrl}/actions`;
}

const shortName = (repo: string) => {
  const tail = repo.slice(repo.lastIndexOf("/") + 1);
  return tail === "" ? repo : tail;
};

// The strongest attention in an alert list.
export function alertAttention(alerts: unknown): { badge: "error" | "finished"; sound: SoundId } | null {
  if (!Array.isArray(alerts)) return null;
  const kinds = new Set(alerts.filter(isRecord).map((a) => a.kind));
  if (kinds.has("ciFailed") || kinds.has("mainFailed")) return { badge: "error", sound: "error" };
  if (kinds.has("reviewRequested")) return { badge: "finished", sound: "question" };
  if (kinds.has("ciPassed")) return { badge: "finished", sound: "finish" };
  return null;
}

// ---- drawing

const SVG = "http://www.w3.org/2000/svg";
const ICONS: Readonly<Record<string, string>> = {
  pr: "M6 4.5a2 2 0 1 1 0 4 2 2 0 0 1 0-4zM6 15.5a2 2 0 1 1 0 4 2 2 0 0 1 0-4zM18 15.5a2 2 0 1 1 0 4 2 2 0 0 1 0-4zM6 8.5v7M18 15.5V9a2.5 2.5 0 0 0-2.5-2.5H12M14 4.5l-2 2 2 2",
  eye: "M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12zM12 9.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5z",
  octagon: "M8.3 3.5h7.4l4.8 4.8v7.4l-4.8 4.8H8.3l-4.8-4.8V8.3zM9 9l6 6M15 9l-6 6",
  seal: "M12 3l2.2 1.6 2.7-.2.8 2.6 2.2 1.6-.9 2.6.9 2.6-2.2 1.6-.8 2.6-2.7-.2L12 21l-2.2-1.6-2.7.2-.8-2.6-2.2-1.6.9-2.6-.9-2.6 2.2-1.6.8-2.6 2.7.2zM8.8 12.2l2.2 2.2 4.2-4.4",
  star: "M12 4l2.5 5.1 5.6.8-4 3.9.9 5.6L12 16.8l-5 2.6.9-5.6-4-3.9 5.6-.8z",
  stack: "M12 4l8 4-8 4-8-4zM4 12l8 4 8-4M4 16l8 4 8-4",
  back: "M14.5 6l-6 6 6 6",
};

function icon(doc: Document, name: string, colour: string, size = 10): SVGSVGElement {
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2.2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.classList.add("gh-icon");
  svg.dataset.icon = name;
  svg.style.color = colour;
  const path = doc.createElementNS(SVG, "path");
  path.setAttribute("d", ICONS[name] ?? "");
  svg.append(path);
  return svg;
}

function dot(doc: Document, colour: string, cls = "gh-dot"): HTMLElement {
  const d = el(doc, "span", cls);
  d.style.background = colour;
  return d;
}

function heading(doc: Document, right: HTMLElement): HTMLElement {
  const h = el(doc, "div", "gh-head");
  h.append(dot(doc, GITHUB_DOT), el(doc, "span", "gh-title", "GitHub"), right);
  return h;
}

const levelColour = (day: Record_) => LEVEL_COLOURS[typeof day.level === "number" ? day.level : 0] ?? LEVEL_COLOURS[0]!;

function cell(doc: Document, colour: string): HTMLElement {
  const c = el(doc, "span", "gh-cell");
  c.style.background = colour;
  return c;
}

export interface GithubActions {
  openUrl(url: string): void;
  refresh(section: "pulse" | "activity"): void;
}

// The page's chosen detail section, kept while a detail is closed.
let section: Section = "myPRs";

export function chosenSection(): Section {
  return section;
}

function open(actions: GithubActions, detail: DetailState, to: Section): void {
  section = to;
  actions.refresh(to === "activity" ? "activity" : "pulse");
  detail.openDetail();
}

function openLink(actions: GithubActions, url: string): void {
  const ok = githubLink(url);
  if (ok) actions.openUrl(ok);
}

function summaryRow(doc: Document, to: Section, glyph: string, colour: string, label: string, value: string, valueColour: string | null, onClick: () => void): HTMLElement {
  const r = button(doc, `gh-row gh-${to}`, "", onClick);
  const v = el(doc, "span", "gh-value", value);
  if (valueColour) v.style.color = valueColour;
  r.append(icon(doc, glyph, colour), el(doc, "span", "gh-label", label), v);
  return r;
}

function summaryCard(doc: Document, pulse: PulseView, stats: StatsView | null, activity: ActivityView | null, detail: DetailState, actions: GithubActions): HTMLElement {
  let right: HTMLElement;
  if (stats || activity) {
    right = button(doc, "gh-spark", "", () => open(actions, detail, "activity"));
    if (stats) right.append(el(doc, "span", "gh-stars", `★ ${starText(stats.stars)}`));
    if (activity) {
      const strip = el(doc, "span", "gh-strip");
      strip.append(...activity.weeks.flat().slice(-7).map((d) => cell(doc, levelColour(d))));
      right.append(strip);
    }
  } else {
    right = el(doc, "span", "gh-sub", translate("Overview"));
  }
  const mine = pulse.myPRs;
  const mineCi = combinedCi(mine);
  const failing = mine.filter((p) => ciOf(p) === "failure").length;
  let mineValue = String(mine.length);
  if (failing > 0) mineValue += ` · ${failing} ${translate("failing")}`;
  else if (mine.some((p) => ciOf(p) === "pending")) mineValue += ` · ${translate("running")}`;
  const branchCi = combinedCi(pulse.mainCI);
  const branchFailing = pulse.mainCI.filter((b) => ciOf(b) === "failure").length;
  const branchValue =
    branchCi === "failure"
      ? `${branchFailing} ${translate("failing")}`
      : branchCi === "pending"
        ? translate("running")
        : branchCi === "success"
          ? translate("all green")
          : pulse.mainCI.length === 0
            ? translate("no repos")
            : translate("unknown");
  const c = el(doc, "div", "gh-card gh-summary");
  c.append(
    heading(doc, right),
    summaryRow(doc, "myPRs", "pr", CI_COLOURS[mineCi], translate("My PRs"), mineValue, failing > 0 ? CI_COLOURS.failure : null, () => open(actions, detail, "myPRs")),
    summaryRow(doc, "toReview", "eye", pulse.toReview.length > 0 ? REVIEW_ON : GREY, translate("To review"), String(pulse.toReview.length), null, () => open(actions, detail, "toReview")),
    summaryRow(doc, "mainCI", branchCi === "failure" ? "octagon" : "seal", CI_COLOURS[branchCi], translate("Default branch CI"), branchValue, CI_COLOURS[branchCi], () => open(actions, detail, "mainCI")),
  );
  return c;
}

const SECTION_LABELS: Readonly<Record<Section, string>> = { myPRs: "My PRs", toReview: "To review", mainCI: "Default branch CI", activity: "Activity" };

function backHead(doc: Document, label: string, detail: DetailState): HTMLElement {
  const h = el(doc, "div", "gh-head");
  const back = button(doc, "gh-back", "", () => detail.closeDetail());
  back.append(icon(doc, "back", "currentColor", 10), el(doc, "span", "", label));
  h.append(back);
  return h;
}

const CI_WORDS: Readonly<Record<Ci, string>> = { failure: "failing", pending: "running", success: "passing", unknown: "" };

function listCard(doc: Document, pulse: PulseView, which: "myPRs" | "toReview" | "mainCI", detail: DetailState, actions: GithubActions): HTMLElement {
  const c = el(doc, "div", `gh-card gh-detail gh-${which}-detail`);
  c.append(backHead(doc, translate(SECTION_LABELS[which]), detail));
  const rows = pulse[which];
  if (rows.length === 0) {
    c.append(el(doc, "div", "gh-empty", translate("Nothing here")));
    return c;
  }
  const list = el(doc, "div", rows.length > 3 ? "gh-list fade" : "gh-list");
  for (const item of rows) {
    const ci = ciOf(item);
    if (which === "mainCI") {
      const r = button(doc, "gh-item", "", () => openLink(actions, actionsUrl(text(item.url))));
      const word = CI_WORDS[ci] ? translate(CI_WORDS[ci]) : "";
      const state = el(doc, "span", "gh-state", word);
      state.style.color = CI_COLOURS[ci];
      r.append(dot(doc, ci === "unknown" ? "transparent" : CI_COLOURS[ci], "gh-ci"), el(doc, "span", "gh-ref", shortName(text(item.repo))), el(doc, "span", "gh-text gh-branch", text(item.branch)), state);
      list.append(r);
      continue;
    }
    const r = button(doc, "gh-item", "", () => openLink(actions, text(item.url)));
    r.append(which === "myPRs" ? dot(doc, ci === "unknown" ? "transparent" : CI_COLOURS[ci], "gh-ci") : el(doc, "span", "gh-ci gap"));
    r.append(el(doc, "span", "gh-ref", `${shortName(text(item.repo))}#${String(item.number)}`), el(doc, "span", "gh-text", text(item.title)));
    if (item.isDraft === true) r.append(el(doc, "span", "gh-draft", translate("Draft")));
    list.append(r);
  }
  c.append(list);
  return c;
}

function activityCard(doc: Document, pulse: PulseView | null, stats: StatsView | null, activity: ActivityView | null, detail: DetailState, actions: GithubActions): HTMLElement {
  const c = el(doc, "div", "gh-card gh-detail gh-activity-detail");
  const head = backHead(doc, translate("Activity"), detail);
  c.append(head);
  if (!activity) {
    c.append(el(doc, "div", "gh-empty", translate("Loading…")));
    return c;
  }
  const header = button(doc, "gh-header", "", () => openLink(actions, profileUrl(pulse?.login ?? "")));
  head.append(header);
  let selected: Record_ | null = null;
  const showHeader = () => {
    if (selected) {
      header.textContent = `${dateLabel(text(selected.date))} · ${countText(typeof selected.count === "number" ? selected.count : 0)}`;
      return;
    }
    let t = translate("{total} past year", { total: activity.total.toLocaleString("en-US") });
    if (stats) t += ` · ${translatePlural("{count} repo", "{count} repos", stats.repos)}`;
    header.textContent = t;
  };
  const grid = el(doc, "div", "gh-grid");
  for (const week of activity.weeks.slice(-GRID_WEEKS)) {
    const column = el(doc, "div", "gh-week");
    for (let row = 0; row < 7; row++) {
      const day = week.find((d) => d.weekday === row);
      if (!day) {
        column.append(cell(doc, "transparent"));
        continue;
      }
      const cellEl = cell(doc, levelColour(day));
      cellEl.classList.add("day");
      cellEl.addEventListener("pointerenter", () => {
        selected = day;
        showHeader();
      });
      cellEl.addEventListener("pointerleave", () => {
        selected = null;
        showHeader();
      });
      cellEl.addEventListener("click", () => {
        selected = selected === day ? null : day;
        showHeader();
      });
      column.append(cellEl);
    }
    grid.append(column);
  }
  showHeader();
  c.append(grid);
  return c;
}

function statsCard(doc: Document, stats: StatsView): HTMLElement {
  const c = el(doc, "div", "gh-card gh-stats");
  const compact = new Intl.NumberFormat(locale(), { notation: "compact", maximumFractionDigits: 1 });
  const stat = (name: string, colour: string, label: string, value: string) => {
    const r = el(doc, "div", "gh-row gh-stat");
    r.append(icon(doc, name, colour), el(doc, "span", "gh-label", label), el(doc, "span", "gh-value", value));
    return r;
  };
  c.append(
    heading(doc, el(doc, "span", "gh-sub", translate("Overview"))),
    stat("star", STAR, translate("Total stars"), compact.format(stats.stars)),
    stat("stack", GREY, translate("Repositories"), String(stats.repos)),
  );
  return c;
}

// GitHub's own card, or null for the status card (no entry, an error, or nothing to show yet).
export function githubCard(doc: Document, state: { data: Record_; error: string | null } | undefined, detail: DetailState, actions: GithubActions): HTMLElement | null {
  if (!state || state.error !== null) return null;
  const pulse = pulseView(state.data);
  const stats = statsView(state.data);
  const activity = activityView(state.data);
  if (!pulse) return stats ? statsCard(doc, stats) : null;
  if (!detail.detailOpen) return summaryCard(doc, pulse, stats, activity, detail, actions);
  if (section === "activity") return activityCard(doc, pulse, stats, activity, detail, actions);
  return listCard(doc, pulse, section, detail, actions);
}

export interface GithubWatch {
  alerts(payload: unknown): void;
}

// The alerts' badge and sound, and a fresh pulse each time the island opens on GitHub.
export function watchGithub(store: IslandStore, sounds: { play(id: SoundId): void }, refresh: (section: "pulse") => void): GithubWatch {
  let onGithub = false;
  store.subscribe(() => {
    const now = store.mode === "expanded" && store.focusTask?.id === GITHUB_TASK;
    if (now && !onGithub) refresh("pulse");
    onGithub = now;
  });
  return {
    alerts(payload: unknown) {
      if (store.suspended) return;
      const attention = alertAttention(payload);
      if (!attention) return;
      const task = store.tasks.find((t) => t.id === GITHUB_TASK);
      if (!task) return;
      if (task.id !== store.focusTask?.id) task.pillBadge = attention.badge;
      sounds.play(attention.sound);
      store.notify();
    },
  };
}
