// Reminders and water reminders: their panels and what the controller asks of them.
import { emptyViews, type ViewContext } from "../views";

export function mountReminders(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["reminders", "reminder"]),
    // Reminders not dismissed that were due between the two times (ms since the epoch).
    dueBetween(_from: number, _to: number): number {
      return 0;
    },
    // The automatic reminders from the calendar and the finance sheet.
    refreshAuto(): void {},
    applyWater(_settings: Record<string, unknown>): void {},
  };
}
export type Reminders = ReturnType<typeof mountReminders>;
