// The daily summary's panel: the greeting, today's strip, the hero tile and
// the tiles of the connected sources, with counts that run up on reveal.
import { reducedMotion, type IslandStore } from "../../engine";
import { getAppLanguage, translate, translateIn } from "../../engine/i18n";
import { mailBadges } from "../overview/badges";
import { priorityByMail } from "../notices/priority";
import { waCount } from "../rail";
import { eyeGlyph } from "../dom";
import { viewElement, type View, type ViewContext } from "../views";
import { banksSet, calendarSet } from "./check";
import {
  countdownText,
  countUp,
  COUNT_UP_MS,
  dayKey,
  dueWhen,
  greetingKey,
  hero,
  lanes,
  later,
  startOfDay,
  stripSpan,
  tileWidths,
  todaysAllDay,
  todaysTimed,
  tomorrow,
  withName,
  type DayEvent,
  type DayReminder,
} from "./model";
import "./daily.css";

const DAY = 86_400_000;
const MASK = "••••";

const rec = (v: unknown): Record<string, any> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, any>) : {});
const list = (v: unknown): any[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function locale(): string {
  return getAppLanguage() === "en" ? "en-US" : "pt-BR";
}

function events(store: IslandStore): DayEvent[] {
  const raw = Array.isArray(store.agenda) ? store.agenda : list(rec(store.agenda).events);
  const out: DayEvent[] = [];
  for (const e of raw) {
    const start = num(e?.start);
    const end = num(e?.end);
    if (start === null || end === null) continue;
    out.push({
      id: text(e.id),
      title: text(e.title),
      start,
      end: Math.max(start, end),
      allDay: e.allDay === true,
      startDay: text(e.startDay) || dayKey(start),
      location: text(e.location),
      color: text(e.color),
    });
  }
  return out;
}

// Today's timed reminders that are not dismissed.
function reminders(store: IslandStore, now: number): DayReminder[] {
  const today = dayKey(now);
  const out: DayReminder[] = [];
  for (const r of store.reminders) {
    const at = num(r?.at ?? r?.due);
    if (at === null || r.dismissed === true || dayKey(at) !== today) continue;
    out.push({ id: text(r.id), title: text(r.text) || text(r.title), at, done: r.done === true });
  }
  return out.sort((a, b) => a.at - b.at);
}

function clock(t: number): string {
  return new Date(t).toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit" });
}

function money(value: number, currency: string): string {
  try {
    return new Intl.NumberFormat(locale(), { style: "currency", currency: currency || "BRL" }).format(value);
  } catch {
    return value.toFixed(2);
  }
}

interface Finance {
  cash: number | null;
  currency: string;
  spending: number[]; // the last seven days, oldest first; yesterday is [5], today [6]
  bills: { label: string; days: number; amount: number }[];
}

// The bank snapshot in bank mode, the manual sheet otherwise; null without either.
function finance(store: IslandStore, now: number): Finance | null {
  const bankMode = store.financeMode !== "manual" && banksSet(store.settings);
  const days = Array.from({ length: 7 }, (_, i) => dayKey(startOfDay(now, i - 6)));
  if (bankMode) {
    const snap = rec(store.finance);
    if (!store.finance) return null;
    const accounts = list(snap.accounts);
    const cashes = accounts.map((a) => num(a?.cash ?? a?.balance)).filter((v): v is number => v !== null);
    const perDay = rec(snap.spending);
    const spendingList = list(snap.spending);
    const spending = days.map((d) => {
      const hit = spendingList.find((s) => s?.day === d);
      return Math.abs(num(hit?.amount) ?? num(perDay[d]) ?? 0);
    });
    const bills = list(snap.bills)
      .map((b) => ({ label: text(b?.name) || text(b?.card) || text(b?.bank), days: num(b?.daysLeft) ?? Infinity, amount: num(b?.total) ?? 0 }))
      .filter((b) => b.days <= 7);
    return { cash: cashes.length ? cashes.reduce((a, b) => a + b, 0) : null, currency: text(snap.currency) || text(accounts[0]?.currency), spending, bills };
  }
  const manual = rec(store.manual);
  if (list(manual.accounts).length === 0 && list(manual.cards).length === 0) return null;
  const cashes = list(manual.accounts).map((a) => num(a?.balance ?? a?.cash)).filter((v): v is number => v !== null);
  const expenses = list(manual.entries).filter((e) => typeof e?.day === "string" && e.kind !== "recebimento");
  const spending = days.map((d) => expenses.filter((e) => e.day === d).reduce((sum, e) => sum + Math.abs(num(e.amount) ?? 0), 0));
  const today = startOfDay(now);
  const bills = expenses
    .map((e) => {
      const [y, m, d] = String(e.day).split("-").map(Number);
      return { label: text(e.label), days: Math.round((new Date(y, m - 1, d).getTime() - today) / DAY), amount: Math.abs(num(e.amount) ?? 0) };
    })
    .filter((b) => Number.isFinite(b.days) && b.days >= 0 && b.days <= 7);
  return { cash: cashes.length ? cashes.reduce((a, b) => a + b, 0) : null, currency: text(manual.currency), spending, bills };
}

function senderOf(item: any): { name: string; address: string } {
  const from = item?.from;
  if (typeof from === "string") {
    const m = /^(.*?)\s*<([^>]+)>$/.exec(from);
    return m ? { name: m[1].replace(/^"|"$/g, "") || m[2], address: m[2] } : { name: from, address: from };
  }
  const address = text(rec(from).address) || text(item?.fromAddress);
  return { name: text(rec(from).name) || text(item?.fromName) || address, address };
}

function mailConnected(store: IslandStore): boolean {
  return Object.values(store.mailInboxes).some((i) => i.status !== "none");
}

export function mountDaily(ctx: ViewContext, now: () => number = () => Date.now()) {
  const { doc, store, actions } = ctx;
  const win = doc.defaultView;
  const el = viewElement(doc, "daily");
  let key = "";
  let revealedAt = -Infinity;
  let counts: { el: HTMLElement; target: number; format: (v: number) => string }[] = [];
  let order = 0; // blocks, marks and tiles fade in in this order
  const staggered = (e: HTMLElement) => {
    e.style.setProperty("--i", String(order++));
    return e;
  };

  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, content?: string) => {
    const e = doc.createElement(tag);
    e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  };
  const counted = (cls: string, target: number, format: (v: number) => string) => {
    const e = make("span", cls, format(target));
    counts.push({ el: e, target, format });
    return e;
  };
  const showCounts = (t: number) => {
    const reduced = win ? reducedMotion(win) : false;
    for (const c of counts) c.el.textContent = c.format(reduced ? c.target : countUp(c.target, t - revealedAt));
  };

  function head(at: number, fin: Finance | null): HTMLElement {
    const row = make("header", "daily-head");
    const hello = make("h2", "daily-hello", withName(translate(greetingKey(new Date(at).getHours())), store.settings.userName));
    const dateText = new Date(at).toLocaleDateString(locale(), { weekday: "long", day: "numeric", month: "long" });
    const date = make("span", "daily-date", dateText.charAt(0).toUpperCase() + dateText.slice(1));
    row.append(hello, date);
    if (fin) {
      const eye = make("button", "daily-eye" + (store.financeVisible ? "" : " masked"));
      eye.append(eyeGlyph(doc, store.financeVisible));
      eye.addEventListener("click", () => {
        store.financeVisible = !store.financeVisible;
        store.notify();
      });
      row.append(eye);
    }
    const ok = make("button", "daily-ok", translate("OK"));
    ok.addEventListener("click", () => actions.collapse());
    row.append(ok);
    return row;
  }

  function strip(at: number, timed: DayEvent[], marks: DayReminder[], allDay: DayEvent[]): HTMLElement {
    const box = make("div", "daily-strip");
    box.addEventListener("click", () => actions.setView("calendar"));
    if (allDay.length > 0) {
      const ribbon = make("div", "daily-ribbon");
      for (const e of allDay) ribbon.append(make("span", "daily-allday", e.title || translate("(no title)")));
      box.append(ribbon);
    }
    const span = stripSpan(timed, marks, at);
    const midnight = startOfDay(at);
    const pos = (t: number) => Math.min(100, Math.max(0, (((t - midnight) / 3_600_000 - span.from) / (span.to - span.from)) * 100));
    const line = make("div", "daily-line");
    const past = make("div", "daily-past");
    past.style.width = `${pos(at)}%`;
    line.append(past);
    for (let h = span.from; h <= span.to; h += span.step) {
      const edge = h === span.from ? " first" : h + span.step > span.to ? " last" : "";
      const tick = make("span", "daily-tick" + edge, String(h).padStart(2, "0"));
      tick.style.left = `${((h - span.from) / (span.to - span.from)) * 100}%`;
      line.append(tick);
    }
    for (const b of lanes(timed)) {
      const block = make("button", `daily-block lane-${b.lane}${b.split ? " split" : ""}`, b.event.title || translate("(no title)"));
      block.style.left = `${pos(b.event.start)}%`;
      block.style.width = `${Math.max(1, pos(b.event.end) - pos(b.event.start))}%`;
      if (b.event.color) block.style.setProperty("--block", b.event.color);
      staggered(block);
      block.addEventListener("click", (e) => {
        e.stopPropagation();
        actions.setView("calendar");
      });
      line.append(block);
    }
    for (const r of marks) {
      const mark = make("button", "daily-mark" + (r.done ? " done" : ""), r.done ? "✓" : "");
      mark.title = r.title;
      mark.style.left = `${pos(r.at)}%`;
      staggered(mark);
      mark.addEventListener("click", (e) => {
        e.stopPropagation();
        actions.setView("reminders");
      });
      line.append(mark);
    }
    const nowLine = make("div", "daily-now");
    nowLine.style.left = `${pos(at)}%`;
    line.append(nowLine);
    box.append(line);
    if (timed.length === 0 && marks.length === 0) box.append(make("p", "daily-free", translate("Free day")));
    return box;
  }

  function heroTile(at: number, timed: DayEvent[], marks: DayReminder[], all: DayEvent[]): HTMLElement {
    const box = make("div", "daily-hero");
    const h = hero(timed, marks, at);
    const place = (e: DayEvent) => (e.location ? [make("span", "daily-place", e.location)] : []);
    if (h.kind === "now") {
      const bar = make("div", "daily-progress");
      const fill = make("div", "daily-progress-fill");
      fill.style.width = `${h.progress * 100}%`;
      bar.append(fill);
      box.append(make("span", "daily-label", translate("Now")), make("strong", "daily-title", h.event.title || translate("(no title)")),
        make("span", "daily-when", `${translate("until")} ${clock(h.event.end)}`), bar, ...place(h.event));
    } else if (h.kind === "next") {
      box.append(make("span", "daily-label", translateIn("daily", "Next")), make("strong", "daily-title", h.event.title || translate("(no title)")),
        make("span", "daily-when", `${translate("in")} ${countdownText(h.left)} · ${clock(h.event.start)}`), ...place(h.event));
    } else if (h.kind === "reminder") {
      box.append(make("span", "daily-label", translate("Reminder")), make("strong", "daily-title", h.reminder.title),
        make("span", "daily-when", `${translate("in")} ${countdownText(h.left)} · ${clock(h.reminder.at)}`));
    } else {
      box.append(make("span", "daily-label", translate("Today")), make("strong", "daily-title", translate("Nothing on today")));
    }
    for (const e of later(timed, h, at)) {
      const row = make("div", "daily-later");
      row.append(make("span", "daily-label", translate("Later")), make("span", "daily-later-title", e.title || translate("(no title)")), make("span", "daily-when", clock(e.start)));
      box.append(row);
    }
    const next = tomorrow(all, at);
    if (next) {
      const row = make("div", "daily-tomorrow");
      const when = next.first.allDay ? translate("All day").toLowerCase() : clock(next.first.start);
      row.append(make("span", "daily-label", translate("tomorrow")), make("span", "daily-later-title", next.first.title || translate("(no title)")), make("span", "daily-when", when));
      if (next.more > 0) row.append(make("span", "daily-more", `+${next.more}`));
      box.append(row);
    }
    return box;
  }

  function tiles(at: number, fin: Finance | null, marks: DayReminder[]): HTMLElement[] {
    const out: HTMLElement[] = [];
    const tile = (name: string, title: string) => {
      const t = make("div", "daily-tile");
      t.dataset.tile = name;
      t.append(make("span", "daily-tile-title", title));
      out.push(t);
      return t;
    };
    const shownMoney = (v: number) => (store.financeVisible ? money(v, fin?.currency ?? "") : MASK);
    if (fin) {
      const t = tile("balance", translate("Balance"));
      t.append(fin.cash === null ? make("span", "daily-big", "—") : counted("daily-big", fin.cash, shownMoney));
      const yesterday = fin.spending[5];
      t.append(make("span", "daily-sub", yesterday > 0 ? translate("yesterday −{amount}", { amount: shownMoney(yesterday) }) : translate("nothing spent yesterday")));
      const bars = make("div", "daily-bars");
      const top = Math.max(1, ...fin.spending);
      fin.spending.forEach((v, i) => {
        const bar = make("span", "daily-bar" + (i === 5 ? " marked" : ""));
        bar.style.height = `${Math.max(4, (v / top) * 100)}%`;
        bars.append(bar);
      });
      t.append(bars);

      const b = tile("bills", translate("Bills"));
      const bills = [...fin.bills].sort((x, y) => x.days - y.days);
      b.append(counted("daily-big", bills.length, (v) => String(Math.round(v))), make("span", "daily-unit", bills.length === 0 ? translate("due") : translate("due this week", { count: bills.length })));
      if (bills.length === 0) b.append(make("span", "daily-sub", translate("a quiet week")));
      else {
        const first = bills[0];
        const due = dueWhen(first.days);
        const whenText = due.key === "in" ? translate("in {days} days", { days: due.days }) : translate(due.key);
        b.append(make("span", "daily-sub", `${first.label} · ${whenText} · ${shownMoney(first.amount)}`));
        if (first.days <= 0) b.classList.add("urgent");
      }
    }
    if (mailConnected(store)) {
      const t = tile("mail", translateIn("daily", "Email"));
      const inboxes = Object.values(store.mailInboxes);
      const unread = inboxes.flatMap((i) => list(i.items).filter((m) => m?.unread === true));
      t.append(counted("daily-big", unread.length, (v) => String(Math.round(v))));
      t.append(make("span", "daily-unit", unread.length === 0 ? translate("all read") : translate("unread", { count: unread.length })));
      const tags = make("div", "daily-tags");
      for (const badge of mailBadges(store).slice(0, 3)) if (badge.count !== null) tags.append(make("span", "daily-tag", `${badge.label} ${badge.count}`));
      if (tags.childElementCount > 0) t.append(tags);
      const vip = unread.filter((m) => priorityByMail(store.settings, senderOf(m).address)).length;
      if (vip > 0) t.append(make("span", "daily-vip", translate("{count} from priority people", { count: vip })));
      if (unread.length > 0) t.append(make("span", "daily-sub", translate("newest from {name}", { name: senderOf(unread[0]).name })));
    }
    const wa = store.settings.whatsapp === true && store.waState?.state === "ready";
    if (wa) {
      const t = tile("whatsapp", "WhatsApp");
      const count = waCount(store);
      const n = list(store.waChats).reduce((sum, c) => sum + (c && !c.muted && !c.archived && Number(c.unread) > 0 ? Number(c.unread) : 0), 0);
      t.append(counted("daily-big", n, (v) => String(Math.round(v))), make("span", "daily-unit", n === 0 ? translate("all read") : translate("unread", { count: n })));
      if (count && count.vipChats > 0) t.append(make("span", "daily-vip", translate("{count} from priority people", { count: count.vipChats })));
      const names = list(store.waChats).filter((c) => c && !c.muted && !c.archived && Number(c.unread) > 0).slice(0, 2).map((c) => text(c.name)).filter(Boolean);
      if (names.length > 0) t.append(make("span", "daily-sub", names.join(", ")));
    }
    {
      const t = tile("reminders", translate("Reminders"));
      const done = marks.filter((r) => r.done).length;
      const ring = make("span", "daily-ring");
      ring.style.setProperty("--done", String(marks.length ? done / marks.length : 0));
      t.append(ring);
      if (marks.length === 0) t.append(make("span", "daily-sub", translate("none today")));
      else {
        const line = make("span", "daily-sub");
        const [before, after] = translate("{done} of {total} done", { done: "\u0000", total: marks.length }).split("\u0000");
        line.append(before, counted("daily-count", done, (v) => String(Math.round(v))), after ?? "");
        t.append(line);
        const next = marks.find((r) => !r.done && r.at > at);
        if (next) t.append(make("span", "daily-next", `${clock(next.at)} ${next.title}`));
      }
    }
    const widths = tileWidths(out.length);
    out.forEach((t, i) => {
      if (widths[i]) t.classList.add(widths[i]);
      staggered(t);
    });
    return out;
  }

  function signature(at: number): string {
    const inboxes = Object.values(store.mailInboxes).map((i) => [i.account, i.status, i.total, rec(list(i.items)[0]).id ?? ""].join(":"));
    const rem = store.reminders.map((r) => [r?.id, r?.done, r?.at ?? r?.due, r?.dismissed].join(":"));
    const wa = list(store.waChats).map((c) => `${c?.id}:${c?.unread}`);
    const s = store.settings;
    return JSON.stringify([
      Math.floor(at / 60_000), store.agendaAt, store.agendaStatus, inboxes, getAppLanguage(), store.financeAt, store.manualAt,
      store.financeVisible, rem, store.waState?.state, wa, s.priorityPeople, s.priorityDomains, s.calendarAccount, s.financeBanks,
      s.userName, s.whatsapp, store.financeMode,
    ]);
  }

  function build(at: number): void {
    counts = [];
    order = 0;
    const all = events(store);
    const timed = todaysTimed(all, at);
    const marks = reminders(store, at);
    const fin = finance(store, at);
    const calendar = calendarSet(store.settings);
    const parts: HTMLElement[] = [head(at, fin)];
    if (!calendar && !fin && !banksSet(store.settings) && !mailConnected(store)) {
      const invite = make("div", "daily-invite");
      const connect = make("button", "daily-connect", translate("Connect"));
      connect.addEventListener("click", () => actions.openSettingsWindow());
      invite.append(make("p", "daily-invite-text", translate("Connect your calendar, email or finances in Settings to see your day here.")), connect);
      parts.push(invite);
    } else if (calendar && store.agendaStatus !== "none") {
      if (!store.agenda && store.agendaStatus !== "loading") parts.push(make("p", "daily-failed", translate("I couldn't read your calendar right now.")));
      else parts.push(strip(at, timed, marks, todaysAllDay(all, at)));
    }
    parts.push(heroTile(at, timed, marks, all));
    const grid = make("div", "daily-tiles");
    grid.append(...tiles(at, fin, marks));
    parts.push(grid);
    // A rebuild long after the reveal (the next minute) shows without fading in again.
    if (performance.now() - revealedAt > 2000) el.classList.remove("revealed");
    el.replaceChildren(...parts);
    showCounts(performance.now());
  }

  const view: View = {
    name: "daily",
    el,
    sync() {
      const at = now();
      const next = signature(at);
      if (next === key) return;
      key = next;
      build(at);
    },
    reveal() {
      revealedAt = performance.now();
      el.classList.remove("revealed");
      void el.offsetWidth; // restarts the fade-in
      el.classList.add("revealed");
      showCounts(revealedAt);
    },
    tick(_dt, t) {
      if (t - revealedAt <= COUNT_UP_MS + 50) showCounts(performance.now());
    },
    animating: () => performance.now() - revealedAt <= COUNT_UP_MS,
  };
  return { views: [view] };
}
