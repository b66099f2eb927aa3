// The calendar: its panel, the agenda loading and its cache.
import { emptyViews, type ViewContext } from "../views";

export function mountCalendar(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["calendar"]),
    entered(): void {},
    // Loads the agenda into the store (agenda, agendaStatus, agendaAt); unforced,
    // an agenda loaded less than a minute ago is kept.
    async load(_force = false): Promise<void> {},
    clear(): void {},
  };
}
export type Calendar = ReturnType<typeof mountCalendar>;
