// The two views: "reminder", what rings (a reminder or the water nudge) with
// its answers, and "reminders", the tab with the day's list and the entry.
// Text from the user and the calendar goes in as text only.
import { getCatalogLanguage, translate as t } from "../../engine/i18n";
import { button, el } from "../dom";
import { viewElement, type View } from "../views";
import { startOfDay, type Reminder } from "./list";
import { readReminder } from "./reader";
import {
  answerDone,
  groupDone,
  kindLabel,
  NO_TIME_TYPED,
  timeLeft,
  waterDone,
  waterLine,
  whenText,
} from "./texts";
import type { WaterDay } from "./water";

export interface RingShown {
  water: { day: WaterDay; cup: number; goal: number; cheering: boolean } | null;
  reminder: Reminder | null;
}

export interface ViewsHost {
  now(): number;
  // The island is open on the tab.
  shown(): boolean;
  list(): readonly Reminder[];
  ringShown(): RingShown;
  // The tab's entry: a reminder from the text; false (and the refusal shown) without a time.
  addTyped(text: string): boolean;
  // A reminder at `due` titled from the text, without an early warning.
  addAt(text: string, due: number): void;
  answer(id: string, how: "done" | "snooze" | "stop"): void;
  tick(id: string, done: boolean): void;
  edit(id: string, change: { title?: string; due?: number }): void;
  remove(id: string): Reminder | null;
  restore(r: Reminder): void;
  water(how: "drank" | "later"): void;
}

const EXAMPLES = ["reunião às 15h", "ligar pra mãe daqui a 20 minutos", "beber água a cada 30 minutos até as 18h"];
const TAB_REFRESH_MS = 30_000;

export function ringView(doc: Document, host: ViewsHost): View {
  const root = viewElement(doc, "reminder");
  let drawn = "";
  const sync = () => {
    const { water, reminder } = host.ringShown();
    const key = JSON.stringify([water, reminder, getCatalogLanguage()]);
    if (key === drawn) return;
    drawn = key;
    root.replaceChildren();
    const card = el(doc, "div", "rm-ring");
    if (water) {
      card.dataset.kind = "water";
      card.append(
        el(doc, "div", "rm-kind", t("Drink water")),
        el(doc, "div", "rm-title", t("Time for some water")),
        el(doc, "div", "rm-when", waterLine(water.day, water.cup, water.goal)),
      );
      if (!water.cheering) {
        const row = el(doc, "div", "rm-buttons");
        row.append(
          button(doc, "rm-button primary", waterDone(), () => host.water("drank")),
          button(doc, "rm-button", t("Later"), () => host.water("later")),
        );
        card.append(row);
      } else card.classList.add("cheering");
    } else if (reminder) {
      card.dataset.kind = reminder.kind ?? "reminder";
      const when = [whenText(reminder, false), reminder.detail ?? ""].filter(Boolean).join(" · ");
      card.append(el(doc, "div", "rm-kind", kindLabel(reminder.kind)), el(doc, "div", "rm-title", reminder.title), el(doc, "div", "rm-when", when));
      const row = el(doc, "div", "rm-buttons");
      row.append(
        button(doc, "rm-button primary", answerDone(), () => host.answer(reminder.id, "done")),
        button(doc, "rm-button", t("Snooze {n} min", { n: 10 }), () => host.answer(reminder.id, "snooze")),
      );
      if (reminder.every) row.append(button(doc, "rm-button", t("Stop"), () => host.answer(reminder.id, "stop")));
      card.append(row);
    }
    root.append(card);
  };
  return { name: "reminder", el: root, sync };
}

function roundUp5(t: number): Date {
  const d = new Date(t);
  d.setSeconds(0, 0);
  d.setMinutes(Math.ceil(d.getMinutes() / 5) * 5);
  return d;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function tabView(doc: Document, host: ViewsHost): View & { shownKey(): string } {
  const root = viewElement(doc, "reminders");
  const head = el(doc, "div", "rm-head");
  const entry = el(doc, "input", "rm-entry");
  entry.type = "text";
  entry.maxLength = 200;
  entry.spellcheck = false;
  const preview = el(doc, "div", "rm-preview");
  const quick = el(doc, "div", "rm-quick");
  const picker = el(doc, "div", "rm-pick");
  picker.hidden = true;
  const time = el(doc, "input", "rm-time");
  time.type = "time";
  const body = el(doc, "div", "rm-body");
  const undo = el(doc, "div", "rm-undo");
  undo.hidden = true;
  root.append(head, entry, preview, quick, picker, body, undo);

  let refused = false;
  let drawn = "";
  let lastRefresh = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  let undoTimer: ReturnType<typeof setTimeout> | null = null;

  const showPreview = () => {
    preview.classList.toggle("refused", refused);
    if (refused) {
      preview.textContent = t(NO_TIME_TYPED);
      return;
    }
    const text = entry.value.trim();
    if (!text) {
      preview.textContent = "";
      return;
    }
    const now = host.now();
    const read = readReminder(text, now);
    if (read.due === null) {
      preview.textContent = read.title;
      return;
    }
    const title = read.title || t("Reminder");
    const tomorrow = read.due >= startOfDay(now, 1);
    preview.textContent = tomorrow
      ? `${whenText({ due: read.due }, true)} · ${title}`
      : [whenText({ due: read.due }, false), title, timeLeft(read.due, now)].join(" · ");
  };
  entry.addEventListener("input", () => {
    refused = false;
    showPreview();
  });
  entry.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    const text = entry.value.trim();
    if (!text) return;
    if (host.addTyped(text)) {
      entry.value = "";
      refused = false;
    } else refused = true;
    showPreview();
  });

  const atClock = (h: number, m: number) => {
    const now = host.now();
    const d = new Date(now);
    const today = new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, m).getTime();
    return today > now ? today : new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, h, m).getTime();
  };
  const quickButton = (label: string, words: string, due: () => number) =>
    button(doc, "rm-chip", label, () => {
      const text = entry.value.trim();
      if (!text) {
        entry.value = words;
        entry.focus();
        showPreview();
        return;
      }
      host.addAt(text, due());
      entry.value = "";
      refused = false;
      showPreview();
    });
  const addPicked = button(doc, "rm-chip primary", "", () => {
    const [h, m] = time.value.split(":").map(Number);
    if (!Number.isInteger(h) || !Number.isInteger(m)) return;
    host.addAt(entry.value.trim(), atClock(h, m));
    entry.value = "";
    picker.hidden = true;
    showPreview();
  });
  picker.append(time, addPicked);
  const pick = button(doc, "rm-chip", "", () => {
    picker.hidden = !picker.hidden;
    if (picker.hidden) return;
    const d = roundUp5(host.now() + 3_600_000);
    time.value = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  });

  const labels = () => {
    entry.placeholder = t("What and when? e.g. “reunião às 15h”");
    quick.replaceChildren(
      quickButton("+15 min", "daqui a 15 min ", () => host.now() + 15 * 60_000),
      quickButton("+1 h", "daqui a 1 hora ", () => host.now() + 60 * 60_000),
      quickButton(t("Noon"), "ao meio-dia ", () => atClock(12, 0)),
      quickButton(t("6 pm"), "às 18h ", () => atClock(18, 0)),
      pick,
    );
    pick.textContent = t("Pick a time");
    addPicked.textContent = t("Add");
  };

  const showUndo = (r: Reminder) => {
    if (undoTimer) clearTimeout(undoTimer);
    undo.replaceChildren(
      el(doc, "span", "", t("Deleted: {title}", { title: r.title })),
      button(doc, "rm-link", t("Undo"), () => {
        host.restore(r);
        undo.hidden = true;
      }),
    );
    undo.hidden = false;
    undoTimer = setTimeout(() => (undo.hidden = true), 8000);
  };

  const item = (r: Reminder, now: number) => {
    const tomorrow = r.due >= startOfDay(now, 1);
    const li = el(doc, "li", "rm-item");
    li.dataset.id = r.id;
    li.classList.toggle("done", r.done === true);
    const tick = button(doc, "rm-tick", "", () => host.tick(r.id, r.done !== true));
    tick.setAttribute("role", "checkbox");
    tick.setAttribute("aria-checked", String(r.done === true));
    tick.setAttribute("aria-label", r.title);
    const text = el(doc, "div", "rm-text");
    const name = button(doc, "rm-item-title", r.title, () => li.replaceWith(editor(r)));
    name.title = t("Edit");
    text.append(name);
    const meta = [whenText(r, tomorrow), r.detail ?? "", r.kind && r.kind !== "reminder" ? kindLabel(r.kind) : ""].filter(Boolean).join(" · ");
    text.append(el(doc, "span", "rm-item-when", meta));
    const del = button(doc, "rm-delete", "×", () => {
      const gone = host.remove(r.id);
      if (gone) showUndo(gone);
    });
    del.setAttribute("aria-label", t("Delete"));
    del.title = t("Delete");
    li.append(tick, text, del);
    return li;
  };

  // The title and the time of one reminder, changed in place; Enter saves, Escape leaves it.
  const editor = (r: Reminder) => {
    const form = el(doc, "li", "rm-item rm-editing");
    const title = el(doc, "input", "rm-entry rm-edit-title");
    title.type = "text";
    title.maxLength = 200;
    title.value = r.title;
    title.setAttribute("aria-label", t("Edit"));
    const when = el(doc, "input", "rm-time");
    when.type = "time";
    const d = new Date(r.due);
    when.value = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
    when.hidden = r.allDay === true;
    const save = () => {
      const [h, m] = when.value.split(":").map(Number);
      const change: { title?: string; due?: number } = { title: title.value };
      if (!r.allDay && Number.isInteger(h) && Number.isInteger(m)) {
        const due = new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, m).getTime();
        if (due !== r.due) change.due = due;
      }
      drawn = "";
      host.edit(r.id, change);
    };
    const keys = (e: KeyboardEvent) => {
      if (e.key === "Enter") save();
      else if (e.key === "Escape") {
        e.stopPropagation();
        drawn = "";
        render();
      }
    };
    title.addEventListener("keydown", keys);
    when.addEventListener("keydown", keys);
    form.append(title, when, button(doc, "rm-chip primary", t("Save"), save));
    queueMicrotask(() => title.focus());
    return form;
  };

  const visible = (r: Reminder) => !r.dismissed;
  const shownKey = () => JSON.stringify([host.list(), getCatalogLanguage(), Math.floor(host.now() / TAB_REFRESH_MS)]);

  const render = () => {
    const now = host.now();
    lastRefresh = now;
    const list = host.list().filter(visible);
    const end = startOfDay(now, 1);
    const today = list.filter((r) => r.due < end);
    const done = today.filter((r) => r.done).length;
    const heading = el(doc, "h2", "rm-heading", t("Reminders"));
    const date = el(doc, "span", "rm-date", new Date(now).toLocaleDateString(getCatalogLanguage() === "en" ? "en" : "pt-BR", { weekday: "long", day: "numeric", month: "long" }));
    const ring = el(doc, "span", "rm-ring-count", `${done}/${today.length}`);
    ring.style.setProperty("--p", String(today.length ? done / today.length : 0));
    ring.setAttribute("aria-label", t("{done} of {total}", { done, total: today.length }));
    head.replaceChildren(heading, date, ring);

    body.replaceChildren();
    if (list.length === 0) {
      const empty = el(doc, "div", "rm-empty");
      empty.append(el(doc, "p", "rm-empty-title", t("Nothing to remember today")));
      for (const ex of EXAMPLES) {
        empty.append(
          button(doc, "rm-example", t(ex), () => {
            entry.value = t(ex);
            refused = false;
            showPreview();
            entry.focus();
          }),
        );
      }
      body.append(empty);
      return;
    }
    const open = (r: Reminder) => !r.done;
    const overdue = today.filter((r) => open(r) && r.due <= now).sort((a, b) => a.due - b.due);
    const coming = today.filter((r) => open(r) && r.due > now).sort((a, b) => a.due - b.due);
    const later = list.filter((r) => open(r) && r.due >= end).sort((a, b) => a.due - b.due);
    const finished = list.filter((r) => r.done).sort((a, b) => a.due - b.due);
    const hero = overdue[0] ?? coming[0] ?? null;
    if (hero) {
      const h = el(doc, "div", "rm-hero");
      h.classList.toggle("late", hero.due <= now);
      h.dataset.id = hero.id;
      h.append(el(doc, "div", "rm-hero-title", hero.title), el(doc, "div", "rm-hero-when", whenText(hero, false)), el(doc, "div", "rm-left", timeLeft(hero.due, now)));
      body.append(h);
    } else if (today.length > 0) body.append(el(doc, "div", "rm-all-done", t("All done for today!")));
    const groups: [string, string, Reminder[]][] = [
      ["overdue", t("Overdue"), overdue],
      ["coming", t("Coming up"), coming],
      ["tomorrow", t("Tomorrow"), later],
      ["done", groupDone(), finished],
    ];
    for (const [id, title, items] of groups) {
      if (items.length === 0) continue;
      const g = el(doc, "section", "rm-group");
      g.dataset.group = id;
      const ul = el(doc, "ul", "rm-list");
      for (const r of items) ul.append(item(r, now));
      g.append(el(doc, "h3", "rm-group-title", title), ul);
      body.append(g);
    }
  };

  return {
    name: "reminders",
    el: root,
    shownKey,
    sync() {
      const key = shownKey();
      if (key === drawn) return;
      if (!drawn || JSON.parse(drawn)[1] !== getCatalogLanguage()) labels();
      drawn = key;
      render();
      showPreview();
    },
    // While shown: the countdown each second, the whole list every 30 s; the timer ends once the tab is left.
    reveal() {
      if (timer !== null) return;
      timer = setInterval(() => {
        if (!root.classList.contains("on") || !host.shown()) {
          if (timer !== null) clearInterval(timer);
          timer = null;
          return;
        }
        const now = host.now();
        if (now - lastRefresh >= TAB_REFRESH_MS) {
          drawn = "";
          this.sync();
          return;
        }
        const heroEl = body.querySelector<HTMLElement>(".rm-hero");
        const r = host.list().find((x) => x.id === heroEl?.dataset.id);
        const left = heroEl?.querySelector<HTMLElement>(".rm-left");
        if (left && r) left.textContent = timeLeft(r.due, now);
        if (entry.value.trim() && !refused) showPreview();
      }, 1000);
    },
    focus() {
      entry.focus();
    },
  };
}
