// The reminders' and water's words on screen, in the app's language.
import { getCatalogLanguage, translate as t, translateIn, translatePlural } from "../../engine/i18n";
import type { Reminder, ReminderKind } from "./list";
import { clockText } from "./voice";
import { totalMl, type WaterDay } from "./water";

export const NO_TIME_TYPED = "Say when: “daqui a 20 minutos…”, “às 15h…”, “ao meio-dia…”.";

const KIND_LABELS: Record<ReminderKind, string> = { reminder: "Reminder", event: "Appointment", payment: "Payment" };

export function kindLabel(kind: unknown): string {
  return t(KIND_LABELS[kind === "event" || kind === "payment" ? kind : "reminder"]);
}

// ml / 1000 to two decimals, with the language's decimal mark.
export function litres(ml: number): string {
  const text = String(Math.round(ml / 10) / 100);
  return getCatalogLanguage() === "en" ? text : text.replace(".", ",");
}

export function waterLine(day: WaterDay | null, cup: number, goal: number): string {
  const count = day?.count ?? 0;
  if (count === 0) return t("No glasses yet today · time for the first?");
  const ml = day ? totalMl(day, cup) : 0;
  if (goal > 0 && ml >= goal) return t("Today's goal reached! · {litres} L", { litres: litres(ml) });
  const amount = goal > 0 ? t("{litres} of {goal} L", { litres: litres(ml), goal: litres(goal) }) : t("{litres} L today", { litres: litres(ml) });
  return t("{glasses} · {amount} · on to number {next}?", {
    glasses: translatePlural("{count} glass", "{count} glasses", count),
    amount,
    next: count + 1,
  });
}

// The time left: "now", minutes, or hours and two-digit minutes.
export function timeLeft(due: number, now: number): string {
  const minutes = Math.ceil((due - now) / 60_000);
  if (minutes <= 0) return t("now");
  if (minutes < 60) return t("in {n} min", { n: minutes });
  return t("in {h} h {mm}", { h: Math.floor(minutes / 60), mm: String(minutes % 60).padStart(2, "0") });
}

export function whenText(r: Pick<Reminder, "due" | "allDay">, tomorrow: boolean): string {
  if (r.allDay) return tomorrow ? t("Tomorrow") : allDayText();
  const time = clockText(r.due);
  return tomorrow ? t("Tomorrow {time}", { time }) : time;
}

export const answerDone = () => translateIn("reminder", "Done");
export const waterDone = () => translateIn("water", "Done");
export const groupDone = () => translateIn("group", "Done");
// The reminders' own words for an all-day event ("Dia inteiro"), apart from the daily summary's.
export const allDayText = () => translateIn("reminder", "All day");
