// The calendar: its panel, the agenda loading and its cache.
import type { ViewContext } from "../views";
import { clearAgenda, loadAgenda, type EventForm } from "./agenda";
import { calendarView } from "./view";
import "./calendar.css";

export function mountCalendar(ctx: ViewContext) {
  const { store, actions } = ctx;
  const load = (force = false) => loadAgenda(store, force);
  const panel = calendarView(ctx.doc, { store, actions, now: () => Date.now(), load });
  return {
    views: [panel.view],
    entered(): void {
      panel.entered();
      void load();
    },
    // Loads the agenda into the store (agenda, agendaStatus, agendaAt); unforced,
    // an agenda loaded less than a minute ago is kept.
    load,
    clear(): void {
      clearAgenda(store);
    },
    // Shows the agenda at a day ("yyyy-mm-dd").
    openAt(day: string): void {
      panel.openAt(day);
      actions.setView("calendar");
    },
    // Opens the form for a new event with these values.
    editDraft(form: EventForm): void {
      panel.editDraft(form);
      actions.setView("calendar");
    },
  };
}
export type Calendar = ReturnType<typeof mountCalendar>;
