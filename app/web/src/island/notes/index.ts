// Notes: the panel and its synchronisation.
import { emptyViews, type ViewContext } from "../views";

export function mountNotes(ctx: ViewContext) {
  return {
    views: emptyViews(ctx, ["notes"]),
    entered(): void {},
    apply(_settings: Record<string, unknown>): void {},
    syncNow(): void {},
  };
}
export type Notes = ReturnType<typeof mountNotes>;
