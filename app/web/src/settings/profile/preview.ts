// The profile's preview lines and the greeting built from the user's name.
import { translate as t } from "../../engine/i18n";

export const NAME_MAX = 24;

// Trimmed and cut to 24 characters, as it is saved.
export function savedName(text: string): string {
  return [...text.trim()].slice(0, NAME_MAX).join("");
}

export function restingGreeting(hour: number, name: string): string {
  if (hour >= 5 && hour < 12) return t("Good morning, {name}!", { name });
  if (hour >= 12 && hour < 18) return t("Good afternoon, {name}!", { name });
  return t("Good evening, {name}!", { name });
}

export function previewLines(field: string, hour: number): string[] {
  const name = field.trim() || t("Name");
  return [restingGreeting(hour, name), t("Where do we start, {name}?", { name }), t("Good to see you, {name}!", { name })];
}

export function shellGreeting(userName: unknown): string {
  const name = typeof userName === "string" ? userName.trim() : "";
  return name ? t("Hi, {name}", { name }) : t("Your name?");
}
