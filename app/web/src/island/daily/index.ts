// The daily summary's panel.
import { emptyViews, type ViewContext } from "../views";

export function mountDaily(ctx: ViewContext) {
  return { views: emptyViews(ctx, ["daily"]) };
}
