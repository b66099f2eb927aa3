// The settings section "reminders": the water nudge's interval, window and
// goal, the cups editor and today's count; every change is saved at once.
import { translate as t } from "../../engine/i18n";
import { litres, waterLine } from "../../island/reminders/texts";
import { cupInUse, MAX_CUPS, readDay, saveCup, validCups, WATER_EVERY, WATER_GOALS, WATER_KEY, waterGoal, type CupError } from "../../island/reminders/water";
import type { SettingsContext } from "../context";
import { waterInterval } from "../overview/rows";
import { el, footnote, group, notice, row, select } from "../widgets";
import "./reminders.css";

const CUP_ERRORS: Record<CupError, string> = {
  range: "A cup is 50 to 2000 ml.",
  repeat: "That cup is already saved.",
  full: "Up to 6 cups can be saved.",
};

const pad = (n: number) => String(n).padStart(2, "0");
const hours = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `${pad(from + i)}:00`);

// The offered times, with a stored one that is not among them kept in place.
function timeOptions(offered: string[], chosen: unknown): [string, string][] {
  const list = typeof chosen === "string" && /^\d{2}:\d{2}$/.test(chosen) && !offered.includes(chosen) ? [...offered, chosen].sort() : offered;
  return list.map((v) => [v, v]);
}

function todayLine(ctx: SettingsContext): string {
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem(WATER_KEY) ?? null;
  } catch {
    text = null;
  }
  return waterLine(readDay(text, Date.now()), cupInUse(ctx.settings), waterGoal(ctx.settings));
}

function cupsEditor(ctx: SettingsContext, on: boolean): HTMLElement {
  const box = el("div", "water-cups");
  let editing: number | null = null;
  let error: HTMLElement | null = null;
  const field = el("input", "grow water-cup-field");
  field.type = "text";
  field.inputMode = "numeric";
  field.maxLength = 7;
  field.placeholder = t("Size in ml");
  field.setAttribute("aria-label", t("Size in ml"));
  const save = el("button", "btn", t("Save cup"));
  save.type = "button";
  const list = el("div", "water-cup-list");

  const store = (cups: number[], cup: number) => {
    ctx.settings.waterCups = cups;
    ctx.settings.waterCup = cup;
    void ctx.save();
  };
  const draw = () => {
    const cups = validCups(ctx.settings.waterCups);
    const inUse = cupInUse(ctx.settings);
    list.replaceChildren(
      ...cups.map((ml, i) => {
        const item = el("div", ml === inUse ? "water-cup on" : "water-cup");
        const pick = el("button", "seg-opt", t("{n} ml", { n: ml }));
        pick.type = "button";
        pick.setAttribute("aria-pressed", String(ml === inUse));
        pick.addEventListener("click", () => {
          store(cups, ml);
          draw();
        });
        const edit = el("button", "btn small", t("Edit"));
        edit.type = "button";
        edit.addEventListener("click", () => {
          editing = i;
          field.value = String(ml);
          field.focus();
          draw();
        });
        const del = el("button", "btn small", "×");
        del.type = "button";
        del.title = t("Delete");
        del.setAttribute("aria-label", t("Delete"));
        del.disabled = !on || cups.length <= 1;
        del.addEventListener("click", () => {
          const next = cups.filter((_, k) => k !== i);
          store(next, ml === inUse ? next[0] : inUse);
          if (editing === i) editing = null;
          draw();
        });
        pick.disabled = edit.disabled = !on;
        item.append(pick, edit, del);
        return item;
      }),
    );
    save.disabled = !on || (editing === null && cups.length >= MAX_CUPS);
    field.disabled = !on;
  };
  const submit = () => {
    const result = saveCup(validCups(ctx.settings.waterCups), field.value, editing);
    error?.remove();
    error = null;
    if (typeof result === "string") {
      error = notice(t(CUP_ERRORS[result]), "err");
      box.append(error);
      return;
    }
    editing = null;
    field.value = "";
    store(result.cups, result.cup);
    draw();
  };
  save.addEventListener("click", submit);
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") submit();
  });
  draw();
  box.append(list, el("div", "water-cup-new", field, save));
  return box;
}

export function buildReminders(ctx: SettingsContext): Node[] {
  const s = ctx.settings;
  const on = s.waterOn === true;
  const saveKey = (key: string, value: unknown) => {
    ctx.settings[key] = value;
    void ctx.save();
  };
  const every = typeof s.waterEvery === "number" ? Math.max(1, Math.round(s.waterEvery)) : 30;
  const everyOptions = [...new Set([...WATER_EVERY, every])].sort((a, b) => a - b).map((n) => [String(n), waterInterval(n)] as [string, string]);
  const interval = select(everyOptions, String(every), (v) => saveKey("waterEvery", Number(v)));
  const from = select(timeOptions(hours(0, 23), s.waterFrom), typeof s.waterFrom === "string" ? s.waterFrom : "08:00", (v) => saveKey("waterFrom", v));
  const to = select(timeOptions([...hours(1, 23), "23:59"], s.waterTo), typeof s.waterTo === "string" ? s.waterTo : "22:00", (v) => saveKey("waterTo", v));
  const goalNow = waterGoal(s);
  const goals = [...new Set([...WATER_GOALS, goalNow])].sort((a, b) => a - b);
  const goal = select(
    goals.map((g) => [String(g), g === 0 ? t("No goal") : t("{litres} L", { litres: litres(g) })] as [string, string]),
    String(goalNow),
    (v) => saveKey("waterGoal", Number(v)),
  );
  for (const control of [interval, from, to, goal]) control.disabled = !on;
  from.setAttribute("aria-label", t("From"));
  to.setAttribute("aria-label", t("Until"));
  const windowControls = el("div", "water-window", el("span", "", t("From")), from, el("span", "", t("Until")), to);
  return [
    group(
      t("Drink water"),
      row(t("How often"), null, interval),
      row(`${t("From")} · ${t("Until")}`, null, windowControls),
      row(t("Daily goal"), null, goal),
      row(t("Cups"), null, cupsEditor(ctx, on)),
      row(t("Today"), todayLine(ctx)),
    ),
    footnote(t("Reminders are made in the island's Reminders tab. Calendar events and payments due become reminders on their own.")),
  ];
}
