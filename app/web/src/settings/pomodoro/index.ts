// The Pomodoro page: four steppers for the lengths, each step saved at once,
// and a way back to the method's own times.
import { translate as t, translatePlural } from "../../engine/i18n";
import { DEFAULT_PREF, LIMITS, normalisePref, type Pref } from "../../island/pomodoro/rules";
import type { SettingsContext } from "../context";
import { button, el, footnote, group, row } from "../widgets";
import "./pomodoro.css";

const STEPPERS: readonly { key: keyof Pref; label: string }[] = [
  { key: "focus", label: "Focus" },
  { key: "short", label: "Short break" },
  { key: "long", label: "Long break" },
  { key: "every", label: "Long break after" },
];

function valueText(key: keyof Pref, n: number): string {
  return key === "every" ? translatePlural("{count} pomodoro", "{count} pomodoros", n) : t("{n} min", { n });
}

function stepper(ctx: SettingsContext, key: keyof Pref, label: string): HTMLElement {
  const [lo, hi] = LIMITS[key];
  const shown = el("span", "stepper-value");
  const less = el("button", "stepper-btn", "−");
  const more = el("button", "stepper-btn", "+");
  less.type = more.type = "button";
  less.title = t("Less");
  more.title = t("More");
  less.setAttribute("aria-label", `${t(label)}: ${t("Less")}`);
  more.setAttribute("aria-label", `${t(label)}: ${t("More")}`);
  const paint = () => {
    const n = normalisePref(ctx.settings.pomodoro)[key];
    shown.textContent = valueText(key, n);
    less.disabled = n <= lo;
    more.disabled = n >= hi;
  };
  const step = (by: number) => {
    const pref = normalisePref(ctx.settings.pomodoro);
    const next = Math.min(hi, Math.max(lo, pref[key] + by));
    if (next === pref[key]) return;
    ctx.settings.pomodoro = { ...pref, [key]: next };
    paint();
    void ctx.save();
  };
  less.addEventListener("click", () => step(-1));
  more.addEventListener("click", () => step(1));
  paint();
  const box = el("div", "stepper", less, shown, more);
  box.dataset.key = key;
  return row(t(label), null, box);
}

export function buildPomodoro(ctx: SettingsContext): Node[] {
  const reset = button(t("Back to 25 · 5 · 15 · 4"), () => {
    ctx.settings.pomodoro = { ...DEFAULT_PREF };
    void ctx.save();
    ctx.refresh();
  });
  reset.classList.add("pomodoro-reset");
  return [
    group(null, ...STEPPERS.map((s) => stepper(ctx, s.key, s.label))),
    footnote(t("The method's own times are 25, 5 and 15 minutes, with the long break after 4 pomodoros. A change applies from the next phase on.")),
    reset,
  ];
}
