// The island's own views: the overview and the small shell views, and the
// error view of an n8n workflow. Their contents come with the rail and
// overview work; until then they are empty panels.
import { emptyViews, type ViewContext } from "../views";

export const SHELL_VIEWS = ["overview", "empty", "back", "note", "settings", "searching", "result", "question", "error"] as const;

export function mountOverview(ctx: ViewContext) {
  return { views: emptyViews(ctx, SHELL_VIEWS) };
}
