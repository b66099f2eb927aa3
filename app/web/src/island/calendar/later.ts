// The calendar's stand-in: its panel loads after the island's first frame
// (ahead of its first use, when the views load in idle time), so its script is
// neither fetched nor run before it. The agenda itself lives in the store and
// loads without the panel.
import type { Calendar } from "./index";
import { clearAgenda, loadAgenda, type EventForm } from "./agenda";
import { lazyView, type ViewContext } from "../views";

export function mountCalendarLater(ctx: ViewContext) {
  const { store } = ctx;
  let real: Calendar | null = null;
  let loading: Promise<Calendar> | null = null;
  const load = (): Promise<Calendar> =>
    (loading ??= import("./index").then(
      (m) => (real ??= m.mountCalendar(ctx)),
      (e: unknown) => {
        // Asked again on the next use.
        loading = null;
        throw e;
      },
    ));
  const use = (fn: (calendar: Calendar) => unknown) => void load().then(fn, () => undefined);

  return {
    views: [lazyView(ctx, "calendar", () => load().then((c) => c.views[0]))],
    entered: () => use((c) => c.entered()),
    // Loads the agenda into the store (agenda, agendaStatus, agendaAt); unforced,
    // an agenda loaded less than a minute ago is kept.
    load: (force = false): Promise<void> => loadAgenda(store, force),
    clear: () => clearAgenda(store),
    // Shows the agenda at a day ("yyyy-mm-dd").
    openAt: (day: string) => use((c) => c.openAt(day)),
    // Opens the form for a new event with these values.
    editDraft: (form: EventForm) => use((c) => c.editDraft(form)),
  };
}
