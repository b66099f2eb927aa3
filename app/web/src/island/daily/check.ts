// The automatic daily summary: once per page life, as soon as the day's
// sources have loaded and the island is free, within ten minutes of the start.

export const DAILY_CHECK = {
  roundMs: 15_000,
  limitMs: 600_000,
  noSourcesMs: 60_000,
  calendarMs: 120_000,
  mailMs: 60_000,
} as const;
// One round more than the limit holds, so a slow clock cannot keep it going.
const MAX_ROUNDS = Math.ceil(DAILY_CHECK.limitMs / DAILY_CHECK.roundMs) + 1;

export interface DailyCheckHooks {
  now(): number;
  wait(ms: number): Promise<void>;
  // The native answer: only true makes the summary due.
  due(): Promise<unknown>;
  settings(): Record<string, any>;
  inboxStatuses(): string[];
  agendaStatus(): string;
  loadAgenda(force: boolean): void;
  // Neither paused nor waiting for an answer, and closed or on a resting view.
  quiet(): boolean;
  open(): void;
  markShown(): void;
}

export type DailyCheckEnd = "not due" | "shown" | "no sources" | "timed out";

export function calendarSet(settings: Record<string, any>): boolean {
  const account = settings.calendarAccount;
  return typeof account === "string" ? account.trim() !== "" : account != null && account !== false;
}

export function banksSet(settings: Record<string, any>): boolean {
  return Array.isArray(settings.financeBanks) && settings.financeBanks.length > 0;
}

export async function runDailyCheck(h: DailyCheckHooks): Promise<DailyCheckEnd> {
  if ((await h.due()) !== true) return "not due";
  const start = h.now();
  for (let round = 0; round < MAX_ROUNDS; round++) {
    if (round > 0) await h.wait(DAILY_CHECK.roundMs);
    const elapsed = h.now() - start;
    if (elapsed >= DAILY_CHECK.limitMs) break;
    const s = h.settings();
    const calendar = calendarSet(s);
    const inboxes = h.inboxStatuses();
    const sources = calendar || banksSet(s) || inboxes.some((status) => status !== "none");
    if (!sources && elapsed > DAILY_CHECK.noSourcesMs) return "no sources";
    if (calendar && h.agendaStatus() !== "ok") h.loadAgenda(true);
    const calendarReady = !calendar || h.agendaStatus() === "ok" || elapsed > DAILY_CHECK.calendarMs;
    const mailReady = !inboxes.includes("loading") || elapsed > DAILY_CHECK.mailMs;
    if (sources && calendarReady && mailReady && h.quiet()) {
      h.open();
      h.markShown();
      return "shown";
    }
  }
  return "timed out";
}
