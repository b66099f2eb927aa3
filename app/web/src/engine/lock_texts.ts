// The pages' words for the lock commands' short error codes, shared by the
// island's lock view and the settings page's lock section.
import { errorText } from "./bridge";
import { translate as t } from "./i18n";

export { errorText };

export const MIN_PIN_LENGTH = 4;

export interface LockErrorTexts {
  short: string;
  mismatch: string;
  wrong: string;
  other: string;
  wait(time: string): string;
}

// Whole seconds rounded up, at least one; minutes from 60 s on.
export function formatWait(seconds: number): string {
  const s = Math.max(1, Math.ceil(Number.isFinite(seconds) ? seconds : 0));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r === 0 ? `${m} min` : `${m} min ${r} s`;
}

// The errors group in the interface language.
export const lockErrors = (): LockErrorTexts => ({
  short: t("The password needs at least 4 characters."),
  mismatch: t("The two passwords aren't the same."),
  wrong: t("That isn't the current password."),
  wait: (time) => t("Too many wrong passwords. Try again in {time}.").replace("{time}", time),
  other: t("The keyring didn't keep the password. Try again."),
});

export function parseWait(text: unknown): number | null {
  const m = typeof text === "string" ? /^wait:(\d+)$/.exec(text) : null;
  return m ? Number(m[1]) : null;
}

export function lockErrorText(code: string, texts: LockErrorTexts): string {
  const wait = parseWait(code);
  if (wait !== null) return texts.wait(formatWait(wait));
  if (code === "short") return texts.short;
  if (code === "mismatch") return texts.mismatch;
  if (code === "wrong") return texts.wrong;
  return texts.other;
}

// Code points, not UTF-16 units, as the native side counts them.
export function checkNewPin(password: string, confirmation: string): "short" | "mismatch" | null {
  if ([...password].length < MIN_PIN_LENGTH) return "short";
  if (password !== confirmation) return "mismatch";
  return null;
}
